// orvexctl reg: read and change the registry hive of the machine root.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/errors.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "tools/orvexctl/orvexctl.h"

struct RegistryTypeName {
    const char *name;
    uint32_t type;
};

// RunRegistrySet looks up its TYPE argument here without regard to case; a type added here also
// needs its data encoded there, or it is parsed as hex bytes.
static const RegistryTypeName registryTypeNames[] = {
    {"REG_SZ", kRegSz},         {"REG_EXPAND_SZ", kRegExpandSz}, {"REG_DWORD", kRegDword},
    {"REG_MULTI_SZ", kRegMultiSz}, {"REG_BINARY", kRegBinary},
};

// Why the last registry call failed, in words.
static std::string RegistryFailure() {
    // The code belongs to the latest failing call, so callers build this text before
    // RegistryCloseKey, which could replace it.
    uint32_t code = GetLastErrorCode();
    char text[400];
    switch (code) {
    case kErrorFileNotFound: return "not found";
    case kErrorKeyHasChildren: return "the key has subkeys";
    case kErrorKeyDeleted: return "the key was deleted";
    case kErrorInvalidParameter: return "invalid name or data";
    case kErrorFilenameExcedRange: return "the key path is too long";
    case kErrorAccessDenied: return "access denied";
    case kErrorRegistryCorrupt:
        if (RegistryLastProblem(text, sizeof text)) return std::string("damaged hive: ") + text;
        return "damaged hive";
    default: FormatTextCut(text, sizeof text, "error %u", (unsigned)code); return text;
    }
}

// The key path below HKEY_LOCAL_MACHINE that the argument names, or null.
static const char *KeyPathOfArgument(const char *argument) {
    static const char *const roots[] = {"HKEY_LOCAL_MACHINE", "HKLM"};
    // "HKLM\Software" gives "Software", and "HKLM" alone gives the empty rest, a pointer to the
    // argument's terminator. "HKLMX" begins with a root but has no backslash after it, so it ends
    // as null. The result points into argument and lives only as long as it.
    std::string_view text(argument);
    for (const char *root : roots) {
        size_t length = strlen(root);
        if (!StartsWithNoCase(text, root)) continue;
        if (text.size() == length) return argument + length;
        if (text[length] == '\\') return argument + length + 1;
    }
    return nullptr;
}

// Lets the default value of a key be written as "(default)" in any letter case; other names pass
// through unchanged.
static const char *ValueNameOfArgument(const char *argument) {
    return EqualNoCase(argument, "(default)") ? "" : argument;
}

static int ParseDword(const char *text, uint32_t *value_r) {
    // strtoull would skip a leading space and accept a sign, turning "-1" into a huge number, so
    // these are refused beforehand.
    if (!text[0] || text[0] == '-' || text[0] == '+' || text[0] == ' ') return 0;
    // Only an 0x prefix changes the base, so "010" is ten and not an octal eight.
    int base = 10;
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text += 2;
        // The same test is needed again behind the prefix: it refuses a bare "0x" and forms such
        // as "0x-5".
        if (!text[0] || text[0] == '-' || text[0] == '+' || text[0] == ' ') return 0;
    }
    char *end = nullptr;
    unsigned long long value = strtoull(text, &end, base);
    // A character left over, as in "12a", makes *end nonzero. A number too big even for strtoull
    // comes back as its largest value, which the range test refuses too.
    if (*end || value > 0xffffffffULL) return 0;
    *value_r = (uint32_t)value;
    return 1;
}

static int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Hex bytes as "01,ab,ff" or "01abff" (or both, over several arguments).
static int ParseBinary(int argc, char **argv, std::string *data_r) {
    // Each argument is split on its own, so a byte cannot begin in one argument and end in the
    // next. After a failure data_r may hold the bytes read so far, and the caller must not use
    // them.
    for (int a = 0; a < argc; a++) {
        std::string_view text(argv[a]);
        size_t i = 0;
        while (i < text.size()) {
            if (text[i] == ',' || text[i] == ' ') {
                i++;
                continue;
            }
            size_t end = i;
            while (end < text.size() && text[end] != ',' && text[end] != ' ') end++;
            std::string_view token = text.substr(i, end - i);
            // A single digit stands for a whole byte, so "7" is 07. A longer token of odd length,
            // such as "abc", is refused because its digits do not pair up.
            if (token.size() != 1 && token.size() % 2 != 0) return 0;
            for (size_t j = 0; j < token.size(); j += 2) {
                int high = HexValue(token[j]);
                // A one-digit token has no second character to read; low is set to 0 only to pass
                // the test below.
                int low = token.size() == 1 ? 0 : HexValue(token[j + 1]);
                if (high < 0 || low < 0) return 0;
                // For "1f" high is 1 and low is 15, giving 1 * 16 + 15 = 31.
                data_r->push_back(token.size() == 1 ? (char)high : (char)(high * 16 + low));
            }
            i = end;
        }
    }
    return 1;
}

