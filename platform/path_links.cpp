/*
 * Tells whether a path is itself a symbolic link, using lstat so the link is not followed.
 */
#include "platform/path_links.h"

#include <sys/stat.h>

#include <climits>

#include "platform/file_internal.h"

int PathIsSymbolicLink(const char *path) {
    char native[PATH_MAX];
    if (!TranslateFilePath(path, native)) return 0;
    struct stat st;
    if (lstat(native, &st) != 0) return 0;
    return S_ISLNK(st.st_mode) ? 1 : 0;
}
