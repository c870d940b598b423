/*
 * Accepts or refuses texts meant for host and user records by comparing plain byte values, so the
 * locale plays no part. ParseAddressList also rewrites its input: it cuts the list at commas,
 * trims each piece with TrimBlanks, lets IsDottedAddress judge it and appends it to the normalised
 * text. Sizes are compared with >= so that a terminating NUL still fits the field.
 */
#include "security/record_checks.h"

#include <cstdint>
#include <cstring>

#include "platform/text.h"
#include "security/orvexsec.h"

int IsValidHostName(std::string_view name) {
    if (name.empty() || name.size() >= kHostNameSize) return 0;
    for (char c : name) {
        bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!letter && c != '-' && c != '_' && c != '.') return 0;
    }
    return 1;
}

int IsValidUserName(std::string_view name) {
    if (name.empty() || name.size() >= kUserNameSize) return 0;
    if (name.front() == '.' || name.back() == '.') return 0;
    for (char c : name) {
        // Bytes from 0x80 up fail either way: they are negative where char is signed and above '~'
        // where it is not.
        if (c <= ' ' || c > '~') return 0;
        if (strchr("\\/:*?\"<>|", c)) return 0;
    }
    return 1;
}

int IsValidFullName(std::string_view name) {
    if (name.size() >= kUserFullNameSize) return 0;
    for (char c : name)
        if ((unsigned char)c < ' ' || c == 0x7f) return 0;
    return 1;
}

int IsValidDirectory(std::string_view path, size_t size) {
    if (path.empty() || path.size() >= size) return 0;
    for (char c : path)
        if ((unsigned char)c < ' ' || c == 0x7f) return 0;
    if (path[0] == '/') return 1;
    bool drive = path.size() >= 3 &&
                 ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z'));
    return drive && path[1] == ':' && (path[2] == '\\' || path[2] == '/');
}

static std::string_view TrimBlanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// Four decimal parts 0 to 255; leading zeros are refused because some
// parsers read them as octal.
static int IsDottedAddress(std::string_view text) {
    int parts = 0;
    while (parts < 4) {
        size_t digits = 0;
        uint32_t value = 0;
        // Stopping after four digits keeps value at 9999 or less, so it cannot overflow, yet still
        // lets the check below see that 1234 is too long.
        while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9' && digits < 4) {
            value = value * 10 + (uint32_t)(text[digits] - '0');
            digits++;
        }
        if (digits == 0 || digits > 3 || value > 255 || (digits > 1 && text[0] == '0')) return 0;
        text.remove_prefix(digits);
        parts++;
        if (parts < 4) {
            if (text.empty() || text[0] != '.') return 0;
            text.remove_prefix(1);
        }
    }
    return text.empty();
}

int ParseAddressList(std::string_view list, char *normalised_r, size_t size, char *bad_r,
                     size_t badSize) {
    normalised_r[0] = '\0';
    bad_r[0] = '\0';
    if (TrimBlanks(list).empty()) return 1;
    size_t length = 0;
    while (true) {
        size_t comma = list.find(',');
        std::string_view entry = TrimBlanks(list.substr(0, comma));
        if (!IsDottedAddress(entry)) {
            CopyTextCut(bad_r, badSize, entry.substr(0, 40));
            return 0;
        }
        if (length > 0) length = AppendTextCut(normalised_r, size, ",");
        size_t before = length;
        length = AppendTextCut(normalised_r, size, entry);
        if (length - before != entry.size() || length + 1 >= size) {
            CopyTextCut(bad_r, badSize, "(too many addresses)");
            return 0;
        }
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return 1;
}