static void PrintValue(uint32_t type, const std::string &data) {
    if (type == kRegSz || type == kRegExpandSz) {
        // Printing ends at the first null, so the stored terminator does not reach the output;
        // data without a null is printed whole.
        size_t end = data.find('\0');
        fwrite(data.data(), 1, end == std::string::npos ? data.size() : end, stdout);
        fputc('\n', stdout);
    } else if (type == kRegDword && data.size() == 4) {
        const unsigned char *b = (const unsigned char *)data.data();
        // The bytes are stored lowest first: 2c 01 00 00 is 44 + 1 * 256 = 300. The top byte is
        // widened to unsigned before the shift, since 0x80 or more shifted by 24 does not fit a
        // signed int. A REG_DWORD that is not four bytes long is printed as hex by the last branch
        // instead.
        printf("%u\n", (unsigned)(b[0] | (b[1] << 8) | (b[2] << 16) | ((uint32_t)b[3] << 24)));
    } else if (type == kRegMultiSz) {
        size_t start = 0;
        while (start < data.size()) {
            size_t end = data.find('\0', start);
            if (end == std::string::npos) end = data.size();
            // An empty string marks the end of the list, so "a", null, "b", null, null prints two
            // lines.
            if (end == start) break;
            fwrite(data.data() + start, 1, end - start, stdout);
            fputc('\n', stdout);
            start = end + 1;
        }
    } else {
        for (size_t i = 0; i < data.size(); i++)
            printf(i ? ",%02x" : "%02x", (unsigned)(unsigned char)data[i]);
        fputc('\n', stdout);
    }
}

static int RunRegistryGet(const char *keyArgument, const char *path, const char *name) {
    RegistryKey key;
    if (!RegistryOpenKey(path, &key))
        return ReportToolError("cannot open %s: %s", keyArgument, RegistryFailure().c_str());
    std::string data;
    uint32_t type = 0;
    int ok = 0;
    // Another program may change the value between asking its size and reading it.
    for (int attempt = 0; attempt < 5 && !ok; attempt++) {
        uint32_t size = 0;
        // Without a buffer the call only gives the size. When even that fails, for instance
        // because the value does not exist, trying again is pointless.
        if (!RegistryQueryValue(key, name, &type, nullptr, &size)) break;
        data.resize(size);
        ok = RegistryQueryValue(key, name, &type, data.empty() ? nullptr : &data[0], &size);
        // size now holds the length really read, which may be less than was asked for if the value
        // shrank in between. Only kErrorMoreData, meaning that it grew, leads to another attempt.
        if (ok) data.resize(size);
        else if (GetLastErrorCode() != kErrorMoreData) break;
    }
    if (!ok) {
        std::string failure = RegistryFailure();
        RegistryCloseKey(key);
        return ReportToolError("cannot read %s value \"%s\": %s", keyArgument, name,
                               failure.c_str());
    }
    RegistryCloseKey(key);
    PrintValue(type, data);
    return 0;
}

