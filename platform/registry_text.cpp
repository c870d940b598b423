/*
 * Turns .reg text into a hive and back, and holds the rules for key paths and value names. The
 * hive is a map from folded path to a record with the original spelling and the values.
 * ParseRegistryText splits the text into lines and hands each to the section or value reader; they
 * share a ReadState, whose problem, once set, stops the parse and becomes the error text.
 * FormatRegistryText walks the map and picks for each value a form that the reader turns back into
 * the same type and bytes, so a change to one side needs its match in the other.
 */
#include "platform/registry_text.h"

#include <cstdio>

#include "platform/errors.h"
#include "platform/registry.h"
#include "platform/text.h"

static const char rootName[] = "HKEY_LOCAL_MACHINE";
// Hex lines are folded before this column, as the export tools do.
static const size_t hexLineWidth = 76;

// Changes ASCII letters only, whatever the locale, so the bytes of other characters pass through
// as they are.
static char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c; }

std::string RegistryFoldPath(std::string_view path) {
    // "SOFTWARE\Orvex" becomes "software\x01orvex". The byte 0x01 sorts below the characters
    // RegistryCheckKeyPath lets through, which puts a key's whole subtree directly behind it in
    // the map; the subkey searches depend on that.
    std::string folded(path);
    for (char &c : folded) c = c == '\\' ? '\x01' : LowerAscii(c);
    return folded;
}

int RegistryCheckKeyPath(std::string_view path, uint32_t *error_r) {
    if (path.size() > kMaxKeyPath) {
        *error_r = kErrorFilenameExcedRange;
        return 0;
    }
    // The empty path is the root. *error_r is written only on failure.
    if (path.empty()) return 1;
    // Starting as if a separator had just passed makes a leading one count as an empty component.
    char previous = '\\';
    // The cast below matters where char is signed: bytes from 0x80 up would be negative and pass
    // for control characters.
    for (char c : path) {
        // Empty components and control characters cannot be written as a section line.
        if ((c == '\\' && previous == '\\') || (unsigned char)c < 0x20 || c == 0x7f) {
            *error_r = kErrorInvalidParameter;
            return 0;
        }
        previous = c;
    }
    // The loop sees only doubled separators, so a trailing one is caught here.
    if (previous == '\\') {
        *error_r = kErrorInvalidParameter;
        return 0;
    }
    return 1;
}

int RegistryCheckValueName(std::string_view name) {
    if (name.size() > kMaxValueName) return 0;
    // A line break would split the value's line in the file. Quotes and backslashes are allowed,
    // as AppendQuoted escapes them.
    for (char c : name)
        if (c == '\r' || c == '\n' || c == '\0') return 0;
    return 1;
}

RegistryKeyRecord *RegistryAddKey(RegistryHive *hive, std::string_view path, int *created_r) {
    if (created_r) *created_r = 0;
    if (hive->find("") == hive->end()) (*hive)[""].path = "";
    RegistryKeyRecord *record = &(*hive)[""];
    size_t start = 0;
    // Goes through the path prefix by prefix: "A\B\C" looks up "A", "A\B" and "A\B\C" and adds
    // those that are missing, so no key is stored without its parents.
    while (start < path.size()) {
        size_t end = path.find('\\', start);
        if (end == std::string_view::npos) end = path.size();
        std::string_view prefix = path.substr(0, end);
        std::string folded = RegistryFoldPath(prefix);
        auto found = hive->find(folded);
        if (found == hive->end()) {
            record = &(*hive)[folded];
            record->path = std::string(prefix);
            // Reports the last component alone; parents added on the way do not count.
            if (end == path.size() && created_r) *created_r = 1;
        } else {
            // An existing key keeps the spelling it was first given.
            record = &found->second;
        }
        start = end + 1;
    }
    return record;
}

// ---- reading ----

struct TextLines {
    // Views into the text being parsed, which must outlive them.
    std::vector<std::string_view> lines;
};

static void SplitLines(std::string_view text, TextLines *out) {
    size_t start = 0;
    // A final line without a newline still counts, while a newline at the very end adds no empty
    // line after it.
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        std::string_view line =
            text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out->lines.push_back(line);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
}

static std::string_view TrimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

