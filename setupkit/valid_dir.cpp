/*
 * Judges a path by its text alone, without looking at the disk. FValidDir takes off the root, then
 * at most one trailing separator, and passes each name in between to ValidName; the first bad name
 * ends the check.
 */
#include "setupkit/valid_dir.h"

#include <cstring>
#include <string_view>

namespace {

int ValidName(std::string_view name) {
    if (name.empty() || name == "." || name == ".." || name.size() > 255) return 0;
    if (name.back() == '.' || name.back() == ' ') return 0;
    // The cast matters where char is signed: bytes from 128 up, as in UTF-8 names, would be
    // negative and pass for control characters.
    for (char each : name)
        if ((unsigned char)each < 32 || strchr("<>:\"|?*", each)) return 0;
    return 1;
}

}  // namespace

int FValidDir(const char *path) {
    if (!path) return 0;
    std::string_view rest = path;
    if (rest.size() >= 256) return 0;
    if (rest.size() >= 3 && ((rest[0] >= 'A' && rest[0] <= 'Z') || (rest[0] >= 'a' && rest[0] <= 'z')) &&
        rest[1] == ':' && (rest[2] == '\\' || rest[2] == '/')) {
        rest.remove_prefix(3);
    } else if (!rest.empty() && rest[0] == '/') {
        rest.remove_prefix(1);
    } else {
        return 0;  // relative, drive-relative or a share
    }
    // Only one separator goes: "C:\ORVEX\\" is left as "ORVEX\", whose remaining separator makes
    // the loop below refuse it.
    if (!rest.empty() && (rest.back() == '\\' || rest.back() == '/')) rest.remove_suffix(1);
    if (rest.empty()) return 1;  // the root itself
    while (!rest.empty()) {
        size_t cut = rest.find_first_of("\\/");
        if (!ValidName(rest.substr(0, cut))) return 0;
        if (cut == std::string_view::npos) break;
        rest.remove_prefix(cut + 1);
        if (rest.empty()) return 0;  // a doubled separator at the end
    }
    return 1;
}
