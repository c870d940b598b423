// orvexctl window: what a top-level window of the machine root shows (its
// texts and check marks), and menu commands sent to it, so that a running
// server's status window can be read and switched from a shell.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/errors.h"
#include "platform/window_snapshot.h"
#include "tools/orvexctl/orvexctl.h"

static const char *const usage = "usage: orvexctl window show CLASS | command CLASS COMMAND";

// The server's status window: what its controls and its trace item stand for.
static const struct {
    uint32_t id;
    const char *fact;
} controlFacts[] = {{1011, "status"}, {1012, "total"}, {1013, "current"}};
constexpr uint32_t kTraceCommand = 10661;

// One line a fact: line breaks become blanks, trailing blanks go.
static void PrintFact(const char *fact, const char *value) {
    std::string line = value;
    for (char &c : line)
        if (c == '\r' || c == '\n') c = ' ';
    while (!line.empty() && line.back() == ' ') line.pop_back();
    printf("%s: %s\n", fact, line.c_str());
}

static WindowHandle FindWindowOrReport(const char *className) {
    WindowHandle window = WindowFindByClass(className, nullptr);
    if (!window) ReportToolError("window %s: no window of that class is open", className);
    return window;
}

static int ShowWindow(const char *className) {
    WindowHandle window = FindWindowOrReport(className);
    if (!window) return 1;
    WindowSnapshot snapshot;
    if (!WindowTakeSnapshot(window, &snapshot))
        return ReportToolError("window %s: %s (error %u)", className,
                               GetLastErrorCode() == kErrorTimeout ? "its process did not answer"
                                                                   : "the window is gone",
                               (unsigned)GetLastErrorCode());
    PrintFact("window", snapshot.className);
    PrintFact("title", snapshot.title);
    for (uint32_t i = 0; i < snapshot.childCount && i < kSnapshotChildren; i++) {
        const WindowSnapshotChild &child = snapshot.children[i];
        const char *fact = nullptr;
        for (const auto &entry : controlFacts)
            if (entry.id == child.id) fact = entry.fact;
        if (fact) {
            PrintFact(fact, child.text);
        } else if (child.text[0]) {
            char name[32];
            snprintf(name, sizeof name, "control %u", (unsigned)child.id);
            PrintFact(name, child.text);
        }
    }
    for (uint32_t i = 0; i < snapshot.menuItemCount && i < kSnapshotMenuItems; i++) {
        const WindowSnapshotMenuItem &item = snapshot.menuItems[i];
        if (item.command == kTraceCommand)
            PrintFact("trace", item.checked ? "on" : "off");
        else if (item.checked)
            printf("checked: %u\n", (unsigned)item.command);
    }
    return 0;
}

static int SendCommand(const char *className, const char *commandText) {
    char *end = nullptr;
    unsigned long command = strtoul(commandText, &end, 10);
    if (!commandText[0] || *end || command == 0 || command > 0xffff)
        return ReportToolError("window %s: \"%s\" is not a command number (1 to 65535)", className,
                               commandText);
    WindowHandle window = FindWindowOrReport(className);
    if (!window) return 1;
    // As a menu choice: the command in the low word, 0 in the high word.
    if (!WindowPostMessage(window, kMsgCommand, MakeLong((uint32_t)command, 0), 0))
        return ReportToolError("window %s: the command could not be posted (error %u)", className,
                               (unsigned)GetLastErrorCode());
    printf("%s: command %lu posted\n", className, command);
    return 0;
}

int RunWindowVerb(int argc, char **argv) {
    if (argc == 2 && strcmp(argv[0], "show") == 0) return ShowWindow(argv[1]);
    if (argc == 3 && strcmp(argv[0], "command") == 0) return SendCommand(argv[1], argv[2]);
    return ReportToolError("%s", usage);
}
