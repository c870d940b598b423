// Directory listings with NT wildcards. A listing is read whole when it
// starts, so entries added or removed meanwhile never confuse it, and sorted
// without case as NT file systems list names.
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <map>
#include <mutex>
#include <string_view>
#include <vector>

#include "platform/errors.h"
#include "platform/file_internal.h"
#include "platform/paths.h"
#include "platform/text.h"

// One search in progress: the entries in the order they are handed out, plus the position
// DirFindNext has reached.
struct FindListing {
    std::vector<FindData> entries;
    // Index of the entry DirFindNext returns next; equal to entries.size() once the listing is
    // used up.
    size_t next;
};

// Guards both findListings and lastFindHandle.
static std::mutex findLock;
static std::map<FindHandle, FindListing> findListings;
static FindHandle lastFindHandle;

// Folds only A to Z, whatever the locale, so bytes of non-ASCII characters must match exactly.
static char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c; }

// '*' matches any run of characters, '?' exactly one; without case.
static int MatchFrom(std::string_view pattern, std::string_view name) {
    // starP is the last '*' met and starN the name position its run ends at. On a mismatch the run
    // grows by one character and matching resumes after the '*'. "*ab" on "aab" first tries an
    // empty run, fails at the second 'a', then succeeds with the run "a".
    size_t p = 0, n = 0;
    size_t starP = std::string_view::npos, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starN = n;
        } else if (p < pattern.size() && (pattern[p] == '?' || LowerAscii(pattern[p]) == LowerAscii(name[n]))) {
            p++;
            n++;
        } else if (starP != std::string_view::npos) {
            p = starP + 1;
            n = ++starN;
        } else {
            return 0;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') p++;
    // Leftover pattern other than '*' still needs characters, so "a?" does not match "a".
    return p == pattern.size();
}

int WildcardMatch(const char *pattern, const char *name) {
    std::string_view p(pattern), n(name);
    // The plain matcher would demand a dot in the name; here "*.*" takes names without one too.
    if (p == "*.*") return 1;
    if (MatchFrom(p, n)) return 1;
    // "NAME.*" also matches "NAME" with no extension, as on NT.
    if (p.size() >= 2 && p.substr(p.size() - 2) == ".*" && n.find('.') == std::string_view::npos)
        return MatchFrom(p.substr(0, p.size() - 2), n);
    return 0;
}

// "." and ".." first, then names without case, then exactly, so the order is stable.
static bool ListsBefore(const FindData &a, const FindData &b) {
    int aDots = strcmp(a.name, ".") == 0 ? 0 : strcmp(a.name, "..") == 0 ? 1 : 2;
    int bDots = strcmp(b.name, ".") == 0 ? 0 : strcmp(b.name, "..") == 0 ? 1 : 2;
    if (aDots != bDots) return aDots < bDots;
    int order = strcasecmp(a.name, b.name);
    // Names that differ only in case are ordered by their bytes, so "A" comes before "a".
    return order ? order < 0 : strcmp(a.name, b.name) < 0;
}

static FindHandle Refuse(uint32_t code) {
    SetLastErrorCode(code);
    return kInvalidFind;
}

