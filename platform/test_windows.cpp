/*
 * Exercises the window layer in one process, across threads and across processes, including its
 * menus, message boxes and desktop entries. The usual path is to register a class with
 * RecordingProcedure, create windows, clear the shared record, act, and then read the record back
 * by message number. Loop threads write to the same record, so a lock guards it. Cross-process
 * tests start this same binary again with an environment variable that turns it into a window
 * owner before main. Windows, the presenter and the answer hook outlive a test unless it removes
 * them, and leftovers would change the results of later tests.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/errors.h"
#include "platform/paths.h"
#include "platform/test_root.h"
#include "platform/threads.h"
#include "platform/windows.h"

// Registered during static initialization, so the environment is in place before the tests are
// started. GoogleTest takes ownership of the object, which is why nothing here deletes it.
static ::testing::Environment *const testRoot =
    ::testing::AddGlobalTestEnvironment(new TestMachineRoot);

namespace {

// One call of the recording procedure. threadId is the thread that ran the procedure, not the one
// that sent the message. A pointer in lParam is kept as a bare number and may dangle once the call
// is over, so compare it but do not read through it.
struct Seen {
    WindowHandle window;
    uint32_t message;
    uintptr_t wParam;
    intptr_t lParam;
    uint32_t threadId;
};

// Guards seen, because the test thread and the loop threads both run RecordingProcedure.
std::mutex seenLock;
std::vector<Seen> seen;

// The record carries over from test to test. Call this after the setup and before the action, or
// the messages of window creation are counted too.
void ClearSeen() {
    std::lock_guard<std::mutex> guard(seenLock);
    seen.clear();
}

// Returns a copy in order of arrival, so a caller can walk it without the lock while another
// thread still appends.
std::vector<Seen> SeenMessages(uint32_t message) {
    std::lock_guard<std::mutex> guard(seenLock);
    std::vector<Seen> result;
    for (const Seen &each : seen)
        if (each.message == message) result.push_back(each);
    return result;
}

// Waits up to two seconds for a condition another thread makes true.
template <typename Condition>
bool WaitFor(Condition condition) {
    // 400 tries with 5 ms between them make the two seconds; slow conditions stretch that.
    for (int i = 0; i < 400; i++) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // One more look after the last sleep, so a change that came during it still counts.
    return condition();
}

// Records every message it gets (for kMsgCreate, the creation parameter); kMsgUser + 1 answers wParam * 2, kMsgUser + 2
// posts quit, kMsgUser + 3 sends kMsgUser + 1 to the window in lParam.
intptr_t RecordingProcedure(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    {
        // The creation record lives only during the call: keep its parameter.
        intptr_t kept = message == kMsgCreate ? (intptr_t)((const WindowCreateInfo *)lParam)->parameter : lParam;
        // The lock ends with this block, before the switch. kMsgUser + 3 makes another window run
        // this procedure while this call waits for the answer; with the lock still held, that
        // second call would block on it and neither would finish.
        std::lock_guard<std::mutex> guard(seenLock);
        seen.push_back(Seen{window, message, wParam, kept, CurrentThreadId()});
    }
    switch (message) {
        case kMsgUser + 1: return (intptr_t)wParam * 2;
        // Quit goes to the queue of the thread running this procedure, so the message must be
        // handled by the thread whose loop is to end.
        case kMsgUser + 2: MessagePostQuit((int)wParam); return 0;
        // The fixed 21 comes back doubled, so the outer sender gets 42 only if both sends were
        // answered.
        case kMsgUser + 3: return WindowSendMessage((WindowHandle)lParam, kMsgUser + 1, 21, 0);
        default: return WindowDefaultProcedure(window, message, wParam, lParam);
    }
}

// The result is not passed on, and a name that is already registered is refused, so each test
// picks a class name of its own.
void RegisterRecordingClass(const char *name) {
    WindowClass windowClass{};
    windowClass.name = name;
    windowClass.procedure = RecordingProcedure;
    WindowClassRegister(&windowClass);
}

// The style has no visible flag, so the window starts hidden. Width and height are those of the
// whole window; with the default style the client area is smaller.
WindowHandle CreateTopLevel(const char *className, const char *title, uint32_t style = kStyleOverlappedWindow) {
    WindowCreateInfo info{};
    info.className = className;
    info.text = title;
    info.style = style;
    info.x = 10;
    info.y = 20;
    info.width = 400;
    info.height = 300;
    return WindowCreate(&info);
}

// The given style is added to child and visible. The id is what WindowGetChild looks for and what
// an edit control puts into the low word of its kMsgCommand.
WindowHandle CreateChild(WindowHandle parent, const char *className, const char *text, uint32_t id,
                         uint32_t style = 0) {
    WindowCreateInfo info{};
    info.className = className;
    info.text = text;
    info.style = kStyleChild | kStyleVisible | style;
    info.parent = parent;
    info.id = id;
    info.width = 100;
    info.height = 20;
    return WindowCreate(&info);
}

// A thread with one window of the recording class and a message loop.
struct LoopThread {
    std::thread thread;
    std::atomic<WindowHandle> window{0};
    // Stored before window, so a thread that has seen a window other than 0 can also use this id.
    std::atomic<uint32_t> threadId{0};
    // Stays -1 until the loop has ended; -2 means that MessageGet failed instead of delivering
    // quit.
    std::atomic<int> exitCode{-1};
    std::atomic<int> running{0};

    // Only the pointer to the class name is captured, so the text must live until the new thread
    // has used it; string literals do.
    void Start(const char *className) {
        thread = std::thread([this, className] {
            threadId = CurrentThreadId();
            // Created inside the thread because a window belongs to the thread that creates it,
            // and that thread's loop has to serve it.
            window = CreateTopLevel(className, "loop");
            running = 1;
            WindowMessage message;
            int result;
            // A positive result is a message, 0 is quit and a negative one is a failure, so
            // testing for anything but 0 would loop on errors.
            while ((result = MessageGet(&message, 0)) > 0) {
                MessageTranslate(&message);
                MessageDispatch(&message);
            }
            exitCode = result == 0 ? (int)message.wParam : -2;
            running = 0;
        });
        // Returns after the wait even if no window came up; window is then still 0.
        WaitFor([this] { return window != 0; });
    }
    // Blocks until the loop has ended, so kMsgUser + 2 must have been posted to the window first.
    // The check lets it be called again after the thread was joined.
    void Join() {
        if (thread.joinable()) thread.join();
    }
};

// ---- procedures, subclassing and the window tree

intptr_t (*subclassedFrom)(WindowHandle, uint32_t, uintptr_t, intptr_t) = nullptr;

// Upper-cases texts set on the window and hands everything to the old procedure.
intptr_t UpperCaseProcedure(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    // A null text is left alone and takes the plain path below, since building a string from it
    // would be undefined.
    if (message == kMsgSetText && lParam) {
        std::string text = (const char *)lParam;
        // The cast to unsigned char is needed because toupper is undefined for negative values
        // other than EOF, which a plain char can hold.
        for (char &c : text) c = (char)toupper((unsigned char)c);
        // The changed text is a local that dies on return, so the old procedure has to take its
        // copy during this call.
        return WindowCallProcedure(subclassedFrom, window, message, wParam, (intptr_t)text.c_str());
    }
    return WindowCallProcedure(subclassedFrom, window, message, wParam, lParam);
}

intptr_t RefusingProcedure(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    // Answering creation with -1 vetoes the window, and WindowCreate then returns 0.
    if (message == kMsgCreate) return -1;
    return WindowDefaultProcedure(window, message, wParam, lParam);
}

TEST(WindowProcedures, CreateSendsCreateAndSizeWithTheCreationParameters) {
    RegisterRecordingClass("RecordCreate");
    ClearSeen();
    int parameter = 5;
    WindowCreateInfo info{};
    info.className = "recordcreate";  // class names match without case
    info.text = "Title";
    info.width = 200;
    info.height = 100;
    info.parameter = &parameter;
    WindowHandle window = WindowCreate(&info);
    ASSERT_NE(window, 0u);
    auto creates = SeenMessages(kMsgCreate);
    ASSERT_EQ(creates.size(), 1u);
    // The very pointer given to WindowCreate has to arrive, not a copy of the value behind it.
    EXPECT_EQ((int *)creates[0].lParam, &parameter);
    auto sizes = SeenMessages(kMsgSize);
    // Creation sends a single size message, with the client width in the low word of lParam and
    // the height in the high word.
    ASSERT_EQ(sizes.size(), 1u);
    EXPECT_EQ(LowWord(sizes[0].lParam), 200u);  // no frame or caption in this style
    EXPECT_EQ(HighWord(sizes[0].lParam), 100u);
    char name[32];
    // The name comes back as it was registered, not as it was spelled for WindowCreate; its 12
    // characters do not count the NUL.
    EXPECT_EQ(WindowGetClassName(window, name, sizeof name), 12u);
    EXPECT_STREQ(name, "RecordCreate");
    EXPECT_TRUE(WindowDestroy(window));
    EXPECT_FALSE(WindowIsValid(window));

    WindowClass refusing{};
    refusing.name = "Refusing";
    refusing.procedure = RefusingProcedure;
    ASSERT_TRUE(WindowClassRegister(&refusing));
    // A second registration of the same name fails and leaves the first in force, as the creation
    // attempt below still reaches RefusingProcedure.
    EXPECT_FALSE(WindowClassRegister(&refusing));
    EXPECT_EQ(GetLastErrorCode(), kErrorClassAlreadyExists);
    info.className = "Refusing";
    // The class exists here, so the 0 comes from the procedure's veto; for the unknown class
    // further down it comes from the failed lookup.
    EXPECT_EQ(WindowCreate(&info), 0u);
    info.className = "NoSuchClass";
    EXPECT_EQ(WindowCreate(&info), 0u);
    EXPECT_EQ(GetLastErrorCode(), kErrorCannotFindWindowClass);
}

TEST(WindowProcedures, SubclassingChainsToTheOldProcedure) {
    RegisterRecordingClass("RecordSubclass");
    WindowHandle window = CreateTopLevel("RecordSubclass", "first");
    ASSERT_NE(window, 0u);
    // The old procedure must be in subclassedFrom before the next message arrives, because
    // UpperCaseProcedure calls through it.
    subclassedFrom = WindowSetProcedure(window, UpperCaseProcedure);
    EXPECT_EQ(subclassedFrom, RecordingProcedure);
    EXPECT_EQ(WindowGetProcedure(window), UpperCaseProcedure);
    ClearSeen();
    EXPECT_TRUE(WindowSetText(window, "status line"));
    char text[64];
    EXPECT_EQ(WindowGetText(window, text, sizeof text), 11u);
    EXPECT_STREQ(text, "STATUS LINE");
    // The old procedure saw the changed text, and the texts came through messages.
    auto sets = SeenMessages(kMsgSetText);
    ASSERT_EQ(sets.size(), 1u);
    // Counted before the second WindowGetText below, which would add another message.
    EXPECT_EQ(SeenMessages(kMsgGetText).size(), 1u);
    // Cut to fit.
    char small[7];
    // The size includes the NUL, so 7 bytes hold 6 characters of the 11.
    EXPECT_EQ(WindowGetText(window, small, sizeof small), 6u);
    EXPECT_STREQ(small, "STATUS");
    // Setting the procedure returns the one it replaces, here the subclass. From now on the window
    // answers through RecordingProcedure alone again.
    EXPECT_EQ(WindowSetProcedure(window, subclassedFrom), UpperCaseProcedure);
    WindowDestroy(window);
}

TEST(WindowProcedures, DestroyReachesParentThenChildrenAndInvalidatesAll) {
    RegisterRecordingClass("RecordTree");
    WindowHandle parent = CreateTopLevel("RecordTree", "parent");
    WindowHandle child = CreateChild(parent, "RecordTree", "child", 7);
    WindowHandle grandChild = CreateChild(child, "RecordTree", "grandchild", 8);
    ASSERT_NE(grandChild, 0u);
    EXPECT_EQ(WindowGetChild(parent, 7), child);
    // The search covers direct children only: 8 is the id of the grandchild.
    EXPECT_EQ(WindowGetChild(parent, 8), 0u);
    EXPECT_EQ(WindowGetParent(grandChild), child);
    // Dropped here so that the three destroy messages below are counted from the destruction
    // alone.
    ClearSeen();
    // Another thread may not destroy it.
    std::thread([&] { EXPECT_FALSE(WindowDestroy(parent)); }).join();
    // Joining the other thread first makes sure its refused attempt is over before the owner
    // destroys the tree.
    EXPECT_TRUE(WindowDestroy(parent));
    auto destroys = SeenMessages(kMsgDestroy);
    // One message for each window, from the top down. The refused attempt added none, or there
    // would be more than three.
    ASSERT_EQ(destroys.size(), 3u);
    EXPECT_EQ(destroys[0].window, parent);
    EXPECT_EQ(destroys[1].window, child);
    EXPECT_EQ(destroys[2].window, grandChild);
    for (WindowHandle each : {parent, child, grandChild}) EXPECT_FALSE(WindowIsValid(each));
    // A live window would answer 2 here; a send to a dead handle gives 0 without running a
    // procedure.
    EXPECT_EQ(WindowSendMessage(child, kMsgUser + 1, 1, 0), 0);
    EXPECT_FALSE(WindowSetText(child, "gone"));
    EXPECT_EQ(GetLastErrorCode(), kErrorInvalidWindowHandle);
    EXPECT_FALSE(WindowSetText(0, "none"));
}

// ---- controls, show state, position, focus and enabling

TEST(WindowControls, StaticAndEditHoldTextAndLayOutFromTheClientArea) {
    RegisterRecordingClass("RecordControls");
    WindowHandle window = CreateTopLevel("RecordControls", "controls");
    int width = 0, height = 0;
    ASSERT_TRUE(WindowGetClientSize(window, &width, &height));
    // An overlapped window loses its frame (4 a side) and caption (18).
    EXPECT_EQ(width, 400 - 8);
    // The height loses the frame twice and the caption once: 300 - 8 - 18 = 274.
    EXPECT_EQ(height, 300 - 8 - 18);
    WindowHandle label = CreateChild(window, "STATIC", "starting", 1011, kStyleBorder);
    WindowHandle edit = CreateChild(window, "EDIT", "", 1014, kStyleBorder);
    ASSERT_NE(label, 0u);
    ASSERT_NE(edit, 0u);
    char text[32];
    WindowGetText(label, text, sizeof text);
    EXPECT_STREQ(text, "starting");
    EXPECT_TRUE(WindowMove(label, 10, 4, -30, 20, 1));  // a negative width becomes 0
    int x, y, w, h;
    WindowGetRect(label, &x, &y, &w, &h);
    EXPECT_EQ(x, 10);
    EXPECT_EQ(w, 0);
    EXPECT_TRUE(WindowGetClientSize(label, &width, &height));
    // The border would take 2 from a width that is already 0, and the client width stops at 0
    // rather than going negative.
    EXPECT_EQ(width, 0);
    // A border takes 1 on each side, so a height of 20 leaves 18.
    EXPECT_EQ(height, 18);

    // Creating the window sent a size message as well, so without this the count below would not
    // be 1.
    ClearSeen();
    // WindowShow returns whether the window was visible before the call, not whether the call
    // worked.
    EXPECT_FALSE(WindowShow(window, kShowMinNoActive));  // it was hidden
    EXPECT_TRUE(WindowIsMinimized(window));
    auto sizes = SeenMessages(kMsgSize);
    ASSERT_EQ(sizes.size(), 1u);
    EXPECT_EQ(sizes[0].wParam, kSizeMinimized);
    // A minimized window reports a client area of 0 by 0, so both words of lParam are 0.
    EXPECT_EQ(sizes[0].lParam, 0);
    WindowGetClientSize(window, &width, &height);
    EXPECT_EQ(width, 0);
    // True although the window was minimized: minimized still counts as visible. Restoring brings
    // back the client width of 392 from before.
    EXPECT_TRUE(WindowShow(window, kShowRestore));
    WindowGetClientSize(window, &width, &height);
    EXPECT_EQ(width, 392);
    WindowDestroy(window);
}

TEST(WindowControls, EditTypesWithinItsLimitAndTellsItsParent) {
    RegisterRecordingClass("RecordEdit");
    WindowHandle window = CreateTopLevel("RecordEdit", "edit");
    WindowHandle edit = CreateChild(window, "EDIT", "ab", 5);
    // Puts the caret behind the 2 characters already there, so typing appends to them.
    WindowSendMessage(edit, kMsgEditSetSelection, 2, 2);
    // The limit counts the whole text, not just what is typed: with "ab" present, c and d fit and
    // e is refused.
    WindowSendMessage(edit, kMsgEditLimitText, 4, 0);
    ClearSeen();
    for (char c : std::string("cde")) WindowSendMessage(edit, kMsgChar, (uintptr_t)c, 0);
    char text[16];
    WindowGetText(edit, text, sizeof text);
    EXPECT_STREQ(text, "abcd");
    auto commands = SeenMessages(kMsgCommand);
    // Each typed character gives one notification to the parent: two changes for c and d, then the
    // limit message for e.
    ASSERT_EQ(commands.size(), 3u);
    // The low word is the control id 5 and the high word is the notification; lParam carries the
    // handle of the control.
    EXPECT_EQ(commands[0].wParam, MakeLong(5, kEditChange));
    EXPECT_EQ(commands[2].wParam, MakeLong(5, kEditMaxText));
    EXPECT_EQ((WindowHandle)commands[0].lParam, edit);
    // Backspace arrives as a character too and removes the d before the caret, even with the text
    // at its limit.
    WindowSendMessage(edit, kMsgChar, kKeyBack, 0);
    WindowGetText(edit, text, sizeof text);
    EXPECT_STREQ(text, "abc");
    // Read-only stops typed characters. The text is now 3 long, below the limit of 4, so the
    // refused z can only be due to this flag.
    WindowSendMessage(edit, kMsgEditSetReadOnly, 1, 0);
    WindowSendMessage(edit, kMsgChar, 'z', 0);
    WindowGetText(edit, text, sizeof text);
    EXPECT_STREQ(text, "abc");
    WindowDestroy(window);
}

TEST(WindowControls, FocusAndEnablingSendTheirMessages) {
    RegisterRecordingClass("RecordFocus");
    WindowHandle window = CreateTopLevel("RecordFocus", "focus");
    WindowHandle first = CreateChild(window, "RecordFocus", "", 1);
    WindowHandle second = CreateChild(window, "RecordFocus", "", 2);
    ClearSeen();
    // Returns the window that had the focus before, 0 when there was none.
    EXPECT_EQ(WindowSetFocus(first), 0u);
    EXPECT_EQ(WindowSetFocus(second), first);
    EXPECT_EQ(WindowGetFocus(), second);
    auto kills = SeenMessages(kMsgKillFocus);
    ASSERT_EQ(kills.size(), 1u);
    EXPECT_EQ(kills[0].window, first);
    // The window losing the focus is told in wParam which one gets it.
    EXPECT_EQ((WindowHandle)kills[0].wParam, second);
    EXPECT_EQ(SeenMessages(kMsgSetFocus).size(), 2u);

    // The result tells whether the window was disabled before the call, so it is false here and
    // true when the window is enabled again below.
    EXPECT_FALSE(WindowEnable(second, 0));  // was enabled
    EXPECT_FALSE(WindowIsEnabled(second));
    EXPECT_EQ(WindowGetFocus(), 0u);  // a disabled window loses the focus
    // Focus on a disabled window is refused, and nothing else receives it instead.
    EXPECT_EQ(WindowSetFocus(second), 0u);
    EXPECT_EQ(WindowGetFocus(), 0u);
    EXPECT_TRUE(WindowEnable(second, 1));
    auto enables = SeenMessages(kMsgEnable);
    // One message per change, with the new state in wParam.
    ASSERT_EQ(enables.size(), 2u);
    EXPECT_EQ(enables[0].wParam, 0u);
    EXPECT_EQ(enables[1].wParam, 1u);
    WindowDestroy(window);
}

// ---- the queue across threads

TEST(WindowMessages, PostKeepsOrderAndSendRunsOnTheOwnerThread) {
    RegisterRecordingClass("RecordThreads");
    ClearSeen();
    LoopThread loop;
    loop.Start("RecordThreads");
    ASSERT_NE(loop.window.load(), 0u);
    // Posting returns without waiting for the loop thread; the number in wParam lets the order be
    // checked later.
    for (uintptr_t i = 0; i < 20; i++) EXPECT_TRUE(WindowPostMessage(loop.window, kMsgUser, i, 0));
    EXPECT_EQ(WindowSendMessage(loop.window, kMsgUser + 1, 21, 0), 42);
    // The answered send above does not prove that the posted messages have been handled, so wait
    // for all 20 before reading their order.
    ASSERT_TRUE(WaitFor([] { return SeenMessages(kMsgUser).size() == 20; }));
    auto posted = SeenMessages(kMsgUser);
    for (uintptr_t i = 0; i < 20; i++) EXPECT_EQ(posted[i].wParam, i);
    auto sent = SeenMessages(kMsgUser + 1);
    ASSERT_EQ(sent.size(), 1u);
    // The send was made on this thread, yet the procedure ran on the thread that owns the window.
    EXPECT_EQ(sent[0].threadId, loop.threadId.load());

    // The loop thread sends back to a window of this thread while this thread
    // waits for it: the waiting sender handles it.
    WindowHandle mine = CreateTopLevel("RecordThreads", "mine");
    // Both threads wait on each other here. If the waiting sender did not serve incoming sends,
    // neither would return. The 42 passes from this thread's procedure to the loop thread and back
    // as the result.
    EXPECT_EQ(WindowSendMessage(loop.window, kMsgUser + 3, 0, (intptr_t)mine), 42);
    sent = SeenMessages(kMsgUser + 1);
    // The record was not cleared in between, so entry 0 is the earlier send to the loop window and
    // entry 1 the one sent back.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].window, mine);
    EXPECT_EQ(sent[1].threadId, CurrentThreadId());

    EXPECT_TRUE(WindowPostMessage(loop.window, kMsgUser + 2, 9, 0));
    // Has to come before the exit code is read, since the loop thread stores it only after its
    // loop has ended.
    loop.Join();
    EXPECT_EQ(loop.exitCode, 9);
    // The thread has ended: its window is gone with it.
    EXPECT_FALSE(WindowIsValid(loop.window));
    EXPECT_EQ(WindowSendMessage(loop.window, kMsgUser + 1, 1, 0), 0);
    WindowDestroy(mine);
}

TEST(WindowMessages, QuitComesAfterThePostedMessages) {
    RegisterRecordingClass("RecordQuit");
    WindowHandle window = CreateTopLevel("RecordQuit", "quit");
    WindowPostMessage(window, kMsgUser, 1, 0);
    // Quit is requested between the two posts, yet it must not overtake the second one.
    MessagePostQuit(3);
    WindowPostMessage(window, kMsgUser, 2, 0);
    WindowMessage message;
    std::vector<uintptr_t> order;
    int result;
    // The messages are collected straight from the queue and not dispatched, so the order seen is
    // that of the queue itself.
    while ((result = MessageGet(&message, 0)) > 0)
        if (message.message == kMsgUser) order.push_back(message.wParam);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(message.message, kMsgQuit);
    EXPECT_EQ(message.wParam, 3u);
    EXPECT_EQ(order, (std::vector<uintptr_t>{1, 2}));
    // Other messages may still be waiting, so the check rules out only a second quit and does not
    // demand an empty queue.
    EXPECT_FALSE(MessagePeek(&message, 0, 1) && message.message == kMsgQuit);  // taken once
    WindowDestroy(window);
}

TEST(WindowMessages, SuspensionFreezesDispatchUntilResumed) {
    RegisterRecordingClass("RecordSuspend");
    ClearSeen();
    LoopThread loop;
    loop.Start("RecordSuspend");
    WindowPostMessage(loop.window, kMsgUser, 0, 0);
    // Proves that the loop is running and has emptied the first post before it is suspended;
    // otherwise the count of 1 below would mean nothing.
    ASSERT_TRUE(WaitFor([] { return SeenMessages(kMsgUser).size() == 1; }));
    ASSERT_TRUE(ThreadQueueSuspend(loop.threadId));
    WindowPostMessage(loop.window, kMsgUser, 1, 0);
    std::atomic<intptr_t> sendResult{-1};
    // Sent from a helper thread because the call blocks while the loop is suspended, and this
    // thread has to stay free to resume it.
    std::thread sender([&] { sendResult = WindowSendMessage(loop.window, kMsgUser + 1, 5, 0); });
    // Leaves a loop that was not really suspended enough time to handle the message and be
    // noticed.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(SeenMessages(kMsgUser).size(), 1u);
    EXPECT_EQ(sendResult, -1);  // the sender waits too
    // Suspensions nest.
    ASSERT_TRUE(ThreadQueueSuspend(loop.threadId));
    // Two suspensions less one resume leave one, so the loop must stay frozen until the second
    // resume.
    ASSERT_TRUE(ThreadQueueResume(loop.threadId));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(SeenMessages(kMsgUser).size(), 1u);
    ASSERT_TRUE(ThreadQueueResume(loop.threadId));
    sender.join();
    // The send was held back, not dropped: it runs after the resume and answers 5 * 2.
    EXPECT_EQ(sendResult, 10);
    EXPECT_TRUE(WaitFor([] { return SeenMessages(kMsgUser).size() == 2; }));
    // Possible only now that the loop runs again; a suspended loop would never take the quit and
    // Join would not return.
    WindowPostMessage(loop.window, kMsgUser + 2, 0, 0);
    loop.Join();
}

TEST(WindowMessages, TextOfABuiltInControlIsSetWhileItsThreadIsSuspended) {
    std::atomic<WindowHandle> label{0};
    std::atomic<uint32_t> threadId{0};
    std::atomic<WindowHandle> frame{0};
    RegisterRecordingClass("RecordFrozenText");
    std::thread owner([&] {
        threadId = CurrentThreadId();
        frame = CreateTopLevel("RecordFrozenText", "frame");
        // Set last, so waiting for label also guarantees that threadId and frame are filled in.
        label = CreateChild(frame, "STATIC", "0", 1012);
        WindowMessage message;
        while (MessageGet(&message, 0) > 0) MessageDispatch(&message);
    });
    ASSERT_TRUE(WaitFor([&] { return label != 0; }));
    ThreadQueueSuspend(threadId);
    // The owner cannot handle messages now, so success means that the text of a built-in control
    // is set without its thread's loop. Waiting for that loop would hang, as only this thread
    // resumes it.
    EXPECT_TRUE(WindowSetText(label, "17"));
    char text[8];
    WindowGetText(label, text, sizeof text);
    EXPECT_STREQ(text, "17");
    ThreadQueueResume(threadId);
    // Sent to the frame because its RecordingProcedure turns this message into a quit; the label
    // is of a built-in class and does not have that procedure.
    WindowPostMessage(frame, kMsgUser + 2, 0, 0);
    owner.join();
}

// ---- accelerators and menus

TEST(WindowMessages, AcceleratorsTurnKeysIntoCommands) {
    static const ResourceAccelerator entries[] = {
        {kAccelVirtualKey | kAccelControl, 'T', 10661},
        {kAccelVirtualKey, kKeyF1, 1010},
        {0, 'q', 10657},
    };
    // The last number is the count of entries and must change with the array.
    static const ResourceAcceleratorTable table = {"ACCEL1", 0, entries, 3};
    RegisterRecordingClass("RecordKeys");
    WindowHandle window = CreateTopLevel("RecordKeys", "keys");
    struct Key {
        uint32_t message, key;
    } keys[] = {
        {kMsgKeyDown, kKeyControl}, {kMsgKeyDown, 'T'},   {kMsgKeyUp, 'T'},   {kMsgKeyUp, kKeyControl},
        {kMsgKeyDown, 'T'},         {kMsgKeyDown, kKeyF1}, {kMsgKeyDown, 'Q'},
    };
    // Ctrl goes down around the first T and is up again before the second, so only the first can
    // match the Ctrl entry.
    for (const Key &key : keys) WindowPostMessage(window, key.message, key.key, 0);
    ClearSeen();
    WindowMessage message;
    // The last argument takes the message off the queue. Peeking returns false on an empty queue,
    // so the loop ends without a quit.
    while (MessagePeek(&message, 0, 1)) {
        // A key that became a command goes no further: translating it as well would also produce a
        // character.
        if (AcceleratorTranslate(window, &table, &message)) continue;
        // Translation puts the character into the queue, and it comes round this loop again. That
        // is how the plain Q key first passes as a key and then matches the entry for the
        // character q.
        MessageTranslate(&message);
        MessageDispatch(&message);
    }
    auto commands = SeenMessages(kMsgCommand);
    ASSERT_EQ(commands.size(), 3u);
    // The low word is the command id; the 1 in the high word marks a command that came from an
    // accelerator.
    EXPECT_EQ(commands[0].wParam, MakeLong(10661, 1));  // Ctrl+T
    EXPECT_EQ(commands[1].wParam, MakeLong(1010, 1));   // F1
    EXPECT_EQ(commands[2].wParam, MakeLong(10657, 1));  // the character q of the plain Q key
    // T without Ctrl went through as a character.
    auto characters = SeenMessages(kMsgChar);
    ASSERT_EQ(characters.size(), 1u);
    // Lower case, because no Shift key was posted.
    EXPECT_EQ(characters[0].wParam, (uintptr_t)'t');
    WindowDestroy(window);
}

TEST(WindowMenus, CheckMarksFindItemsInSubmenus) {
    static const ResourceMenuItem items[] = {
        {kMenuItemPopup, 0, "&File"},
        {0, 1010, "&Refresh"},
        {kMenuItemSeparator, 0, nullptr},
        {kMenuItemEnd, 10657, "E&xit"},
        {kMenuItemPopup | kMenuItemEnd, 0, "&Options"},
        {kMenuItemChecked | kMenuItemEnd, 10661, "&Trace"},
    };
    // The items form a flat list: a popup opens a level and kMenuItemEnd closes one. Exit closes
    // File, the end flag on Options closes the top level, and Trace closes Options. That gives 2
    // items at the top from a list of 6.
    static const ResourceMenu resource = {"SVCMENU", 0, items, 6};
    MenuHandle menu = MenuFromResource(&resource);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(MenuItemCount(menu), 2);
    MenuHandle options = nullptr;
    char text[32];
    // Null is passed for the outputs that are not wanted.
    ASSERT_TRUE(MenuGetItem(menu, 1, nullptr, nullptr, text, sizeof text, &options));
    EXPECT_STREQ(text, "&Options");
    EXPECT_EQ(MenuItemCount(options), 1);

    EXPECT_TRUE(MenuIsItemChecked(menu, 10661));
    // Returns the state before the call, so clearing the same item twice gives checked first and
    // unchecked the second time.
    EXPECT_EQ(MenuCheckItem(menu, 10661, 0), kMenuChecked);
    EXPECT_FALSE(MenuIsItemChecked(menu, 10661));
    EXPECT_EQ(MenuCheckItem(menu, 10661, 0), kMenuUnchecked);
    EXPECT_EQ(MenuCheckItem(menu, 10657, 1), kMenuUnchecked);
    EXPECT_TRUE(MenuIsItemChecked(menu, 10657));
    // An id found at no level is told apart from an unchecked item.
    EXPECT_EQ(MenuCheckItem(menu, 4242, 1), kMenuItemNotFound);

    RegisterRecordingClass("RecordMenu");
    WindowHandle window = CreateTopLevel("RecordMenu", "menu");
    int before = 0, after = 0;
    // Measured before the menu is attached, so the difference below is the height of the menu bar
    // alone.
    WindowGetClientSize(window, nullptr, &before);
    ASSERT_TRUE(MenuSet(window, menu));
    EXPECT_EQ(MenuGet(window), menu);
    WindowGetClientSize(window, nullptr, &after);
    EXPECT_EQ(before - after, 19);  // the menu bar takes its line
    WindowDestroy(window);          // and takes the menu with it
    // The handle is stale now, and asking for its count gives -1 instead of a number of items.
    EXPECT_EQ(MenuItemCount(menu), -1);
}

// ---- the desktop

TEST(WindowDesktop, EnumerationFollowsTheRaiseOrder) {
    RegisterRecordingClass("RecordDesktop");
    WindowHandle first = CreateTopLevel("RecordDesktop", "first");
    WindowHandle second = CreateTopLevel("RecordDesktop", "second");
    std::vector<WindowHandle> order;
    auto collect = [](WindowHandle window, void *context) {
        ((std::vector<WindowHandle> *)context)->push_back(window);
        return 1;
    };
    // The callback has no captures, so it converts to a plain function pointer, and the vector
    // travels as the context. Returning 1 keeps the enumeration going.
    WindowEnumTopLevel(collect, &order);
    // Exactly 2 requires that earlier tests destroyed their top-level windows.
    ASSERT_EQ(order.size(), 2u);
    // A new window goes in front of the older ones.
    EXPECT_EQ(order[0], second);
    EXPECT_TRUE(WindowBringToTop(first));
    order.clear();
    WindowEnumTopLevel(collect, &order);
    EXPECT_EQ(order[0], first);
    // Class and title are both matched without case; a null title, as in the last check, matches
    // windows of the class whatever their title.
    EXPECT_EQ(WindowFindByClass("recorddesktop", "SECOND"), second);
    EXPECT_EQ(WindowFindByClass("RecordDesktop", "third"), 0u);
    WindowDestroy(first);
    WindowDestroy(second);
    EXPECT_EQ(WindowFindByClass("RecordDesktop", nullptr), 0u);
}

// The other side of the cross-process test, run in a child process: creates
// a window of class ChildProcessWindow, and ends with the wParam of the first
// kMsgUser + 5 it gets as its exit code.
intptr_t ChildProcedure(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    if (message == kMsgUser + 5) {
        // The exit code is the sum of both parameters, so 40 and 2 end the process with 42 only if
        // both arrived intact.
        MessagePostQuit((int)wParam + (int)lParam);
        return 0;
    }
    return WindowDefaultProcedure(window, message, wParam, lParam);
}

int RunChildProcess() {
    WindowClass windowClass{};
    windowClass.name = "ChildProcessWindow";
    windowClass.procedure = ChildProcedure;
    WindowClassRegister(&windowClass);
    WindowHandle window = CreateTopLevel("ChildProcessWindow", "child title");
    // 100 marks a child that got no window, distinct from the expected 42 and from the 101 of a
    // failed exec.
    if (!window) return 100;
    WindowMessage message;
    while (MessageGet(&message, 0) > 0) MessageDispatch(&message);
    return (int)message.wParam;
}

// Runs before main in the re-executed test binary.
const int childProcessRun = [] {
    // _exit ends the child before main, so it runs no tests and cannot start children of its own,
    // and no static destructors or exit handlers run.
    if (getenv("ORVEX_WINDOWS_TEST_CHILD")) _exit(RunChildProcess());
    return 0;
}();

pid_t StartChildProcess() {
    static char self[PATH_MAX];
    ProgramFileName(self, sizeof self);
    // The environment is built before the fork: the child only calls exec.
    static char marker[] = "ORVEX_WINDOWS_TEST_CHILD=1";
    // Holds pointers only, so the strings must stay alive until exec; the marker is static for
    // that reason. The list must end with a null pointer.
    std::vector<char *> environment;
    for (char **each = environ; *each; each++) environment.push_back(*each);
    environment.push_back(marker);
    environment.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        execle(self, self, (char *)nullptr, environment.data());
        // Reached only when exec failed. _exit keeps the forked copy from going on with the tests
        // of its parent.
        _exit(101);
    }
    return pid;
}

// Returns the exit code, -1 when a signal ended the child, or -2 when it was still running after
// about two seconds.
int WaitChild(pid_t pid) {
    for (int i = 0; i < 400; i++) {
        int status;
        if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // A child that hangs is killed and then reaped with a blocking wait, so it leaves no zombie
    // behind.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -2;
}

TEST(WindowDesktop, AnotherProcessFindsThePostsToAWindow) {
    pid_t pid = StartChildProcess();
    ASSERT_GT(pid, 0);
    WindowHandle window = 0;
    // The child needs time to start and create its window, so the search is repeated until it
    // shows up.
    ASSERT_TRUE(WaitFor([&] { return (window = WindowFindByClass("childprocesswindow", nullptr)) != 0; }));
    EXPECT_EQ(WindowGetProcessId(window), pid);
    char text[64];
    WindowGetText(window, text, sizeof text);
    EXPECT_STREQ(text, "child title");
    WindowGetClassName(window, text, sizeof text);
    EXPECT_STREQ(text, "ChildProcessWindow");
    // A message with pointers in it cannot cross.
    EXPECT_FALSE(WindowPostMessage(window, kMsgSetText, 0, (intptr_t) "x"));
    EXPECT_TRUE(WindowPostMessage(window, kMsgUser + 5, 40, 2));
    EXPECT_EQ(WaitChild(pid), 42);
    // The window left the desktop with its process.
    EXPECT_EQ(WindowFindByClass("ChildProcessWindow", nullptr), 0u);
    // The handle is known but its process is gone, so the post reports failure.
    EXPECT_FALSE(WindowPostMessage(window, kMsgUser + 5, 1, 0));
}

TEST(WindowDesktop, EntriesOfAKilledProcessAreIgnoredAndCleaned) {
    pid_t pid = StartChildProcess();
    ASSERT_GT(pid, 0);
    WindowHandle window = 0;
    ASSERT_TRUE(WaitFor([&] { return (window = WindowFindByClass("ChildProcessWindow", nullptr)) != 0; }));
    // SIGKILL cannot be caught, so the child has no chance to remove its window entry or its
    // socket.
    kill(pid, SIGKILL);
    char entry[64];
    // The entry is named after the handle in 8 upper-case hex digits.
    snprintf(entry, sizeof entry, "/desktop/%08X.window", window);
    std::string path = std::string(MachineRoot()) + entry;
    // Must come before the next search, because that search is what deletes the entry.
    EXPECT_EQ(access(path.c_str(), F_OK), 0);  // nobody removed it yet
    // Not yet reaped, the killed process still has its pid: it counts as gone.
    EXPECT_TRUE(WaitFor([] { return WindowFindByClass("ChildProcessWindow", nullptr) == 0; }));
    EXPECT_NE(access(path.c_str(), F_OK), 0);
    // From here on the pid no longer exists at all, which is the second case to be covered.
    waitpid(pid, nullptr, 0);
    std::string socket = std::string(MachineRoot()) + "/desktop/" + std::to_string(pid) + ".sock";
    EXPECT_EQ(access(socket.c_str(), F_OK), 0);  // left by the killed process
    // A new entry of the dead pid, found once it is reaped, takes its socket along.
    {
        // The inner block closes the file, so the whole entry is on disk before the search reads
        // it. The handle is written in hex, and std::dec switches back for the pid.
        std::ofstream stale(path);
        stale << "handle=" << std::hex << window << std::dec << "\npid=" << pid << "\nclass=ChildProcessWindow\n";
    }
    EXPECT_EQ(WindowFindByClass("ChildProcessWindow", nullptr), 0u);
    EXPECT_NE(access(socket.c_str(), F_OK), 0);
    // Handles stay unique across processes: a new one here is not the child's.
    RegisterRecordingClass("RecordAfterKill");
    WindowHandle mine = CreateTopLevel("RecordAfterKill", "after");
    EXPECT_NE(mine, window);
    WindowDestroy(mine);
}

// ---- presenter

struct PresenterLog {
    std::vector<WindowHandle> changed, destroyed;
    int boxes = 0;
};

TEST(WindowPresenter, SeesChangesAndAnswersMessageBoxes) {
    // Static, like the presenter below: the window layer holds on to the pointer it is given, so
    // both must outlive the calls that use it.
    static PresenterLog log;
    static const WindowPresenter presenter = {
        &log,
        [](void *context, WindowHandle window) { ((PresenterLog *)context)->changed.push_back(window); },
        [](void *context, WindowHandle window) { ((PresenterLog *)context)->destroyed.push_back(window); },
        [](void *context, WindowHandle, const char *, const char *, uint32_t) {
            ((PresenterLog *)context)->boxes++;
            return kIdRetry;
        },
    };
    EXPECT_EQ(WindowSetPresenter(&presenter), nullptr);
    RegisterRecordingClass("RecordPresenter");
    WindowHandle window = CreateTopLevel("RecordPresenter", "shown");
    // Drops what creation reported, so the count of 2 is one for the new title and one for showing
    // the window.
    log.changed.clear();
    WindowSetText(window, "new title");
    WindowShow(window, kShowShow);
    EXPECT_EQ(std::count(log.changed.begin(), log.changed.end(), window), 2);
    // The presenter's answer is returned as it is, and its box count shows that it was asked once.
    EXPECT_EQ(MessageBoxShow(window, "disk full", "Setup", kBoxRetryCancel), kIdRetry);
    EXPECT_EQ(log.boxes, 1);
    WindowDestroy(window);
    EXPECT_EQ(log.destroyed, std::vector<WindowHandle>{window});
    // Removing the presenter hands back the one in place. Left set, it would answer the boxes of
    // the message box tests below.
    EXPECT_EQ(WindowSetPresenter(nullptr), &presenter);
}

// ---- message boxes

int answerHookCalls = 0;
int AnswerCancel(WindowHandle, const char *text, const char *, uint32_t) {
    answerHookCalls++;
    // 0 means no answer and lets the box go on to the next source; any other text is answered with
    // cancel.
    return strcmp(text, "pass") == 0 ? 0 : kIdCancel;
}

TEST(WindowMessageBox, DefaultButtonOnStandardError) {
    // Without a script, hook or presenter, the default button is what answers.
    unsetenv("ORVEX_MESSAGEBOX_ANSWERS");
    struct Case {
        uint32_t style;
        int expected;
    } cases[] = {
        {kBoxOk | kBoxIconError, kIdOk},
        {kBoxYesNo, kIdYes},
        {kBoxYesNo | kBoxDefaultButton2, kIdNo},
        {kBoxYesNoCancel | kBoxDefaultButton3, kIdCancel},
        {kBoxRetryCancel | kBoxDefaultButton3, kIdRetry},  // no third button: the first
    };
    for (const Case &each : cases) {
        testing::internal::CaptureStderr();
        // Captured anew for each case, so the output of an earlier box cannot satisfy the checks
        // of a later one.
        EXPECT_EQ(MessageBoxShow(0, "Install failed", "IMAPHOST", each.style), each.expected);
        std::string output = testing::internal::GetCapturedStderr();
        EXPECT_NE(output.find("IMAPHOST"), std::string::npos) << output;
        EXPECT_NE(output.find("Install failed"), std::string::npos) << output;
    }
    testing::internal::CaptureStderr();
    MessageBoxShow(0, "no caption", nullptr, kBoxOk);
    // A null caption is replaced by Error.
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Error"), std::string::npos);
}

TEST(WindowMessageBox, ScriptAndHookAnswer) {
    std::string path = std::string(MachineRoot()) + "/answers.txt";
    {
        std::ofstream answers(path);
        // The empty second line is skipped, so the second box gets retry. Names match without
        // case, and 7 is the number of the No button.
        answers << "Yes\n\nretry\n7\nIgnore\n";
    }
    setenv("ORVEX_MESSAGEBOX_ANSWERS", path.c_str(), 1);
    testing::internal::CaptureStderr();
    // The default button is No here and Cancel in the next box, so both expected answers can only
    // come from the script.
    EXPECT_EQ(MessageBoxShow(0, "a", "c", kBoxYesNo | kBoxDefaultButton2), kIdYes);
    EXPECT_EQ(MessageBoxShow(0, "b", "c", kBoxRetryCancel | kBoxDefaultButton2), kIdRetry);
    EXPECT_EQ(MessageBoxShow(0, "c", "c", kBoxYesNo), kIdNo);               // by number
    EXPECT_EQ(MessageBoxShow(0, "d", "c", kBoxOkCancel), kIdOk);             // Ignore is no button here
    EXPECT_EQ(MessageBoxShow(0, "e", "c", kBoxOkCancel | kBoxDefaultButton2), kIdCancel);  // used up
    // The hook comes first; returning 0 passes the box on.
    EXPECT_EQ(MessageBoxSetAnswerHook(AnswerCancel), nullptr);
    EXPECT_EQ(MessageBoxShow(0, "hooked", "c", kBoxOkCancel), kIdCancel);
    // The script is used up by now, so a box passed on by the hook gets its default button, OK.
    EXPECT_EQ(MessageBoxShow(0, "pass", "c", kBoxOkCancel), kIdOk);
    EXPECT_EQ(answerHookCalls, 2);
    // Unhooks for later boxes and returns the hook that was set.
    EXPECT_EQ(MessageBoxSetAnswerHook(nullptr), AnswerCancel);
    testing::internal::GetCapturedStderr();
    unsetenv("ORVEX_MESSAGEBOX_ANSWERS");
}

}  // namespace
