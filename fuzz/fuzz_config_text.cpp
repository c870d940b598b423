// The readers of configuration text: .reg export files and profile (ini)
// files. The first byte picks the reader.
#include <stdio.h>
#include <stdlib.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/profile_text.h"
#include "platform/registry_text.h"

namespace {

void Fail(const char *what) {
    fprintf(stderr, "fuzz_config_text: %s\n", what);
    abort();
}

void Registry(std::string_view text) {
    RegistryHive hive;
    size_t line = 0;
    char problem[256];
    if (!ParseRegistryText(text, &hive, &line, problem, sizeof problem)) return;
    // What was read is written out and read back to the same hive.
    std::string written = FormatRegistryText(hive);
    RegistryHive again;
    if (!ParseRegistryText(written, &again, &line, problem, sizeof problem)) Fail("its own export did not parse");
    if (FormatRegistryText(again) != written) Fail("the export changed on a second round");
}

void Profile(std::string_view text) {
    std::string sections = ProfileListSections(text);
    std::string value;
    size_t start = 0;
    int visited = 0;
    while (start < sections.size() && visited++ < 8) {
        size_t end = sections.find('\0', start);
        std::string section = sections.substr(start, end - start);
        std::string keys = ProfileListKeys(text, section);
        std::string key = keys.substr(0, keys.find('\0'));
        // The lists are NUL-separated, so a name holding a NUL cannot be looked up again.
        if (!key.empty() && text.find('\0') == std::string_view::npos && !ProfileFindValue(text, section, key, &value)) Fail("a listed key was not found");
        start = end + 1;
    }
    int changed = 0;
    std::string edited = ProfileEditText(text, "Fuzz", "Key", "Value", &changed);
    if (!ProfileFindValue(edited, "Fuzz", "Key", &value) || value != "Value") Fail("a written key did not read back");
    std::string removed = ProfileEditText(edited, "Fuzz", "Key", nullptr, &changed);
    if (!changed) Fail("deleting a key that was just written changed nothing");
    ProfileEditText(text, "Fuzz", nullptr, nullptr, &changed);
    // Unchanged text comes back as it was.
    std::string same = ProfileEditText(text, "NoSuchSectionForFuzzing", nullptr, nullptr, &changed);
    if (!changed && same != text) Fail("an edit that changed nothing changed the text");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    std::string_view text((const char *)data + 1, size - 1);
    if (data[0] & 1) Profile(text);
    else Registry(text);
    return 0;
}
