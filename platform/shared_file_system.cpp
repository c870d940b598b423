#include "platform/shared_file_system.h"

#include <limits.h>
#include <sys/vfs.h>

#include "platform/paths.h"

// The magic numbers of statfs(2) for file systems other machines write.
static const unsigned long kSharedKinds[] = {
    0x65735546ul,  // FUSE (a replicated volume's client, among others)
    0x6969ul,      // NFS
    0x517Bul,      // SMB
    0xFF534D42ul,  // CIFS
    0xFE534D42ul,  // SMB2
    0x00C36400ul,  // Ceph
    0x01021997ul,  // 9P
    0x5346414Ful,  // AFS
    0x6B414653ul,  // kAFS
    0x47504653ul,  // GPFS
    0x0BD00BD0ul,  // Lustre
};

int OnSharedFileSystem(const char *path) {
    char native[PATH_MAX];
    if (!TranslatePath(path, native, sizeof native)) return 0;
    struct statfs about;
    if (statfs(native, &about) != 0) return 0;
    for (unsigned long kind : kSharedKinds)
        if ((unsigned long)(unsigned int)about.f_type == kind) return 1;
    return 0;
}
