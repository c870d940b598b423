// Translation of Windows paths (drive letters, either separator, any case)
// to native paths under the machine root.
#include <dirent.h>
#include <sys/stat.h>

#include <climits>
#include <cstring>
#include <string_view>

#include "platform/errors.h"
#include "platform/paths.h"
#include "platform/text.h"

// Longest single name a directory entry can hold.
static constexpr size_t kMaxComponent = 255;
// Room for the root, a drive folder and a full Windows path.
static constexpr size_t kWorkSize = PATH_MAX + kMaxPath + 16;

static int IsSeparator(char c) { return c == '\\' || c == '/'; }

static int Refuse(uint32_t code) {
    SetLastErrorCode(code);
    return 0;
}

// Characters NT never allows in a name; '/' native paths may hold any but control characters.
static int IsForbiddenInWindowsName(char c) {
    return c == '<' || c == '>' || c == '"' || c == '|' || c == '?' || c == '*' || c == ':';
}

// Finds the entry of directory dir that equals name without case; returns 1 and
// copies the entry's own spelling into found_r. The smallest spelling wins when
// several differ only in case, so the answer does not depend on readdir order.
static int FindNameNoCase(const char *dir, std::string_view name, char *found_r, size_t size) {
    DIR *d = opendir(dir[0] ? dir : ".");
    if (!d) return 0;
    int found = 0;
    while (struct dirent *entry = readdir(d)) {
        if (!EqualNoCase(entry->d_name, name)) continue;
        if (!found || strcmp(entry->d_name, found_r) < 0) {
            CopyTextCut(found_r, size, entry->d_name);
            found = 1;
        }
    }
    closedir(d);
    return found;
}

// The walk of TranslatePath. With probe set no component is looked up on
// the way: the whole result is looked up once at the end, and -1 is returned
// when it does not exist (the caller then walks again with lookups).
static int WalkPath(const char *path, char *native, size_t size, int probe) {
    if (!path || !native || size == 0) return Refuse(kErrorInvalidParameter);
    size_t length = strnlen(path, PATH_MAX);
    int isNative = path[0] == '/';
    if (length == 0) return Refuse(kErrorInvalidName);
    if (length >= PATH_MAX || (!isNative && length > kMaxPath - 1))
        return Refuse(kErrorFilenameExcedRange);

    std::string_view rest(path, length);
    char work[kWorkSize];
    size_t used = 0;   // length of the text in work
    size_t floor = 0;  // ".." never takes work shorter than this

    if (!isNative && length >= 2 && rest[1] == ':') {
        char letter = rest[0];
        if (letter >= 'A' && letter <= 'Z') letter = (char)(letter - 'A' + 'a');
        if (letter < 'a' || letter > 'z') return Refuse(kErrorInvalidName);
        used = FormatTextCut(work, sizeof work, "%s/drive_%c", MachineRoot(), letter);
        floor = used;
        rest.remove_prefix(2);  // "C:x" is taken as relative to the drive's root
    } else if (!isNative && IsSeparator(rest[0])) {
        // "\\server\share" names another machine; a single "\" is the current drive, C:.
        if (rest.size() >= 2 && IsSeparator(rest[1])) return Refuse(kErrorInvalidName);
        used = FormatTextCut(work, sizeof work, "%s/drive_c", MachineRoot());
        floor = used;
    } else if (isNative) {
        work[0] = '\0';
        floor = 0;  // components are appended as "/name", so the empty text is "/"
    } else {
        work[0] = '\0';  // relative to the current directory
    }
    int relative = !isNative && floor == 0;
    if (used + 1 >= sizeof work) return Refuse(kErrorFilenameExcedRange);

    // Once a component does not exist, nothing below it can: stop looking.
    int searching = !probe;
    while (!rest.empty()) {
        while (!rest.empty() && IsSeparator(rest[0])) rest.remove_prefix(1);
        if (rest.empty()) break;
        size_t end = 0;
        while (end < rest.size() && !IsSeparator(rest[end])) end++;
        std::string_view name = rest.substr(0, end);
        rest.remove_prefix(end);

        if (name.size() > kMaxComponent) return Refuse(kErrorFilenameExcedRange);
        for (char c : name) {
            if ((unsigned char)c < 0x20 || c == 0x7f) return Refuse(kErrorInvalidName);
            if (!isNative && IsForbiddenInWindowsName(c)) return Refuse(kErrorInvalidName);
        }
        if (name == ".") continue;
        if (name == "..") {
            size_t cut = used;
            while (cut > floor && work[cut - 1] != '/') cut--;
            // A relative path that climbs above its start keeps the "..".
            std::string_view last(work + cut, used - cut);
            if (relative && (cut == used || last == "..")) {
                if (used + 3 >= sizeof work) return Refuse(kErrorFilenameExcedRange);
                used += (size_t)FormatTextCut(work + used, sizeof work - used, "%s..",
                                              used ? "/" : "");
                continue;
            }
            if (cut > floor) cut--;  // drop the separator too
            if (cut < floor) cut = floor;
            used = cut;
            work[used] = '\0';
            searching = !probe;  // back in a folder that may exist
            continue;
        }

        size_t start = used + (used || !relative ? 1 : 0);
        if (start + name.size() + 1 >= sizeof work) return Refuse(kErrorFilenameExcedRange);
        if (start > used) work[used] = '/';
        memcpy(work + start, name.data(), name.size());
        work[start + name.size()] = '\0';
        struct stat st;
        if (searching && lstat(work, &st) != 0) {
            char found[kMaxComponent + 1];
            work[used] = '\0';
            const char *dir = used ? work : (relative ? "." : "/");
            if (FindNameNoCase(dir, name, found, sizeof found)) {
                memcpy(work + start, found, name.size());  // same length: only case differs
            } else {
                searching = 0;
            }
            if (start > used) work[used] = '/';
            work[start + name.size()] = '\0';
        }
        used = start + name.size();
    }

    if (used == 0) {
        // "/" itself, or a relative path that named nothing but "." components.
        CopyTextCut(work, sizeof work, relative ? "." : "/");
        used = 1;
    }
    if (used + 1 > size) return Refuse(kErrorFilenameExcedRange);
    if (probe) {
        // Every folder on the way of a path that exists as spelt exists as spelt too.
        struct stat st;
        if (lstat(work, &st) != 0) return -1;
    }
    CopyTextCut(native, size, std::string_view(work, used));
    return 1;
}

int TranslatePath(const char *path, char *native, size_t size) {
    // Mostly the path exists as written: one lookup instead of one for each folder.
    int probed = WalkPath(path, native, size, 1);
    if (probed >= 0) return probed;
    return WalkPath(path, native, size, 0);
}