static int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = LowerAscii(c);
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Reads a quoted string at the start of s (after its opening quote) up to the
// closing quote. Returns the characters used, or 0 when it is malformed.
static size_t ReadQuoted(std::string_view s, std::string *out, const char **problem_r) {
    // Skips the opening quote. The result counts both quotes, so even an empty string gives 2 and
    // 0 is free to mean failure.
    size_t i = 1;
    while (i < s.size()) {
        char c = s[i];
        if (c == '"') return i + 1;
        if (c == '\\') {
            if (i + 1 >= s.size() || (s[i + 1] != '\\' && s[i + 1] != '"')) {
                *problem_r = "unknown escape in a quoted string";
                return 0;
            }
            c = s[++i];
        }
        out->push_back(c);
        // Names are read here as well; their shorter limit is checked by ReadValueLine.
        if (out->size() > kMaxValueData) {
            *problem_r = "string longer than the largest value";
            return 0;
        }
        i++;
    }
    *problem_r = "unterminated quoted string";
    return 0;
}

struct ReadState {
    // The line readers share this so that a value running over several lines can move index
    // forward. problem stays null while all is well and otherwise points to a fixed text.
    const TextLines *text;
    size_t index;  // current line, 0-based
    const char *problem;
};

// Reads comma-separated hex bytes, following "\" continuations onto later lines.
static int ReadHexBytes(ReadState *state, std::string_view rest, std::string *data) {
    // One round for each line of the file that the value covers.
    for (;;) {
        rest = TrimBlanks(rest);
        int continued = 0;
        // The backslash is looked for after trimming, so blanks behind it do no harm.
        if (!rest.empty() && rest.back() == '\\') {
            continued = 1;
            rest.remove_suffix(1);
        }
        size_t i = 0;
        while (i < rest.size()) {
            while (i < rest.size() && (rest[i] == ' ' || rest[i] == '\t')) i++;
            if (i >= rest.size()) break;
            int high = HexDigit(rest[i]);
            if (high < 0) {
                state->problem = "bad hex byte";
                return 0;
            }
            int value = high;
            i++;
            // A byte may have one digit or two: "a,0b" gives 0x0a and 0x0b. A third digit is
            // refused below.
            if (i < rest.size() && HexDigit(rest[i]) >= 0) value = value * 16 + HexDigit(rest[i++]);
            if (i < rest.size() && HexDigit(rest[i]) >= 0) {
                state->problem = "bad hex byte";
                return 0;
            }
            data->push_back((char)value);
            if (data->size() > kMaxValueData) {
                state->problem = "data longer than the largest value";
                return 0;
            }
            while (i < rest.size() && (rest[i] == ' ' || rest[i] == '\t')) i++;
            // Reaching the end after a comma is fine too, which "01,02,\" needs: its comma comes
            // just before the continuation.
            if (i >= rest.size()) break;
            if (rest[i] != ',') {
                state->problem = "expected a comma between hex bytes";
                return 0;
            }
            i++;
        }
        if (!continued) return 1;
        if (state->index + 1 >= state->text->lines.size()) {
            state->problem = "continuation at the end of the file";
            return 0;
        }
        // Moves the shared index, so the main loop goes on after the last continuation line and an
        // error names the line it is really on.
        rest = state->text->lines[++state->index];
    }
}