static int RunRegistrySet(const char *keyArgument, const char *path, const char *name,
                          const char *typeName, int argc, char **argv) {
    uint32_t type = kRegNone;
    int known = 0;
    for (const RegistryTypeName &entry : registryTypeNames)
        if (EqualNoCase(typeName, entry.name)) {
            type = entry.type;
            known = 1;
        }
    if (!known)
        return ReportToolError("unknown type \"%s\" (REG_SZ, REG_EXPAND_SZ, REG_DWORD, "
                               "REG_MULTI_SZ or REG_BINARY)", typeName);
    // The data is built and checked completely before RegistryCreateKey, so a bad DATA argument
    // does not leave a new, empty key behind.
    std::string data;
    if (type == kRegSz || type == kRegExpandSz || type == kRegDword) {
        if (argc != 1) return ReportToolError("%s takes exactly one DATA argument", typeName);
        if (type == kRegDword) {
            uint32_t number;
            if (!ParseDword(argv[0], &number))
                return ReportToolError("\"%s\" is not a number (decimal or 0x-hex, 32 bits)",
                                       argv[0]);
            // Lowest byte first, the order PrintValue reads: 300 is 0x12c and is stored as 2c 01
            // 00 00.
            for (int i = 0; i < 4; i++) data.push_back((char)((number >> (8 * i)) & 0xff));
        } else {
            data = argv[0];
            // The terminator is part of the stored data, so "abc" takes four bytes.
            data.push_back('\0');
        }
    } else if (type == kRegMultiSz) {
        for (int i = 0; i < argc; i++) {
            // An empty string would read as the end of the list and hide the strings after it.
            if (!argv[i][0])
                return ReportToolError("REG_MULTI_SZ strings cannot be empty");
            data += argv[i];
            data.push_back('\0');
        }
        // The extra null closes the list: "a" and "b" make five bytes, and no DATA at all makes a
        // single null.
        data.push_back('\0');
    } else if (!ParseBinary(argc, argv, &data)) {
        return ReportToolError("REG_BINARY data must be hex bytes such as 01,ab,ff or 01abff");
    }
    if (data.size() > kMaxValueData)
        return ReportToolError("the data is longer than %zu bytes", kMaxValueData);
    RegistryKey key;
    if (!RegistryCreateKey(path, &key, nullptr))
        return ReportToolError("cannot create %s: %s", keyArgument, RegistryFailure().c_str());
    int ok = RegistrySetValue(key, name, type, data.data(), (uint32_t)data.size());
    // Taken before the key is closed, while the error code is still that of RegistrySetValue.
    std::string failure = ok ? "" : RegistryFailure();
    RegistryCloseKey(key);
    if (!ok)
        return ReportToolError("cannot set %s value \"%s\": %s", keyArgument, name,
                               failure.c_str());
    return 0;
}

static int RunRegistryDelete(const char *keyArgument, const char *path, const char *name) {
    // A null name means that no VALUE was given, and the key itself is deleted. A key that still
    // has subkeys is reported as such.
    if (!name) {
        if (!RegistryDeleteKey(path))
            return ReportToolError("cannot delete %s: %s", keyArgument, RegistryFailure().c_str());
        return 0;
    }
    RegistryKey key;
    if (!RegistryOpenKey(path, &key))
        return ReportToolError("cannot open %s: %s", keyArgument, RegistryFailure().c_str());
    int ok = RegistryDeleteValue(key, name);
    std::string failure = ok ? "" : RegistryFailure();
    RegistryCloseKey(key);
    if (!ok)
        return ReportToolError("cannot delete %s value \"%s\": %s", keyArgument, name,
                               failure.c_str());
    return 0;
}

int RunRegistryVerb(int argc, char **argv) {
    if (argc < 1)
        return ReportToolError("reg needs get, set, delete or export");
    const char *action = argv[0];
    if (strcmp(action, "export") == 0) {
        if (argc != 1) return ReportToolError("usage: reg export");
        std::string text;
        if (!RegistryExport(&text))
            return ReportToolError("cannot export the registry: %s", RegistryFailure().c_str());
        fwrite(text.data(), 1, text.size(), stdout);
        return 0;
    }
    // The action is checked before KEY, so a mistyped action is reported as that and not as a
    // missing argument.
    if (strcmp(action, "get") != 0 && strcmp(action, "set") != 0 && strcmp(action, "delete") != 0)
        return ReportToolError("unknown reg action \"%s\" (get, set, delete or export)", action);
    if (argc < 2) return ReportToolError("reg %s needs a KEY", action);
    const char *path = KeyPathOfArgument(argv[1]);
    if (!path)
        return ReportToolError("KEY \"%s\" must begin with HKLM\\ or HKEY_LOCAL_MACHINE\\",
                               argv[1]);
    if (strcmp(action, "get") == 0) {
        if (argc != 3) return ReportToolError("usage: reg get KEY VALUE");
        return RunRegistryGet(argv[1], path, ValueNameOfArgument(argv[2]));
    }
    if (strcmp(action, "set") == 0) {
        // DATA may be left out here: argc 4 passes on zero data arguments, which REG_MULTI_SZ and
        // REG_BINARY take as an empty list or empty data, while the other types insist on one.
        if (argc < 4) return ReportToolError("usage: reg set KEY VALUE TYPE DATA...");
        return RunRegistrySet(argv[1], path, ValueNameOfArgument(argv[2]), argv[3], argc - 4,
                              argv + 4);
    }
    if (argc > 3) return ReportToolError("usage: reg delete KEY [VALUE]");
    return RunRegistryDelete(argv[1], path, argc == 3 ? ValueNameOfArgument(argv[2]) : nullptr);
}
