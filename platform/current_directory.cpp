/*
 * Reads the working directory with getcwd and copies it out; a failure sets the last error from
 * errno.
 */
#include "platform/current_directory.h"

#include <unistd.h>

#include <climits>

#include "platform/errors.h"
#include "platform/text.h"

size_t CurrentDirectory(char *out, size_t size) {
    char directory[PATH_MAX];
    if (!getcwd(directory, sizeof directory)) {
        SetLastErrorFromErrno();
        if (size) out[0] = '\0';
        return 0;
    }
    return CopyTextCut(out, size, directory);
}
