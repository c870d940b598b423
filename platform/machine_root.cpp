#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/paths.h"
#include "platform/text.h"

static char machineRoot[PATH_MAX];
static std::once_flag machineRootOnce;

static void FindMachineRoot() {
    const char *root = getenv("ORVEX_ROOT");
    if (root && root[0]) {
        CopyTextCut(machineRoot, sizeof machineRoot, root);
    } else {
        const char *home = getenv("HOME");
        if (home && home[0])
            FormatTextCut(machineRoot, sizeof machineRoot, "%s/.orvex", home);
        else
            CopyTextCut(machineRoot, sizeof machineRoot, "/tmp/orvex");
    }
    size_t n = strlen(machineRoot);
    while (n > 1 && machineRoot[n - 1] == '/') machineRoot[--n] = '\0';
}

const char *MachineRoot() {
    std::call_once(machineRootOnce, FindMachineRoot);
    return machineRoot;
}

size_t WindowsDirectory(char *out, size_t size) { return CopyTextCut(out, size, "C:\\WINDOWS"); }

size_t SystemDirectory(char *out, size_t size) {
    return CopyTextCut(out, size, "C:\\WINDOWS\\system32");
}

size_t ProgramFileName(char *out, size_t size) {
    char path[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return CopyTextCut(out, size, "");
    path[n] = '\0';
    return CopyTextCut(out, size, path);
}

size_t ProgramDirectory(char *out, size_t size) {
    size_t n = ProgramFileName(out, size);
    while (n > 0 && out[n - 1] != '/') n--;
    if (n > 1) n--;  // drop the separator, keep "/" for a program at the top
    out[n] = '\0';
    return n;
}
