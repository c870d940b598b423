// suitesetup: installs, updates or removes the suite.
#include <cstring>
#include <string>

#include "platform/message_format.h"
#include "platform/paths.h"
#include "platform/system.h"
#include "platform/tcpip_registry.h"
#include "platform/text.h"
#include "platform/windows.h"
#include "setup/setup_state.h"
#include "setupkit/copy_list.h"
#include "setupkit/setup_answers.h"
#include "setupkit/setup_frame.h"
#include "setupkit/symbol_table.h"

// The dialog library's language code from the system default language.
static const char *LanguageCode(uint32_t primary) {
    // The code becomes part of the dialog library's file name, so each one returned here needs a
    // library of that name beside the program. Other languages get the English one.
    switch (primary) {
        case kLangGerman: return "gr";
        case kLangFrench: return "fr";
        case kLangJapanese: return "jp";
        case kLangKorean: return "ks";
        default: return "en";
    }
}

// Names the section of the information file that holds the language's own files. PrepareCopyList
// ends in SetupFailed when the section is not there.
static const char *LanguageSection(uint32_t primary) {
    switch (primary) {
        case kLangGerman: return "GRRES";
        case kLangFrench: return "FRRES";
        case kLangJapanese: return "JPRES";
        case kLangKorean: return "KNRES";
        default: return "ENRES";
    }
}

// The dialog library lies beside the program: "setupui", the language code, ".LRC".
static void DialogLibraryPath(char *out, size_t size) {
    char program[kSetupPathSize];
    ProgramFileName(program, sizeof program);
    char *slash = strrchr(program, '/');
    // A backslash is looked for only when the path has no forward slash at all.
    if (!slash) slash = strrchr(program, '\\');
    if (!slash) {
        FormatTextCut(out, size, "setupui%s.LRC", setup.languageCode);
        return;
    }
    *slash = '\0';
    // With language code "en", a program at "/opt/kit/suitesetup" gives "/opt/kit/setupuien.LRC".
    FormatTextCut(out, size, "%s/setupui%s.LRC", program, setup.languageCode);
}

// The order matters: the message texts and dialogs come from the library, so it is loaded before
// anything is shown, and the frame must stand before the toolkit calls that take its handle.
static void Startup(const char *commandLine) {
    setup.languageId = SystemDefaultLanguage();
    uint32_t primary = PrimaryLanguage(setup.languageId);
    setup.languageCode = LanguageCode(primary);
    DialogLibraryPath(setup.libraryPath, sizeof setup.libraryPath);
    setup.library = ModuleLoad(setup.libraryPath);
    if (!setup.library) {
        // The text is written out here because the numbered texts are in the library that has just
        // failed to load.
        MessageBoxShow(0, "DEBUG- Failed to Load DLL", setup.libraryPath, kBoxError);
        exit(kSetupFailedStatus);
    }

    OsVersion version;
    GetOsVersion(&version);
    // An unknown version is reported and then taken as 3.50 on platform 2, so setup goes on and
    // newNt becomes 0.
    if (version.major == 0) {
        ShowSetupMessage(0, 10230, 11361, kBoxError);
        version.major = 3;
        version.minor = 50;
        version.platformId = 2;
    }
    if (version.platformId != 2) {
        ShowSetupMessage(0, 10232, 11361, kBoxError);
        // The frame and the toolkit are not started yet, so the library is released here directly
        // instead of through EndSetup.
        ModuleRelease(setup.library);
        exit(kSetupFailedStatus);
    }
    // 3.50 gives 0, while 3.51 and 4.0 give 1; PrepareCopyList picks section F35 or F351 by it.
    setup.newNt = version.major > 3 || version.minor > 50;

    int frame = InitializeFrame(commandLine);
    if (frame <= 0) EndSetup(kSetupFailedStatus);
    if (!FInitializeInstall(HinstFrame(), HwndFrame())) SetupFailed();
    char source[kSetupPathSize];
    GetSymbol("STF_SRCDIR", source, sizeof source);
    CopyTextCut(setup.sourceDirectory, sizeof setup.sourceDirectory, source);

    if (!FSetBitmap(setup.libraryPath, 1)) SetupFailed();
    char format[kSetupTextSize], title[kSetupTextSize];
    LoadSetupText(11362, format, sizeof format);
    MessageInsert inserts[2] = {InsertNumber(version.major), InsertNumber(version.minor)};
    if (FormatMessageText(format, inserts, 2, title, sizeof title))
        WindowSetText(HwndFrame(), title);

    CopyTextCut(setup.defaultOption, sizeof setup.defaultOption, "1");
    setup.userDatabaseChoice = 1;
    // The TCP/IP keys follow the machine, as the system keeps them.
    RefreshTcpipRegistry();
    DetermineDefaults(setup.topDirectory, setup.usersDirectory, setup.hostName);

    char inf[kSetupPathSize + 16];
    // No separator is put in, since sourceDirectory ends with its own backslash: "A:\" gives
    // "A:\ntorvsvc.inf".
    FormatTextCut(inf, sizeof inf, "%sntorvsvc.inf", setup.sourceDirectory);
    if (!FOpenInf(inf, 1, 0)) SetupFailed();
    FormatTextCut(setup.topDirectorySlash, sizeof setup.topDirectorySlash, "%s\\",
                  setup.topDirectory);
    GetSymbol("STF_SRCDIR", setup.sourceSymbol, sizeof setup.sourceSymbol);
}

// The files of the chosen installation, and what is shown while they are copied.
static void PrepareCopyList() {
    SetupCursor cursor = HShowWaitCursor();
    ResetCopyList();
    // Three sections make up an installation: the common files, those of the language, and those
    // of the system version.
    const char *sections[] = {"Files", LanguageSection(PrimaryLanguage(setup.languageId)),
                              setup.newNt ? "F351" : "F35"};
    for (const char *section : sections)
        if (!FAddSectionFilesToCopyList(section, setup.sourceDirectory, setup.topDirectorySlash))
            SetupFailed();
    FRestoreCursor(cursor);
    // The four billboards get the same setting, 5, so none is favoured in its share of the copying
    // time.
    for (uint32_t billboard = 5001; billboard <= 5004; billboard++)
        if (!FAddToBillboardList(setup.libraryPath, billboard, "FModelessDlgProc", 5))
            SetupFailed();
    ProSetPos(180, 130);
}

int main(int argc, char **argv) {
    // The toolkit takes the command line as one text, as it was given.
    std::string commandLine;
    // The program's own name is left out and the arguments are joined by single blanks: "/a" and
    // "/b" give "/a /b".
    for (int i = 1; i < argc; i++) {
        if (i > 1) commandLine += ' ';
        commandLine += argv[i];
    }
    // A named answer script that cannot be used is refused before anything is asked or done.
    if (SetupAnswersFromEnvironment() < 0) return kSetupFailedStatus;
    Startup(commandLine.c_str());
    RunDialogChain();
    // The list is built after the dialogs have run and before the main script starts.
    PrepareCopyList();
    RunMainScript();
    // EndSetup does not return. It gets the outcome gathered by the steps, so a failure that did
    // not stop the run still shows in the exit status.
    EndSetup(setup.outcome);
}
