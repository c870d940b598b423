// A program of the suite as the pager tests need one: it loads the pager
// library by file name, finds the dialog's export by name and shows the
// dialog, so that a test in another process can drive the library's own
// windows through the desktop. Exits 0 when the dialog ended with Exit.
#include "pager/exports.h"
#include "platform/modules.h"

int main() {
    ModuleHandle library = ModuleLoad("pagerlib.dll");
    if (!library) return 2;
    auto create = (CreateSendAlphaMessageProc)ModuleFindSymbol(library, "CreateSendAlphaMessage");
    if (!create) return 3;
    int result = create(0);
    ModuleRelease(library);
    return result == 0 ? 0 : 4;
}
