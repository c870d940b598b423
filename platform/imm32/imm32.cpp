// The input method library as programs load it at run time. It holds no
// state of its own: the contexts belong to the loading program's platform
// layer, whose functions this library finds in the program.
#include <cstdint>

#include "platform/input_method.h"

extern "C" {

__attribute__((visibility("default"))) uintptr_t ImmGetContext(uint32_t window) {
    return InputContextGet(window);
}

__attribute__((visibility("default"))) int ImmReleaseContext(uint32_t window, uintptr_t context) {
    return InputContextRelease(window, context);
}

__attribute__((visibility("default"))) int ImmGetOpenStatus(uintptr_t context) {
    return InputContextGetOpenStatus(context);
}

__attribute__((visibility("default"))) int ImmSetOpenStatus(uintptr_t context, int open) {
    return InputContextSetOpenStatus(context, open);
}
}
