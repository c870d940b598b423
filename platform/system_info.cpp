/*
 * Reports facts about the machine: its language from the locale environment, a fixed NT version,
 * and its names from gethostname. ComputerName is built on HostName, while the other functions
 * stand alone. No result is cached, so a language or name is read afresh on each call.
 */
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string_view>

#include "platform/system.h"
#include "platform/text.h"

// The NT language id with the primary sub-language (the country default).
static uint32_t LanguageId(uint32_t primary) { return (1u << 10) | primary; }

uint32_t SystemDefaultLanguage() {
    // The first of these that is set decides, as the C library's message locale does.
    const char *locale = nullptr;
    for (const char *name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        // An empty variable counts as unset, so the search goes on to the next name.
        const char *value = getenv(name);
        if (value && *value) {
            locale = value;
            break;
        }
    }
    if (!locale) return LanguageId(kLangEnglish);
    std::string_view text(locale);
    // "de_DE.UTF-8" is cut to "de" and gives 0x407; a value with no separator, such as "C", is
    // kept whole and ends up as English.
    size_t end = text.find_first_of("_.@");
    std::string_view language = text.substr(0, end);
    struct LanguageName {
        const char *name;
        uint32_t primary;
    };
    static const LanguageName languages[] = {
        {"de", kLangGerman},
        {"fr", kLangFrench},
        {"ja", kLangJapanese},
        {"ko", kLangKorean},
    };
    for (const LanguageName &entry : languages)
        if (EqualNoCase(language, entry.name)) return LanguageId(entry.primary);
    return LanguageId(kLangEnglish);
}

void GetOsVersion(OsVersion *version_r) {
    version_r->major = 4;
    version_r->minor = 0;
    version_r->build = 1381;
    version_r->platformId = 2;
    CopyTextCut(version_r->servicePack, sizeof version_r->servicePack, "");
}

size_t HostName(char *out, size_t size) {
    char name[HOST_NAME_MAX + 1];
    if (gethostname(name, sizeof name) != 0) return CopyTextCut(out, size, "");
    // gethostname may leave a cut name without its NUL.
    name[sizeof name - 1] = '\0';
    return CopyTextCut(out, size, name);
}

// NetBIOS names hold at most 15 characters.
constexpr size_t kComputerNameLength = 15;

size_t ComputerName(char *out, size_t size) {
    char name[HOST_NAME_MAX + 1];
    if (HostName(name, sizeof name) == 0) return CopyTextCut(out, size, "");
    std::string_view label(name);
    label = label.substr(0, label.find('.'));
    // This cut must come before the copy, as upper holds 15 characters and a NUL:
    // "build-server-west2.example.org" ends as "BUILD-SERVER-WE".
    if (label.size() > kComputerNameLength) label = label.substr(0, kComputerNameLength);
    char upper[kComputerNameLength + 1];
    size_t n = 0;
    for (char c : label) upper[n++] = (c >= 'a' && c <= 'z') ? (char)(c - 'a' + 'A') : c;
    upper[n] = '\0';
    return CopyTextCut(out, size, upper);
}
