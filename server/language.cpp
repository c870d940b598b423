/*
 * Finds the language resource files in the program's directory and fetches numbered texts from
 * them. LoadLanguageLibraries fills loadedLibraries at program start; LoadMessageText takes its
 * module from that table or, for orvcdl and orvcst, loads the file for the one call. A failed
 * lookup still leaves a readable text in the buffer, so a caller can print it without testing the
 * result.
 */
#include "server/language.h"

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/resources.h"
#include "platform/system.h"
#include "platform/text.h"

namespace {

struct LanguageLibraryEntry {
    uint32_t selector;
    const char *baseName;
};

// The order in which they are loaded.
const LanguageLibraryEntry libraryNames[] = {
    {kLibraryCdl, "orvcdl"},
    {kLibraryCst, "orvcst"},
    {kLibraryImap, "orvimap"},
};

// Indexed by selector; written while the program starts, read-only afterwards.
ModuleHandle loadedLibraries[4];

const char *LanguageCode() {
    switch (PrimaryLanguage(SystemDefaultLanguage())) {
    case kLangGerman: return "gr";
    case kLangFrench: return "fr";
    case kLangJapanese: return "jp";
    case kLangKorean: return "ks";
    default: return "en";
    }
}

const char *BaseNameOf(uint32_t selector) {
    for (const LanguageLibraryEntry &entry : libraryNames)
        if (entry.selector == selector) return entry.baseName;
    return nullptr;
}

// The library file for the system's language; the English one when that
// language was not built, so that a server on any locale still starts.
void LibraryPath(const char *baseName, char *out, size_t size) {
    char directory[kMaxPath];
    ProgramDirectory(directory, sizeof directory);
    FormatTextCut(out, size, "%s/%s%s.LRC", directory, baseName, LanguageCode());
    // On a German system orvcdlgr.LRC is tried before orvcdlen.LRC. The English path is not
    // tested, so when both are absent it is the one a failed load reports.
    if (!PathExists(out)) FormatTextCut(out, size, "%s/%sen.LRC", directory, baseName);
}

}  // namespace

int LoadLanguageLibraries(char *failedPath, size_t size, uint32_t *failedSelector_r) {
    for (const LanguageLibraryEntry &entry : libraryNames) {
        // Libraries loaded before a failure stay in the table, so a repeated call resumes with
        // those still absent.
        if (loadedLibraries[entry.selector]) continue;
        char path[kMaxPath];
        LibraryPath(entry.baseName, path, sizeof path);
        ModuleHandle module = ModuleLoad(path);
        if (!module) {
            if (failedPath) CopyTextCut(failedPath, size, path);
            if (failedSelector_r) *failedSelector_r = entry.selector;
            return 0;
        }
        loadedLibraries[entry.selector] = module;
    }
    return 1;
}

void ReleaseLanguageLibraries() {
    for (ModuleHandle &module : loadedLibraries) {
        if (module) ModuleRelease(module);
        // Cleared so that a second release does nothing and a later load fills the slot again.
        module = nullptr;
    }
}

ModuleHandle LanguageLibrary(uint32_t selector) {
    return selector < 4 ? loadedLibraries[selector] : nullptr;
}

// The buffer's size is not passed, so the caller must provide the full kMessageTextSize bytes.
int LoadMessageText(uint32_t selector, uint32_t number, char *buffer) {
    ModuleHandle module = LanguageLibrary(selector);
    ModuleHandle loadedForCall = nullptr;
    if (!module) {
        const char *baseName = BaseNameOf(selector);
        if (selector == kLibraryImap || !baseName) {
            CopyTextCut(buffer, kMessageTextSize, "DEBUG - App Dll not loaded");
            return 0;
        }
        char path[kMaxPath];
        LibraryPath(baseName, path, sizeof path);
        // Kept out of loadedLibraries, so the table is not written while other threads may read
        // it; the module is released below, after the text has been copied.
        loadedForCall = ModuleLoad(path);
        if (!loadedForCall) {
            FormatTextCut(buffer, kMessageTextSize, "DEBUG - Unable to load DLL %s", path);
            return 0;
        }
        module = loadedForCall;
    }
    int found = ResourceLoadString(module, number, buffer, kMessageTextSize) > 0;
    if (!found) FormatTextCut(buffer, kMessageTextSize, "DEBUG - Unable to load string %u", number);
    if (loadedForCall) ModuleRelease(loadedForCall);
    return found;
}