static int ReadValueLine(ReadState *state, std::string_view line, RegistryKeyRecord *key) {
    // Built aside and added at the end, so a line that fails leaves key as it was.
    RegistryValueRecord value;
    size_t used;
    // '@' leaves the name empty, which is how the default value is stored.
    if (line[0] == '@') {
        used = 1;
    } else {
        used = ReadQuoted(line, &value.name, &state->problem);
        if (!used) return 0;
        if (!RegistryCheckValueName(value.name)) {
            state->problem = "value name too long";
            return 0;
        }
    }
    std::string_view rest = TrimBlanks(line.substr(used));
    if (rest.empty() || rest[0] != '=') {
        state->problem = "expected '=' after the value name";
        return 0;
    }
    rest = TrimBlanks(rest.substr(1));
    if (!rest.empty() && rest[0] == '"') {
        value.type = kRegSz;
        used = ReadQuoted(rest, &value.data, &state->problem);
        if (!used) return 0;
        if (!TrimBlanks(rest.substr(used)).empty()) {
            state->problem = "text after the closing quote";
            return 0;
        }
        // The NUL belongs to the stored data: "abc" becomes 4 bytes.
        value.data.push_back('\0');
    } else if (StartsWithNoCase(rest, "dword:")) {
        std::string_view digits = TrimBlanks(rest.substr(6));
        // Eight hex digits are 32 bits, so the sum below cannot overflow.
        if (digits.empty() || digits.size() > 8) {
            state->problem = "a dword needs one to eight hex digits";
            return 0;
        }
        uint32_t number = 0;
        for (char c : digits) {
            if (HexDigit(c) < 0) {
                state->problem = "a dword needs one to eight hex digits";
                return 0;
            }
            number = number * 16 + (uint32_t)HexDigit(c);
        }
        value.type = kRegDword;
        // Stored lowest byte first on any host: dword:00000102 becomes the bytes 02 01 00 00.
        for (int i = 0; i < 4; i++) value.data.push_back((char)((number >> (8 * i)) & 0xff));
    } else if (StartsWithNoCase(rest, "hex")) {
        rest.remove_prefix(3);
        value.type = kRegBinary;
        if (!rest.empty() && rest[0] == '(') {
            size_t close = rest.find(')');
            // The '(' is at 0, so a close between 2 and 9 means one to eight hex digits, enough
            // for any 32-bit type. Thus hex(2) gives kRegExpandSz.
            if (close == std::string_view::npos || close < 2 || close > 9) {
                state->problem = "bad hex(type)";
                return 0;
            }
            uint32_t type = 0;
            for (char c : rest.substr(1, close - 1)) {
                if (HexDigit(c) < 0) {
                    state->problem = "bad hex(type)";
                    return 0;
                }
                type = type * 16 + (uint32_t)HexDigit(c);
            }
            value.type = type;
            rest.remove_prefix(close + 1);
        }
        if (rest.empty() || rest[0] != ':') {
            state->problem = "expected ':' after hex";
            return 0;
        }
        if (!ReadHexBytes(state, rest.substr(1), &value.data)) return 0;
    } else if (rest == "-") {
        state->problem = "value deletions do not belong in a hive";
        return 0;
    } else {
        state->problem = "unrecognised value data";
        return 0;
    }
    // When a name comes twice under a key, the later type and data win, in the place and spelling
    // of the first.
    for (RegistryValueRecord &existing : key->values) {
        if (EqualNoCase(existing.name, value.name)) {
            existing.type = value.type;
            existing.data = std::move(value.data);
            return 1;
        }
    }
    key->values.push_back(std::move(value));
    return 1;
}

static int ReadSectionLine(ReadState *state, std::string_view line, RegistryHive *hive,
                           RegistryKeyRecord **key_r) {
    if (line.size() < 2 || line.back() != ']') {
        state->problem = "key line without its closing ']'";
        return 0;
    }
    std::string_view name = line.substr(1, line.size() - 2);
    // This also turns away the "[-HKEY_LOCAL_MACHINE\...]" form, whose name starts with a minus.
    if (!StartsWithNoCase(name, rootName)) {
        state->problem = "key outside HKEY_LOCAL_MACHINE";
        return 0;
    }
    std::string_view path = name.substr(sizeof rootName - 1);
    if (!path.empty()) {
        // Without this, a longer root name that merely begins with rootName would be accepted.
        if (path[0] != '\\') {
            state->problem = "key outside HKEY_LOCAL_MACHINE";
            return 0;
        }
        path.remove_prefix(1);
    }
    uint32_t error;
    if (!RegistryCheckKeyPath(path, &error)) {
        state->problem = error == kErrorFilenameExcedRange ? "key path too long" : "bad key path";
        return 0;
    }
    *key_r = RegistryAddKey(hive, path, nullptr);
    return 1;
}

