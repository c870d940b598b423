/*
 * Checks that a window's state can be read from another process as well as from its own. Started
 * again with a marker in its environment, the test program becomes the child: a static initializer
 * creates the window, runs its message loop and exits before main. The parent finds that window by
 * class, takes snapshots and posts commands, then freezes the window's queue, stops the process
 * and finally kills it. These stages build on one another, so their order matters. A second test
 * repeats the basic checks on a window of its own process.
 */
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/errors.h"
#include "platform/paths.h"
#include "platform/test_root.h"
#include "platform/threads.h"
#include "platform/window_snapshot.h"

// Registered during static initialization, so it is in place before the tests run; GoogleTest
// takes ownership of the object.
static ::testing::Environment *const snapshotRoot =
    ::testing::AddGlobalTestEnvironment(new TestMachineRoot);

namespace {

constexpr uint32_t kToggleCommand = 77;
constexpr uint32_t kSuspendSelf = kMsgUser + 7;

// Two levels in one flat list: the end flag on 78 closes the &File popup, the one on 79 closes the
// bar.
const ResourceMenuItem menuItems[] = {
    {kMenuItemPopup, 0, "&File"},
    {0, kToggleCommand, "&Toggle"},
    {kMenuItemSeparator, 0, nullptr},
    {kMenuItemChecked | kMenuItemEnd, 78, "&Marked"},
    {kMenuItemEnd, 79, "&About"},
};
const ResourceMenu menuResource = {"SNAPMENU", 0, menuItems, 5};

// The window in the child process: command 77 toggles its check mark and
// counts in control 12; kSuspendSelf freezes the window's own queue for good.
intptr_t SnapshotChildProcedure(WindowHandle window, uint32_t message, uintptr_t wParam,
                                intptr_t lParam) {
    static int toggles = 0;
    if (message == kMsgCommand && LowWord(wParam) == kToggleCommand) {
        MenuHandle menu = MenuGet(window);
        MenuCheckItem(menu, kToggleCommand, !MenuIsItemChecked(menu, kToggleCommand));
        // The count tells two toggles from none: after a second command the check mark would be
        // back at 0, but the text would read "2".
        WindowSetText(WindowGetChild(window, 12), std::to_string(++toggles).c_str());
        return 0;
    }
    if (message == kSuspendSelf) {
        ThreadQueueSuspend(CurrentThreadId());
        return 0;
    }
    return WindowDefaultProcedure(window, message, wParam, lParam);
}

// The text of a masked field, which no snapshot may carry.
constexpr const char *kSecret = "typed-Secret-42";

// Both tests build the same window through this and differ only in class name and procedure.
// Control 14 is created last, so a snapshot with four children has the masked field too.
WindowHandle CreateWindowWithChildren(const char *className, WindowProcedure procedure) {
    WindowClass windowClass{};
    windowClass.name = className;
    windowClass.procedure = procedure;
    WindowClassRegister(&windowClass);
    WindowCreateInfo info{};
    info.className = className;
    info.text = "snapshot title";
    info.style = kStyleOverlappedWindow;
    info.width = 300;
    info.height = 200;
    info.menu = MenuFromResource(&menuResource);
    WindowHandle window = WindowCreate(&info);
    const struct {
        uint32_t id;
        const char *className;
        const char *text;
        uint32_t style;
    } children[] = {{11, "STATIC", "status text", 0}, {12, "STATIC", "0", 0}, {13, "EDIT", "", 0},
                    {14, "EDIT", kSecret, kEditPassword}};
    for (const auto &child : children) {
        WindowCreateInfo control{};
        control.className = child.className;
        control.text = child.text;
        // The password style from the table is added here, so control 14 alone is masked while 13
        // stays a plain edit field.
        control.style = kStyleChild | kStyleVisible | child.style;
        control.parent = window;
        control.id = child.id;
        WindowCreate(&control);
    }
    return window;
}

int RunSnapshotChild() {
    if (!CreateWindowWithChildren("SnapshotChildWindow", SnapshotChildProcedure)) return 100;
    WindowMessage message;
    while (MessageGet(&message, 0) > 0) MessageDispatch(&message);
    return 0;
}

// The lambda runs while the program's statics are initialized. In the marked child it never
// returns, so no test runs there; elsewhere it yields 0 and has no effect.
const int snapshotChildRun = [] {
    if (getenv("ORVEX_SNAPSHOT_TEST_CHILD")) _exit(RunSnapshotChild());
    return 0;
}();

// Starts this same program again with the marker added to a copy of the environment. The parent's
// own environment stays unchanged, so it never takes the child's path itself.
pid_t StartSnapshotChild() {
    static char self[PATH_MAX];
    ProgramFileName(self, sizeof self);
    static char marker[] = "ORVEX_SNAPSHOT_TEST_CHILD=1";
    std::vector<char *> environment;
    for (char **each = environ; *each; each++) environment.push_back(*each);
    environment.push_back(marker);
    // The exec call finds the end of the list by this null entry.
    environment.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        execle(self, self, (char *)nullptr, environment.data());
        // Reached only if the exec failed; leaving at once keeps the forked copy from running on
        // as a second test program.
        _exit(101);
    }
    return pid;
}

