// The installer's process-wide values and the steps that share them.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/modules.h"
#include "platform/windows.h"

enum : int { kModeInitial = 1, kModeUpdate = 2, kModeRemove = 3 };

// Sizes of the installer's texts, NUL included.
constexpr size_t kSetupPathSize = 256;
constexpr size_t kSetupHostNameSize = 255;  // 254 characters
constexpr size_t kSetupAddressListSize = 256;
constexpr size_t kSetupTextSize = 2048;

// A service whose earlier state matters to an update.
struct RunningFlag {
    const char *serviceName;
    int wasRunning;
};

struct SetupState {
    int installMode;
    char defaultOption[2];  // "1", or "2" when an installation exists
    int userDatabaseChoice;  // 0 the system's user database, 1 the suite's own
    int newNt;
    char topDirectory[kSetupPathSize];       // without trailing backslash
    char topDirectorySlash[kSetupPathSize];  // with it
    char usersDirectory[kSetupPathSize];
    char hostName[kSetupHostNameSize];
    char addressList[kSetupAddressListSize];  // addresses separated by single blanks
    char sourceDirectory[kSetupPathSize];     // with a trailing backslash
    char sourceSymbol[kSetupPathSize];        // STF_SRCDIR
    char libraryPath[kSetupPathSize];
    ModuleHandle library;
    uint32_t languageId;
    const char *languageCode;
    int failedOnce;
    int outcome;  // the exit status so far: kSetupFailedStatus once a step could not be done
};

extern SetupState setup;
extern RunningFlag runningFlags[8];

// The running flag of a service, 0 when it has none.
int WasRunning(const char *serviceName);

// ---- texts and messages (setup_texts.cpp)

// Loads text number id of the dialog library into out; returns its length.
size_t LoadSetupText(uint32_t id, char *out, size_t size);
// Shows text textId (formatted with the texts inserts, "%1!s!" style) in a box
// with caption captionId. Returns the button chosen.
int ShowSetupMessage(WindowHandle owner, uint32_t textId, uint32_t captionId, uint32_t style,
                     const char *insert1 = nullptr, const char *insert2 = nullptr);
// Overwrites a buffer that held a password, in a way the compiler keeps.
void WipeText(char *buffer, size_t size);
// Message box styles the installer uses.
constexpr uint32_t kBoxError = 0x10;

// ---- toolkit calls (toolkit_calls.cpp)

enum : int { kEventNone = 0, kEventContinue, kEventBack, kEventExit, kEventCancel };
// Shows toolkit dialog dialogId with its procedure (and help dialog 900 when
// withHelp), dispatches what is queued and returns the event it set; a failing
// toolkit call ends in the setup-failed handling.
int RunToolkitDialog(uint32_t dialogId, const char *procedure, int withHelp);
// Shows a billboard-like notice that stays while the installer works.
void ShowNotice(uint32_t dialogId);
// Removes the top count toolkit dialogs (-1 all).
void KillDialogs(int count);
// Sets a symbol; a failure ends in the setup-failed handling.
void SetSymbol(const char *name, const char *value);
void AddListSymbolItem(const char *name, const char *item);
// Reads a symbol into out (size bytes); a value that fills it is a failure.
void GetSymbol(const char *name, char *out, size_t size);
// How the program ends: its exit status.
enum : int {
    kSetupSucceeded = 0,
    kSetupFailedStatus = 1,        // a step failed (dialog 400 was shown)
    kSetupAborted = 2,             // the person chose Exit or declined to go on
    kSetupScriptNotFollowed = 3,   // else fine, but the answer script did not fit the run
};
// Dialog 400, then shutdown; the program ends with kSetupFailedStatus.
[[noreturn]] void SetupFailed();
// Shuts the toolkit down, releases the dialog library and ends with status
// (kSetupScriptNotFollowed instead of success when the script did not fit;
// its unused sections are reported).
[[noreturn]] void EndSetup(int status);

// ---- dialog chain (dialog_chain.cpp)

// Runs the welcome and option dialogs; fills installMode, the host name and
// the top directory.
void RunDialogChain();
// The quit confirmation: returns to the caller on Continue or Cancel, ends the program on Exit.
void ConfirmQuit();
// The installer's own edit-field dialog (300 or 7801) with text_io as the
// initial text and limit characters at most. Returns the button: 402 Back,
// 403 Continue, 424 Exit, 2 Escape.
int RunEditFieldDialog(uint32_t dialogId, char *text_io, size_t size, int limit);
// 1 when path is an acceptable destination: not empty, a valid directory
// name, not the source directory.
int IsAcceptableDestination(const char *path, const char *sourceSymbol);

// ---- main script (main_script.cpp)
void RunMainScript();

// ---- configuration (defaults.cpp, configuration.cpp, first_users.cpp, program_items.cpp, removal.cpp)

// Reads the fully qualified host name from the TCP/IP keys; returns its length, 0 when none.
size_t ReadTcpipHostName(char *out, size_t size);
// Reads the machine's addresses from the TCP/IP keys, separated by blanks; returns the length.
size_t ReadTcpipAddresses(char *out, size_t size);
void DetermineDefaults(char *topDirectory_r, char *usersDirectory_r, char *hostName_r);
// Returns 1 to go on, 0 when the person declined the conversion.
int CheckUpgrade();
// Moves the old users and aliases into the store; returns the number moved.
int ConvertUserDatabase(WindowHandle owner);
// Returns 1.
int WriteConfiguration(const char *topDirectory, const char *usersDirectory, const char *hostName,
                       int initial);
// Returns 1.
int AddFirstUsers(WindowHandle owner, const char *hostName);
// 1 when the user ID may be given to a new user; else 0 with the number of the text that says why.
int CheckUserId(const char *userId, uint32_t *textId_r);
void CreateProgramItems();
// Returns 1 when a line naming the host is in the file afterwards.
int UpdateHostsFile(const char *hostName, const char *addressList);
void RemoveConfiguration();

// Creates every missing directory of path (Windows or native). Returns 1 when it exists afterwards.
int CreateDirectoryPath(const char *path);
// The old ini file: "orvex.ini" of the current directory when there is one, else the bare name.
void OldIniFile(char *out, size_t size);
