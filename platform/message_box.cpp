/*
 * Answers a message box by asking its sources in turn and keeping the first answer that is not
 * zero: the installed hook, then the window presenter. When both decline, the default button
 * encoded in style stands unless the next line of a scripted answers file names another button of
 * the box, so the call can finish with no user present. Only this last route writes the box and
 * its answer to stderr. The hook is shared by all threads and is read and replaced under hookLock.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/text.h"
#include "platform/window_internal.h"

namespace {

std::mutex hookLock;
MessageBoxAnswerHook answerHook = nullptr;

struct ButtonName {
    int id;
    const char *name;
};
// Read in both directions: ButtonText turns an id into its name for the log, and ParseAnswer turns
// a name into its id.
const ButtonName buttonNames[] = {
    {kIdOk, "OK"},       {kIdCancel, "Cancel"}, {kIdAbort, "Abort"}, {kIdRetry, "Retry"},
    {kIdIgnore, "Ignore"}, {kIdYes, "Yes"},     {kIdNo, "No"},
};

const char *ButtonText(int id) {
    for (const ButtonName &each : buttonNames)
        if (each.id == id) return each.name;
    return "?";
}

// The buttons of a box in their order; returns how many.
int ButtonsOf(uint32_t style, int buttons[3]) {
    static const int sets[6][3] = {
        {kIdOk},  {kIdOk, kIdCancel},  {kIdAbort, kIdRetry, kIdIgnore}, {kIdYes, kIdNo, kIdCancel},
        {kIdYes, kIdNo}, {kIdRetry, kIdCancel},
    };
    static const int counts[6] = {1, 2, 3, 3, 2, 2};
    // The low four bits choose the set; values 6 to 15 fall back to the lone OK button, which
    // keeps both table lookups in range.
    uint32_t type = style & 0x0f;
    if (type > 5) type = 0;
    for (int i = 0; i < counts[type]; i++) buttons[i] = sets[type][i];
    return counts[type];
}

// Bits 8 to 11 hold the default button's index. Style 0x104 is the Yes/No set with index 1, so No;
// style 0x201 asks for index 2 of OK/Cancel, which has only two buttons, so the first one, OK, is
// used.
int DefaultButton(uint32_t style) {
    int buttons[3];
    int count = ButtonsOf(style, buttons);
    int index = (int)((style >> 8) & 0x0f);
    return buttons[index < count ? index : 0];
}

int IsButtonOf(uint32_t style, int id) {
    int buttons[3];
    int count = ButtonsOf(style, buttons);
    for (int i = 0; i < count; i++)
        if (buttons[i] == id) return 1;
    return 0;
}

// Takes the first line of the answers file (shared by every process that
// reads it, under a lock), leaving the rest. Returns 0 when none is left.
int TakeScriptedAnswer(std::string *line_r) {
    const char *path = getenv("ORVEX_MESSAGEBOX_ANSWERS");
    if (!path || !path[0]) return 0;
    int fd = open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0) return 0;
    flock(fd, LOCK_EX);
    std::string content;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) content.append(buffer, (size_t)n);
    int found = 0;
    size_t start = 0;
    while (start < content.size()) {
        size_t end = content.find('\n', start);
        if (end == std::string::npos) end = content.size();
        std::string line = content.substr(start, end - start);
        start = end + 1;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        if (line.empty()) continue;
        *line_r = line;
        found = 1;
        break;
    }
    if (found) {
        // With "Yes\nNo\n" in the file, "Yes" is taken, "No\n" is written over the start and the
        // file is cut to 3 bytes. After the last line the rest is empty, and the same steps cut
        // the file to nothing.
        std::string rest = start < content.size() ? content.substr(start) : std::string();
        if (pwrite(fd, rest.data(), rest.size(), 0) == (ssize_t)rest.size())
            (void)!ftruncate(fd, (off_t)rest.size());
    }
    flock(fd, LOCK_UN);
    close(fd);
    return found;
}

// The button an answer line names, 0 when it names none of this box's buttons.
int ParseAnswer(const std::string &line, uint32_t style) {
    int id = 0;
    for (const ButtonName &each : buttonNames)
        if (EqualNoCase(line, each.name)) id = each.id;
    if (!id && line.find_first_not_of("0123456789") == std::string::npos) id = atoi(line.c_str());
    return IsButtonOf(style, id) ? id : 0;
}

}  // namespace

MessageBoxAnswerHook MessageBoxSetAnswerHook(MessageBoxAnswerHook hook) {
    std::lock_guard<std::mutex> guard(hookLock);
    MessageBoxAnswerHook old = answerHook;
    answerHook = hook;
    return old;
}

int MessageBoxShow(WindowHandle owner, const char *text, const char *caption, uint32_t style) {
    if (!text) text = "";
    if (!caption) caption = "Error";
    MessageBoxAnswerHook hook;
    {
        // The hook is copied so that it runs with hookLock released; a hook that calls back into
        // this function or replaces itself would otherwise deadlock.
        std::lock_guard<std::mutex> guard(hookLock);
        hook = answerHook;
    }
    if (hook) {
        int answer = hook(owner, text, caption, style);
        if (answer) return answer;
    }
    const WindowPresenter *presenter;
    {
        std::lock_guard<std::mutex> guard(Windows().lock);
        presenter = Windows().presenter;
    }
    if (presenter && presenter->messageBox) {
        int answer = presenter->messageBox(presenter->context, owner, text, caption, style);
        if (answer) return answer;
    }
    int answer = DefaultButton(style);
    std::string line;
    if (TakeScriptedAnswer(&line)) {
        // The line has already left the file here, so one that names no button of this box is used
        // up and the default stands.
        int scripted = ParseAnswer(line, style);
        if (scripted) answer = scripted;
    }
    fprintf(stderr, "[%s] %s -> %s\n", caption, text, ButtonText(answer));
    fflush(stderr);
    return answer;
}