// Polls up to 400 times with 5 ms pauses, about 2 seconds plus the time the condition itself
// takes, then tries once more. The condition may have side effects, such as filling the snapshot
// that the caller examines next.
template <typename Condition>
bool WaitUntil(Condition condition) {
    for (int i = 0; i < 400; i++) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
}

// 1 once every thread of the process has taken the stop signal.
bool AllThreadsStopped(pid_t pid) {
    std::string directory = "/proc/" + std::to_string(pid) + "/task";
    DIR *tasks = opendir(directory.c_str());
    if (!tasks) return false;
    bool stopped = true;
    while (dirent *task = readdir(tasks)) {
        if (task->d_name[0] == '.') continue;
        std::ifstream stat(directory + "/" + task->d_name + "/stat");
        std::string line;
        std::getline(stat, line);
        // The state letter follows the thread name, which is in parentheses and may hold some
        // itself, so the last one counts. In "12 (a) b) T" it is at index 8 and the state at 10.
        size_t end = line.rfind(')');
        // A line that is empty or too short, as when a thread ended meanwhile, counts as not
        // stopped, so the caller polls again.
        if (end == std::string::npos || end + 2 >= line.size() || line[end + 2] != 'T') stopped = false;
    }
    closedir(tasks);
    return stopped;
}

// A missing control gives "(none)", which keeps it apart from a control whose text is empty.
std::string ChildText(const WindowSnapshot &snapshot, uint32_t id) {
    const WindowSnapshotChild *child = SnapshotChild(&snapshot, id);
    return child ? child->text : "(none)";
}

}  // namespace

