#include "platform/profile.h"

#include <climits>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/atomic_file.h"
#include "platform/errors.h"
#include "platform/paths.h"
#include "platform/profile_text.h"
#include "platform/text.h"

// An ini file larger than this is not read.
static const size_t profileSizeLimit = 16 * 1024 * 1024;

// The native path of a profile file; a bare name lives in the Windows
// directory, no name at all is win.ini. inWindows_r says which.
static int ProfileNativePath(const char *fileName, char *native, size_t size, int *inWindows_r) {
    if (!fileName) fileName = "win.ini";
    *inWindows_r = !strchr(fileName, '\\') && !strchr(fileName, '/');
    if (!*inWindows_r) return TranslatePath(fileName, native, size);
    char windowsPath[kMaxPath + 8];
    size_t length = WindowsDirectory(windowsPath, sizeof windowsPath);
    length = AppendTextCut(windowsPath, sizeof windowsPath, "\\");
    if (AppendTextCut(windowsPath, sizeof windowsPath, fileName) != length + strlen(fileName)) {
        SetLastErrorCode(kErrorFilenameExcedRange);
        return 0;
    }
    return TranslatePath(windowsPath, native, size);
}

// The file's text; a missing file reads as empty. Returns 1, or 0 on an error.
static int ReadProfile(const char *native, std::string *text_r) {
    int read = ReadWholeFile(native, profileSizeLimit, text_r, nullptr);
    if (read == 0) text_r->clear();
    return read >= 0;
}

// Copies a double-NUL list with the cut rule: a list that does not fit ends
// with its last string cut and two NULs, and the result is size - 2.
static uint32_t CopyProfileList(const std::string &list, char *out, uint32_t size) {
    if (size < 2) {
        if (size == 1) out[0] = '\0';
        return 0;
    }
    if (list.size() + 1 <= size) {
        memcpy(out, list.data(), list.size());
        out[list.size()] = '\0';
        if (list.empty()) out[1] = '\0';
        return (uint32_t)list.size();
    }
    memcpy(out, list.data(), size - 2);
    out[size - 2] = '\0';
    out[size - 1] = '\0';
    return size - 2;
}

uint32_t ProfileGetString(const char *section, const char *key, const char *def, char *out,
                          uint32_t size, const char *fileName) {
    if (!out || size == 0) return 0;
    out[0] = '\0';
    char native[PATH_MAX];
    int inWindows;
    std::string text;
    // An unreadable file gives the defaults, as a missing one does.
    if (!ProfileNativePath(fileName, native, sizeof native, &inWindows) || !ReadProfile(native, &text))
        text.clear();
    if (!section) return CopyProfileList(ProfileListSections(text), out, size);
    if (!key) return CopyProfileList(ProfileListKeys(text, section), out, size);
    std::string value;
    if (!ProfileFindValue(text, section, key, &value)) {
        std::string_view fallback = def ? def : "";
        while (!fallback.empty() && (fallback.back() == ' ' || fallback.back() == '\t'))
            fallback.remove_suffix(1);
        value = std::string(fallback);
    }
    return (uint32_t)CopyTextCut(out, size, value);
}

uint32_t ProfileGetInt(const char *section, const char *key, int def, const char *fileName) {
    char text[64];
    if (!section || !key) return (uint32_t)def;
    if (ProfileGetString(section, key, "", text, sizeof text, fileName) == 0) return (uint32_t)def;
    uint32_t value = 0;
    for (const char *p = text; *p >= '0' && *p <= '9'; p++) value = value * 10 + (uint32_t)(*p - '0');
    return value;
}

// Names and values that would read back as other lines are refused.
static int IsWritableProfileText(const char *text, const char *forbidden) {
    for (const char *p = text; *p; p++)
        if (*p == '\r' || *p == '\n' || strchr(forbidden, *p)) return 0;
    return 1;
}

int ProfileWriteString(const char *section, const char *key, const char *value,
                       const char *fileName) {
    if (!section) {
        if (!key && !value) return 1;  // nothing is cached, so there is nothing to flush
        SetLastErrorCode(kErrorInvalidParameter);
        return 0;
    }
    std::string_view trimmedKey = key ? key : "";
    while (!trimmedKey.empty() && (trimmedKey.front() == ' ' || trimmedKey.front() == '\t'))
        trimmedKey.remove_prefix(1);
    if (!IsWritableProfileText(section, "]") || (key && !IsWritableProfileText(key, "=")) ||
        (key && (trimmedKey.empty() || trimmedKey[0] == '[' || trimmedKey[0] == ';')) ||
        (value && !IsWritableProfileText(value, ""))) {
        SetLastErrorCode(kErrorInvalidParameter);
        return 0;
    }
    char native[PATH_MAX];
    int inWindows;
    if (!ProfileNativePath(fileName, native, sizeof native, &inWindows)) return 0;
    char directory[PATH_MAX], tempPath[PATH_MAX];
    CopyTextCut(directory, sizeof directory, native);
    char *slash = strrchr(directory, '/');
    if (!slash || FormatTextCut(tempPath, sizeof tempPath, "%s.new", native) != strlen(native) + 4) {
        SetLastErrorCode(kErrorFilenameExcedRange);
        return 0;
    }
    *slash = '\0';
    if (!directory[0]) CopyTextCut(directory, sizeof directory, "/");
    // The Windows directory belongs to the machine; any other directory must exist already.
    if (inWindows && !CreateNativeDirectories(directory)) return 0;
    // Writers of one directory's profile files take turns on the directory itself.
    FileLockGuard guard;
    if (!LockDirectoryExclusive(directory, &guard)) return 0;
    std::string text;
    int exists = ReadWholeFile(native, profileSizeLimit, &text, nullptr);
    if (exists < 0) return 0;
    int changed = 0;
    std::string edited = ProfileEditText(text, section, key, value, &changed);
    if (!changed) return 1;
    return ReplaceFileAtomically(native, tempPath, edited, 0644, nullptr);
}
