/*
 * Prints the native form of one Windows path on standard output, or explains on standard error why
 * it cannot be translated.
 */
#include <cstdio>

#include "platform/errors.h"
#include "platform/paths.h"
#include "tools/orvexctl/orvexctl.h"

// orvexctl path WINPATH: prints the native path that WINPATH names on this machine.
int RunPathVerb(int argc, char **argv) {
    if (argc != 1) return ReportToolError("usage: orvexctl path WINPATH");
    char native[kMaxPath * 8];
    if (!TranslatePath(argv[0], native, sizeof native)) {
        // Read straight after the failed call, before another platform call can replace the code.
        uint32_t code = GetLastErrorCode();
        const char *why = code == kErrorFilenameExcedRange ? "the path is too long"
                                                           : "the path is not a valid name";
        return ReportToolError("%s: \"%s\" (error %u)", why, argv[0], (unsigned)code);
    }
    puts(native);
    return 0;
}