int ParseRegistryText(std::string_view text, RegistryHive *hive_r, size_t *line_r, char *problem,
                      size_t problemSize) {
    hive_r->clear();
    RegistryAddKey(hive_r, "", nullptr);
    TextLines lines;
    // A UTF-8 byte order mark would otherwise be taken as part of the header line.
    if (text.substr(0, 3) == "\xef\xbb\xbf") text.remove_prefix(3);
    SplitLines(text, &lines);
    ReadState state = {&lines, 0, nullptr};
    std::string_view header = lines.lines.empty() ? "" : TrimBlanks(lines.lines[0]);
    if (header != "REGEDIT4" && header != "Windows Registry Editor Version 5.00")
        state.problem = "missing REGEDIT4 header";
    RegistryKeyRecord *key = nullptr;
    for (state.index = state.problem ? 0 : 1; !state.problem && state.index < lines.lines.size();
         state.index++) {
        std::string_view line = TrimBlanks(lines.lines[state.index]);
        if (line.empty() || line[0] == ';') continue;
        if (line[0] == '[') {
            ReadSectionLine(&state, line, hive_r, &key);
        } else if (line[0] == '"' || line[0] == '@') {
            // Null until the first section line; from then on values go to the key named last.
            if (!key)
                state.problem = "value before the first key";
            else
                ReadValueLine(&state, line, key);
        } else {
            state.problem = "unrecognised line";
        }
        // Leaves before index moves on, so the number reported is that of the failing line.
        if (state.problem) break;
    }
    if (!state.problem) return 1;
    *line_r = state.index + 1;
    CopyTextCut(problem, problemSize, state.problem);
    // Removes even the root entry, so the hive must not be used after a failure.
    hive_r->clear();
    return 0;
}

// ---- writing ----

static void AppendQuoted(std::string *out, std::string_view text) {
    out->push_back('"');
    for (char c : text) {
        if (c == '\\' || c == '"') out->push_back('\\');
        out->push_back(c);
    }
    out->push_back('"');
}

// A string value is written as quoted text only when that reads back as the same bytes.
static int IsPlainString(const RegistryValueRecord &value) {
    // The closing quote stands for the final NUL. Text stored without one, such as the bytes 61 62
    // 63, is written as hex(1):61,62,63 instead.
    if (value.type != kRegSz || value.data.empty() || value.data.back() != '\0') return 0;
    for (size_t i = 0; i + 1 < value.data.size(); i++) {
        char c = value.data[i];
        // An inner NUL or a line break also forces the hex form; the reader works line by line and
        // has no escape for them.
        if (c == '\0' || c == '\r' || c == '\n') return 0;
    }
    return 1;
}

static void AppendValue(std::string *out, const RegistryValueRecord &value) {
    std::string line;
    if (value.name.empty())
        line = "@";
    else
        AppendQuoted(&line, value.name);
    line.push_back('=');
    if (IsPlainString(value)) {
        AppendQuoted(&line, std::string_view(value.data).substr(0, value.data.size() - 1));
    } else if (value.type == kRegDword && value.data.size() == 4) {
        const unsigned char *b = (const unsigned char *)value.data.data();
        char digits[16];
        // The cast on the top byte keeps its shift out of the sign bit of an int.
        FormatTextCut(digits, sizeof digits, "dword:%08x",
                      (unsigned)(b[0] | (b[1] << 8) | (b[2] << 16) | ((uint32_t)b[3] << 24)));
        line += digits;
    } else {
        char prefix[24];
        if (value.type == kRegBinary)
            CopyTextCut(prefix, sizeof prefix, "hex:");
        else
            FormatTextCut(prefix, sizeof prefix, "hex(%x):", (unsigned)value.type);
        line += prefix;
        for (size_t i = 0; i < value.data.size(); i++) {
            // Room for two digits, the comma and the NUL.
            char piece[4];
            int last = i + 1 == value.data.size();
            FormatTextCut(piece, sizeof piece, last ? "%02x" : "%02x,",
                          (unsigned)(unsigned char)value.data[i]);
            // A piece is added only while the line has at most 73 characters. A long value name
            // can fill the first line by itself; then the backslash follows the prefix directly,
            // which ReadHexBytes accepts.
            if (line.size() + 3 > hexLineWidth) {
                *out += line;
                *out += "\\\n";
                // The indent is dropped again when the reader trims the line.
                line = "  ";
            }
            line += piece;
        }
    }
    *out += line;
    out->push_back('\n');
}

std::string FormatRegistryText(const RegistryHive &hive) {
    std::string out = "REGEDIT4\n";
    // Map order puts a key before its subkeys and does not depend on the order in which keys were
    // created.
    for (const auto &entry : hive) {
        const RegistryKeyRecord &key = entry.second;
        // The root is left out when it has no values, since the parser adds it anyway. Other keys
        // are written even when empty, or they would be lost on the next read.
        if (key.path.empty() && key.values.empty()) continue;
        out += "\n[";
        out += rootName;
        if (!key.path.empty()) {
            out.push_back('\\');
            out += key.path;
        }
        out += "]\n";
        for (const RegistryValueRecord &value : key.values) AppendValue(&out, value);
    }
    out.push_back('\n');
    return out;
}
