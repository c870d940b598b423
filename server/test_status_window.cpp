/*
 * Runs the status window on a worker thread and drives it from the test thread as a user would, by
 * posting commands and key messages, then checks what shows in its controls, menu and the server's
 * shared values. The fixture prepares the language libraries, the service name and a free port
 * before the worker starts, since the window and its listener depend on them. Because posted
 * messages are handled on the other thread, results are polled for with a time limit instead of
 * read at once. Shared counters and the trace flag outlive a single test, so they are put back to
 * zero between tests.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/registry.h"
#include "platform/sockets.h"
#include "platform/text.h"
#include "platform/threads.h"
#include "platform/windows.h"
#include "server/language.h"
#include "server/listener.h"
#include "server/server_state.h"
#include "server/status_window.h"

namespace {

const char kServiceKey[] = "SYSTEM\\CurrentControlSet\\Services\\IMAPHOST\\Parameters";

// Checks the condition up to 600 times, 5 ms apart, so it gives up after about three seconds, with
// one last check after the final sleep. The condition runs on the calling thread and may have side
// effects, as in SetUp, where it stores the window it finds.
template <typename Condition>
bool WaitFor(Condition condition) {
    for (int i = 0; i < 600; i++) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
}

std::string TextOf(WindowHandle window) {
    char text[256];
    WindowGetText(window, text, sizeof text);
    return text;
}

// A port nobody listens on now, for the listener the window starts.
uint32_t FreePort() {
    // The port stays zero in the bind, which lets the system pick an unused one; the name read
    // back then tells which. The probe is closed before returning so that the listener can bind
    // the same port.
    Socket probe = SocketCreate(kSocketStream);
    SocketAddressV4 address{};
    address.family = kAddressFamilyInet;
    SocketBind(probe, &address);
    SocketGetName(probe, &address);
    SocketClose(probe);
    // The port field is in network byte order, so its two bytes are swapped: a field read as
    // 0x901F becomes 0x1F90, port 8080.
    return (uint32_t)((address.port >> 8) | ((address.port & 0xff) << 8));
}

// Runs the status window on its own thread, as the service's worker thread does.
class StatusWindowTest : public ::testing::Test {
protected:
    std::thread worker;
    // Stays -1 until RunStatusWindow returns, so a result of 0 proves that the worker really
    // ended.
    std::atomic<int> workerResult{-1};
    std::atomic<uint32_t> workerThreadId{0};
    // Zero means there is no window to close; a test that closes the window itself must set this
    // back to zero for TearDown.
    WindowHandle window = 0;

    void SetUp() override {
        setenv("ORVEX_TIME_SCALE", "100", 1);  // the listener's stop waits a second
        SocketStartup(0x0101);
        char path[512];
        uint32_t selector = 0;
        ASSERT_EQ(LoadLanguageLibraries(path, sizeof path, &selector), 1) << path;
        char text[kMessageTextSize];
        LoadMessageText(kLibraryImap, 10009, text);
        // The service name is also the window's class name, by which SetUp and the tests find the
        // window, so it must be set before the worker starts.
        CopyTextCut(serviceName, sizeof serviceName, text);
        RegistryKey key = kInvalidKey;
        ASSERT_EQ(RegistryCreateKey(kServiceKey, &key, nullptr), 1);
        uint32_t port = FreePort();
        RegistrySetValue(key, "Port", kRegDword, &port, sizeof port);
        RegistryCloseKey(key);
        // The flag is shared by the whole process, and the toggle test counts on starting from 0.
        protocolTrace = 0;
        worker = std::thread([this] {
            workerThreadId = CurrentThreadId();
            workerResult = RunStatusWindow();
        });
        ASSERT_TRUE(WaitFor([this] { return (window = WindowFindByClass(serviceName, nullptr)) != 0; }));
        // The window can be found before its listener is up; waiting for both means that a test
        // which closes the window has a listener to see stopped.
        ASSERT_TRUE(WaitFor([] { return listenSocket != kInvalidSocket; }));
    }

    void TearDown() override {
        if (window) WindowPostMessage(window, kMsgCommand, 10657, 0);
        // The worker must have ended before the language libraries and sockets it uses are
        // released. After a failed SetUp there may be no thread to join.
        if (worker.joinable()) worker.join();
        ReleaseLanguageLibraries();
        SocketCleanup();
        unsetenv("ORVEX_TIME_SCALE");
    }
};

TEST_F(StatusWindowTest, CreationLaysOutTheControlsAndCloseStopsTheListener) {
    EXPECT_EQ(statusWindow.load(), window);
    EXPECT_EQ(TextOf(window), "Orvex IMAP4 Server");
    EXPECT_TRUE(WindowIsMinimized(window));
    struct Row {
        uint32_t id;
        const char *className;
        const char *text;
    } rows[] = {{1011, "STATIC", statusText}, {1012, "STATIC", "0"}, {1013, "STATIC", "0 "}, {1014, "EDIT", ""}};
    for (const Row &row : rows) {
        WindowHandle child = WindowGetChild(window, row.id);
        ASSERT_NE(child, 0u) << row.id;
        char name[32];
        WindowGetClassName(child, name, sizeof name);
        EXPECT_STREQ(name, row.className);
        EXPECT_EQ(TextOf(child), row.text) << row.id;
        EXPECT_TRUE(WindowIsVisible(child));
    }
    EXPECT_TRUE(WindowGetStyle(WindowGetChild(window, 1014)) & kEditReadOnly);

    // Restored, the window is 524 by 350 with frame, caption and menu: a client
    // area of 516 by 305, laid out with base units 8 by 16.
    WindowShow(window, kShowRestore);
    // The expected numbers follow from that client area: 516 less a margin of 10 on both sides
    // gives the width 496, and the edit control starts at 56 and ends at 301, 4 above the bottom
    // edge at 305.
    struct Rect {
        uint32_t id;
        int x, y, width, height;
    } expected[] = {
        {1011, 10, 4, 496, 20}, {1012, 10, 28, 40, 24}, {1013, 72, 28, 40, 24}, {1014, 10, 56, 496, 245}};
    for (const Rect &rect : expected) {
        int x, y, width, height;
        ASSERT_TRUE(WindowGetRect(WindowGetChild(window, rect.id), &x, &y, &width, &height));
        EXPECT_EQ(x, rect.x) << rect.id;
        EXPECT_EQ(y, rect.y) << rect.id;
        EXPECT_EQ(width, rect.width) << rect.id;
        EXPECT_EQ(height, rect.height) << rect.id;
    }

    WindowPostMessage(window, kMsgCommand, 10657, 0);
    // Joining first makes sure that the closing is complete before the result, the window and the
    // listener are checked.
    worker.join();
    EXPECT_EQ(workerResult, 0);
    EXPECT_FALSE(WindowIsValid(window));
    EXPECT_EQ(listenSocket.load(), kInvalidSocket);
    EXPECT_EQ(WindowFindByClass(serviceName, nullptr), 0u);
    window = 0;
}

TEST_F(StatusWindowTest, RefreshShowsBothCounters) {
    CriticalSectionEnter(&serverLock);
    totalConnections = 7;
    currentConnections = 3;
    CriticalSectionLeave(&serverLock);
    WindowPostMessage(window, kMsgCommand, 1010, 0);
    EXPECT_TRUE(WaitFor([this] { return TextOf(WindowGetChild(window, 1012)) == "7"; }));
    EXPECT_EQ(TextOf(WindowGetChild(window, 1013)), "3 ");
    // F5 is the same command.
    CriticalSectionEnter(&serverLock);
    totalConnections = 8;
    currentConnections = 0;
    CriticalSectionLeave(&serverLock);
    WindowPostMessage(window, kMsgKeyDown, 0x74, 0);
    EXPECT_TRUE(WaitFor([this] { return TextOf(WindowGetChild(window, 1012)) == "8"; }));
    EXPECT_EQ(TextOf(WindowGetChild(window, 1013)), "0 ");
    // The layout test expects both counters to show zero, whatever order the tests run in.
    CriticalSectionEnter(&serverLock);
    totalConnections = currentConnections = 0;
    CriticalSectionLeave(&serverLock);
}

TEST_F(StatusWindowTest, ToggledTwiceTheTraceAndItsCheckMarkReturn) {
    auto checked = [this] { return MenuIsItemChecked(MenuGet(window), 10661); };
    ASSERT_NE(MenuGet(window), nullptr);
    EXPECT_EQ(protocolTrace.load(), 0);
    EXPECT_FALSE(checked());
    WindowPostMessage(window, kMsgCommand, 10661, 0);
    // The flag and the check mark are two separate changes on the worker thread, so the wait
    // covers both.
    EXPECT_TRUE(WaitFor([&] { return protocolTrace == 1 && checked(); }));
    // The second toggle by its accelerator, Ctrl+T.
    WindowPostMessage(window, kMsgKeyDown, kKeyControl, 0);
    // The accelerator needs Ctrl to be down when T arrives, so the keys are posted in the order of
    // real typing.
    WindowPostMessage(window, kMsgKeyDown, 'T', 0);
    WindowPostMessage(window, kMsgKeyUp, 'T', 0);
    WindowPostMessage(window, kMsgKeyUp, kKeyControl, 0);
    EXPECT_TRUE(WaitFor([&] { return protocolTrace == 0 && !checked(); }));
}

// Guards the list below, which the window owner's thread fills while the test thread reads it.
std::mutex relayLock;
std::vector<std::pair<WindowHandle, std::pair<uintptr_t, intptr_t>>> relayed;

// Records each 2424 with the window it reached; kMsgUser ends the owner thread's message loop.
intptr_t RelayRecorder(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    if (message == 2424) {
        std::lock_guard<std::mutex> guard(relayLock);
        relayed.push_back({window, {wParam, lParam}});
    }
    if (message == kMsgUser) MessagePostQuit(0);
    return WindowDefaultProcedure(window, message, wParam, lParam);
}

TEST_F(StatusWindowTest, Message2424ReachesEveryConnectionWindowWithWParamZero) {
    for (const char *name : {"IMAPHOSTCONWND", "OTHERCONWND"}) {
        WindowClass windowClass{};
        windowClass.name = name;
        windowClass.procedure = RelayRecorder;
        WindowClassRegister(&windowClass);
    }
    // Filled in order by the owner thread, so once the last one is nonzero all three exist. Their
    // messages go to the thread that created them, which is why that thread also runs the message
    // loop.
    std::atomic<WindowHandle> windows[3] = {};
    std::thread owner([&] {
        const char *classes[3] = {"IMAPHOSTCONWND", "IMAPHOSTCONWND", "OTHERCONWND"};
        for (int i = 0; i < 3; i++) {
            WindowCreateInfo info{};
            info.className = classes[i];
            info.text = "connection";
            windows[i] = WindowCreate(&info);
        }
        WindowMessage message;
        while (MessageGet(&message, 0) > 0) MessageDispatch(&message);
    });
    ASSERT_TRUE(WaitFor([&] { return windows[2] != 0; }));
    WindowPostMessage(window, 2424, 5, 1234);
    ASSERT_TRUE(WaitFor([] {
        std::lock_guard<std::mutex> guard(relayLock);
        return relayed.size() >= 2;
    }));
    // Leaves time for a wrongly relayed third message to arrive, which the count below would then
    // show.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    WindowPostMessage(windows[0], kMsgUser, 0, 0);
    owner.join();
    std::lock_guard<std::mutex> guard(relayLock);
    ASSERT_EQ(relayed.size(), 2u);  // not the other class
    for (auto &each : relayed) {
        EXPECT_TRUE(each.first == windows[0] || each.first == windows[1]);
        EXPECT_EQ(each.second.first, 0u);
        EXPECT_EQ(each.second.second, 1234);
    }
    // Two records from two different windows mean that each got the message exactly once.
    EXPECT_NE(relayed[0].first, relayed[1].first);
}

TEST_F(StatusWindowTest, ASecondWorkerRaisesTheFirstWindowAndEnds) {
    // Called on the test thread while the first window is up; it must return at once, without a
    // second window or message loop.
    EXPECT_EQ(RunStatusWindow(), 0);
    int count = 0;
    WindowEnumTopLevel(
        [](WindowHandle each, void *context) {
            char name[64];
            WindowGetClassName(each, name, sizeof name);
            if (EqualNoCase(name, serviceName)) ++*(int *)context;
            return 1;
        },
        &count);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(WindowFindByClass(serviceName, nullptr), window);
}

}  // namespace