FindHandle DirFindFirst(const char *pattern, FindData *entry_r) {
    if (!pattern || !entry_r) return Refuse(kErrorInvalidParameter);
    std::string_view given(pattern);
    size_t cut = given.find_last_of("\\/");
    std::string_view folder, wanted;
    if (cut == std::string_view::npos) {
        // "C:*.txt" lists the drive's root; a bare pattern the current folder.
        if (given.size() >= 2 && given[1] == ':') {
            folder = given.substr(0, 2);
            wanted = given.substr(2);
        } else {
            folder = ".";
            wanted = given;
        }
    } else {
        folder = given.substr(0, cut == 0 || (cut == 2 && given[1] == ':') ? cut + 1 : cut);
        wanted = given.substr(cut + 1);
    }
    if (wanted.empty()) return Refuse(kErrorFileNotFound);
    if (wanted.size() > 255) return Refuse(kErrorFilenameExcedRange);
    for (char c : wanted)
        if ((unsigned char)c < 0x20 || c == '<' || c == '>' || c == '|' || c == '"' || c == ':')
            return Refuse(kErrorInvalidName);
    if (folder.size() >= kMaxPath) return Refuse(kErrorFilenameExcedRange);

    char folderText[kMaxPath];
    CopyTextCut(folderText, sizeof folderText, folder);
    char native[PATH_MAX];
    if (!TranslateFilePath(folderText, native)) return kInvalidFind;
    char wantedText[256];
    CopyTextCut(wantedText, sizeof wantedText, wanted);

    NativeParent parent;
    if (!OpenNativeParent(native, &parent)) return kInvalidFind;
    // In a guarded tree a link is neither listed into nor looked through.
    int guarded = IsGuardedPath(native);
    int dirFd = openat(parent.fd, parent.name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | (parent.guarded ? O_NOFOLLOW : 0));
    DIR *dir = dirFd >= 0 ? fdopendir(dirFd) : nullptr;
    if (!dir) {
        if (dirFd >= 0) close(dirFd);
        if (errno == ENOENT || errno == ENOTDIR) return Refuse(kErrorPathNotFound);
        if (errno == ELOOP) return Refuse(kErrorAccessDenied);
        SetLastErrorFromErrno();
        return kInvalidFind;
    }
    FindListing listing{{}, 0};
    while (struct dirent *entry = readdir(dir)) {
        if (!WildcardMatch(wantedText, entry->d_name)) continue;
        FindData data = {};
        CopyTextCut(data.name, sizeof data.name, entry->d_name);
        struct stat st;
        char full[PATH_MAX];
        FormatTextCut(full, sizeof full, "%s/%s", native, entry->d_name);
        int found = guarded ? fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0
                            : stat(full, &st) == 0 || lstat(full, &st) == 0;
        if (found) {
            data.attributes = AttributesOf(st);
            data.size = S_ISDIR(st.st_mode) ? 0 : (uint64_t)st.st_size;
            data.creationTime = S_ISLNK(st.st_mode) ? LastWriteTimeOf(st) : CreationTimeOfPath(full, st);
            data.lastWriteTime = LastWriteTimeOf(st);
        } else {
            continue;  // gone since readdir named it
        }
        listing.entries.push_back(data);
    }
    closedir(dir);
    if (listing.entries.empty()) return Refuse(kErrorFileNotFound);
    std::sort(listing.entries.begin(), listing.entries.end(), ListsBefore);

    *entry_r = listing.entries[0];
    listing.next = 1;
    std::lock_guard<std::mutex> guard(findLock);
    FindHandle handle = ++lastFindHandle;
    findListings.emplace(handle, std::move(listing));
    SetLastErrorCode(kErrorSuccess);
    return handle;
}

int DirFindNext(FindHandle find, FindData *entry_r) {
    std::lock_guard<std::mutex> guard(findLock);
    auto it = findListings.find(find);
    if (it == findListings.end()) {
        SetLastErrorCode(kErrorInvalidHandle);
        return 0;
    }
    FindListing &listing = it->second;
    // The listing remains after its end, and further calls give the same answer until it is
    // closed.
    if (listing.next >= listing.entries.size()) {
        SetLastErrorCode(kErrorNoMoreFiles);
        return 0;
    }
    *entry_r = listing.entries[listing.next++];
    return 1;
}

int DirFindClose(FindHandle find) {
    std::lock_guard<std::mutex> guard(findLock);
    // Erasing frees the entries; closing the same handle again finds nothing and fails.
    if (findListings.erase(find) == 0) {
        SetLastErrorCode(kErrorInvalidHandle);
        return 0;
    }
    return 1;
}