TEST(WindowSnapshot, AnotherProcessReadsTextsAndCheckMarksEvenWhileTheWindowIsFrozen) {
    pid_t pid = StartSnapshotChild();
    ASSERT_GT(pid, 0);
    // A failed ASSERT returns from the test early; this destructor still kills and reaps the child
    // then.
    struct Reaper {
        pid_t pid;
        ~Reaper() {
            if (pid <= 0) return;
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    } reaper{pid};
    WindowHandle window = 0;
    // The condition also stores the handle, so window is set once the wait succeeds.
    ASSERT_TRUE(WaitUntil([&] { return (window = WindowFindByClass("SnapshotChildWindow", nullptr)) != 0; }));
    WindowSnapshot snapshot;
    // The entry is published before the children are made: wait for all four.
    ASSERT_TRUE(WaitUntil([&] { return WindowTakeSnapshot(window, &snapshot) && snapshot.childCount == 4; }));
    EXPECT_EQ(snapshot.window, window);
    EXPECT_STREQ(snapshot.className, "SnapshotChildWindow");
    EXPECT_STREQ(snapshot.title, "snapshot title");
    EXPECT_EQ(ChildText(snapshot, 11), "status text");
    EXPECT_STREQ(SnapshotChild(&snapshot, 13)->className, "EDIT");
    ASSERT_NE(SnapshotChild(&snapshot, 14), nullptr);
    EXPECT_EQ(ChildText(snapshot, 14), "");  // the masked field
    // Searches the raw bytes of the whole structure, so a secret left behind a terminator or in an
    // unused entry would be found too.
    EXPECT_EQ(std::string((const char *)&snapshot, sizeof snapshot).find(kSecret), std::string::npos);
    EXPECT_EQ(SnapshotChild(&snapshot, 15), nullptr);
    // Items of the submenu count, separators and popups do not.
    EXPECT_EQ(snapshot.menuItemCount, 3u);
    EXPECT_EQ(SnapshotMenuChecked(&snapshot, kToggleCommand), 0);
    EXPECT_EQ(SnapshotMenuChecked(&snapshot, 78), 1);
    // No item has the id 80: -1 means absent, as against 0 for unchecked.
    EXPECT_EQ(SnapshotMenuChecked(&snapshot, 80), -1);

    // A posted command changes what the next snapshot sees.
    ASSERT_TRUE(WindowPostMessage(window, kMsgCommand, kToggleCommand, 0));
    // Posting does not wait for the handler, so the check mark and the count are polled until both
    // show the toggle.
    EXPECT_TRUE(WaitUntil([&] {
        return WindowTakeSnapshot(window, &snapshot) && SnapshotMenuChecked(&snapshot, kToggleCommand) == 1 &&
               ChildText(snapshot, 12) == "1";
    }));

    // With the window's thread frozen, snapshots still answer and commands wait.
    ASSERT_TRUE(WindowPostMessage(window, kSuspendSelf, 0, 0));
    // Queued behind the suspend message, so this toggle must stay unhandled.
    ASSERT_TRUE(WindowPostMessage(window, kMsgCommand, kToggleCommand, 0));
    // Gives a wrongly handled command time to show; it would turn the check mark to 0 and the
    // count to "2".
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_TRUE(WindowTakeSnapshot(window, &snapshot));
    EXPECT_EQ(SnapshotMenuChecked(&snapshot, kToggleCommand), 1);
    EXPECT_EQ(ChildText(snapshot, 12), "1");

    // A stopped process cannot answer: the asker gives up instead of hanging.
    kill(pid, SIGSTOP);
    // The signal takes effect thread by thread, and one still running might answer the snapshot.
    ASSERT_TRUE(WaitUntil([&] { return AllThreadsStopped(pid); }));
    auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(WindowTakeSnapshot(window, &snapshot));
    EXPECT_EQ(GetLastErrorCode(), kErrorTimeout);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    // The child is already reaped and its pid may be reused, so the destructor must not signal it
    // again.
    reaper.pid = 0;
    // The window may stay known for a moment after its process has died, so the refusal is polled
    // for. The last call made is the one that failed, which leaves its error code for the next
    // check.
    EXPECT_TRUE(WaitUntil([&] { return !WindowTakeSnapshot(window, &snapshot); }));
    EXPECT_EQ(GetLastErrorCode(), kErrorInvalidWindowHandle);
}

// This test runs no message loop, so the snapshot must succeed without one.
TEST(WindowSnapshot, LocalWindowsAnswerAndChildrenAreRefused) {
    WindowHandle window = CreateWindowWithChildren("SnapshotLocalWindow", WindowDefaultProcedure);
    ASSERT_NE(window, 0u);
    WindowSnapshot snapshot;
    ASSERT_TRUE(WindowTakeSnapshot(window, &snapshot));
    EXPECT_EQ(snapshot.childCount, 4u);
    EXPECT_EQ(ChildText(snapshot, 12), "0");
    EXPECT_EQ(ChildText(snapshot, 14), "");
    // Only the top-level window can be asked; a control's handle is refused just like an unknown
    // one.
    EXPECT_FALSE(WindowTakeSnapshot(WindowGetChild(window, 11), &snapshot));
    EXPECT_EQ(GetLastErrorCode(), kErrorInvalidWindowHandle);
    WindowDestroy(window);
    EXPECT_FALSE(WindowTakeSnapshot(window, &snapshot));
    EXPECT_FALSE(WindowTakeSnapshot(0, &snapshot));
}
