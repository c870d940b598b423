#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/errors.h"
#include "platform/modules.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace {

// Translates path (names matched without case) and, when the file is there,
// places its full native name. Returns 1 when found.
int FindExisting(const char *path, char *native_r, size_t size) {
    char translated[PATH_MAX];
    if (!TranslatePath(path, translated, sizeof translated) || access(translated, F_OK) != 0)
        return 0;
    char full[PATH_MAX];
    CopyTextCut(native_r, size, realpath(translated, full) ? full : translated);
    return 1;
}

// The native file a library name stands for: a path (Windows or native) as it
// is, a bare name in the program's directory. A name without an extension gets
// ".dll", as the NT loader does.
int LocateModule(const char *fileName, char *native_r, size_t size) {
    std::string_view name(fileName);
    int isPath = name.find_first_of("/\\") != std::string_view::npos ||
                 (name.size() >= 2 && name[1] == ':');
    char path[PATH_MAX];
    if (isPath) {
        CopyTextCut(path, sizeof path, name);
    } else {
        char directory[PATH_MAX];
        if (ProgramDirectory(directory, sizeof directory) == 0) return 0;
        FormatTextCut(path, sizeof path, "%s/%s", directory, fileName);
    }
    if (FindExisting(path, native_r, size)) return 1;
    size_t lastSeparator = name.find_last_of("/\\");
    std::string_view last =
        lastSeparator == std::string_view::npos ? name : name.substr(lastSeparator + 1);
    if (last.find('.') != std::string_view::npos) return 0;
    AppendTextCut(path, sizeof path, ".dll");
    return FindExisting(path, native_r, size);
}

// An existing file that is not a shared object is a bad image, not a missing one.
int IsElfFile(const char *path) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char magic[4] = {};
    ssize_t n = read(fd, magic, sizeof magic);
    close(fd);
    return n == 4 && memcmp(magic, "\x7f" "ELF", 4) == 0;
}

}  // namespace

ModuleHandle ModuleLoad(const char *fileName) {
    if (!fileName || !*fileName) {
        SetLastErrorCode(kErrorModNotFound);
        return nullptr;
    }
    char native[PATH_MAX];
    if (!LocateModule(fileName, native, sizeof native)) {
        SetLastErrorCode(kErrorModNotFound);
        return nullptr;
    }
    void *handle = dlopen(native, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        SetLastErrorCode(IsElfFile(native) ? kErrorModNotFound : kErrorBadExeFormat);
        return nullptr;
    }
    return handle;
}

void *ModuleFindSymbol(ModuleHandle module, const char *name) {
    if (!module) {
        SetLastErrorCode(kErrorInvalidHandle);
        return nullptr;
    }
    // NT callers may pass an ordinal in place of a name; there are no ordinals here.
    if ((uintptr_t)name < 0x10000) {
        SetLastErrorCode(kErrorProcNotFound);
        return nullptr;
    }
    dlerror();
    void *symbol = dlsym(module, name);
    if (!symbol) {
        SetLastErrorCode(kErrorProcNotFound);
        return nullptr;
    }
    return symbol;
}

int ModuleRelease(ModuleHandle module) {
    if (!module || dlclose(module) != 0) {
        SetLastErrorCode(kErrorInvalidHandle);
        return 0;
    }
    return 1;
}

size_t ModuleFileName(ModuleHandle module, char *out, size_t size) {
    // No module means the program itself, as on NT.
    if (!module) return ProgramFileName(out, size);
    struct link_map *map = nullptr;
    if (dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_name) {
        SetLastErrorCode(kErrorInvalidHandle);
        return CopyTextCut(out, size, "");
    }
    return CopyTextCut(out, size, map->l_name);
}

ModuleHandle ModuleOfAddress(const void *address) {
    Dl_info info = {};
    if (!address || !dladdr(address, &info) || !info.dli_fname) {
        SetLastErrorCode(kErrorModNotFound);
        return nullptr;
    }
    void *handle = info.dli_fname[0] ? dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD) : nullptr;
    // The program is not found by its file name; its handle is the global one.
    if (!handle) handle = dlopen(nullptr, RTLD_LAZY);
    if (!handle) {
        SetLastErrorCode(kErrorModNotFound);
        return nullptr;
    }
    // Give back the reference just taken, so that the module can still be released.
    dlclose(handle);
    return handle;
}
