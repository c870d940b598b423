#include "platform/input_method.h"

#include <mutex>
#include <unordered_map>

#include "platform/dialogs.h"

namespace {

struct ContextRecord {
    WindowHandle window = 0;
    int open = 0;
    int references = 0;
};

std::mutex inputLock;
// Contexts by their number; the number is never reused.
std::unordered_map<InputContext, ContextRecord> &Contexts() {
    static auto *contexts = new std::unordered_map<InputContext, ContextRecord>;
    return *contexts;
}
InputContext nextContext = 0x1000;

InputContext ContextOfLocked(WindowHandle window) {
    for (auto &[context, record] : Contexts())
        if (record.window == window) return context;
    return 0;
}

}  // namespace

int InputMethodAttach(WindowHandle window) {
    if (!WindowIsValid(window)) return 0;
    std::lock_guard<std::mutex> guard(inputLock);
    if (ContextOfLocked(window)) return 1;
    ContextRecord record;
    record.window = window;
    Contexts()[nextContext++] = record;
    return 1;
}

int InputMethodDetach(WindowHandle window) {
    std::lock_guard<std::mutex> guard(inputLock);
    InputContext context = ContextOfLocked(window);
    if (!context) return 0;
    Contexts().erase(context);
    return 1;
}

InputContext InputContextGet(WindowHandle window) {
    std::lock_guard<std::mutex> guard(inputLock);
    InputContext context = ContextOfLocked(window);
    if (context) Contexts()[context].references++;
    return context;
}

int InputContextRelease(WindowHandle window, InputContext context) {
    std::lock_guard<std::mutex> guard(inputLock);
    auto found = Contexts().find(context);
    if (found == Contexts().end() || found->second.window != window) return 0;
    if (found->second.references > 0) found->second.references--;
    return 1;
}

int InputContextGetOpenStatus(InputContext context) {
    std::lock_guard<std::mutex> guard(inputLock);
    auto found = Contexts().find(context);
    return found == Contexts().end() ? 0 : found->second.open;
}

int InputContextSetOpenStatus(InputContext context, int open) {
    WindowHandle window = 0;
    {
        std::lock_guard<std::mutex> guard(inputLock);
        auto found = Contexts().find(context);
        if (found == Contexts().end()) return 0;
        if (found->second.open == (open != 0)) return 1;
        found->second.open = open != 0;
        window = found->second.window;
    }
    WindowSendMessage(window, kMsgInputMethodNotify, kInputMethodNotifySetOpenStatus, 0);
    return 1;
}

int InputContextReferences(WindowHandle window) {
    std::lock_guard<std::mutex> guard(inputLock);
    InputContext context = ContextOfLocked(window);
    return context ? Contexts()[context].references : 0;
}
