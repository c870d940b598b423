// The first users of a new installation, asked one after the other.
#include <cstring>

#include "platform/dialogs.h"
#include "platform/text.h"
#include "security/orvsec35.h"
#include "setup/setup_state.h"
#include "setupkit/setup_dialogs.h"
#include "setupkit/setup_frame.h"
#include "setupui/ime_guard.h"

// Asks for new users in a loop and adds each to the host's user store. A round is a question
// whether to add a user, followed by separate modal dialogs for the ID, the full name and the
// password; turning one of them down ends the loop. The dialogs share one procedure, which reaches
// its settings and result buffer through a static request pointer set when a dialog opens, so they
// must run one at a time. The form of an ID is checked while its dialog is still open, but whether
// the user exists is checked only after the password has been entered.
constexpr uint32_t kUserField = 1000;

// Returns 1 for a usable ID and leaves textId_r untouched then. On failure textId_r gets the
// number of the message to show: one for an ID under three characters, another for a forbidden
// character or a dot at either end.
int CheckUserId(const char *userId, uint32_t *textId_r) {
    size_t length = strlen(userId);
    if (length < 3) {
        *textId_r = 11372;
        return 0;
    }
    // Besides the characters mail addresses reserve, the ID names the
    // user's mail directory, so path characters and dots at its ends are out too.
    for (size_t i = 0; i < length; i++) {
        // The unsigned value makes bytes above 127 compare as larger than '~', so they are refused
        // along with control characters and the space.
        unsigned char c = (unsigned char)userId[i];
        if (c <= ' ' || c > '~' || strchr(",-=<>!#@\\/:*?\"|", c)) {
            *textId_r = 10919;
            return 0;
        }
    }
    // The length is at least 3 here, so length - 1 is a valid index. "a.b" passes, while ".ab" and
    // "ab." do not.
    if (userId[0] == '.' || userId[length - 1] == '.') {
        *textId_r = 10919;
        return 0;
    }
    return 1;
}

// What one of the user dialogs starts with and gives back.
struct UserDialogRequest {
    WindowHandle owner;
    const char *initialText;  // null: the template's own text
    // Stays null for a dialog without an edit field, as the procedure writes a result only when
    // the field exists.
    char *text_r;
    size_t size;
    int limit;
    int guardIme;
    int checkUserId;
};

static UserDialogRequest *userRequest;

// Centred over the frame's client area, then 10 pixels down.
static void PlaceOverOwner(WindowHandle dialog, WindowHandle owner) {
    int ownerX = 0, ownerY = 0, ownerWidth = 0, ownerHeight = 0, width = 0, height = 0, x, y;
    // Without an owner or its rectangle the dialog stays where the template put it.
    if (!owner || !WindowGetRect(owner, &ownerX, &ownerY, &ownerWidth, &ownerHeight)) return;
    WindowGetClientSize(owner, &ownerWidth, &ownerHeight);
    WindowGetRect(dialog, &x, &y, &width, &height);
    // For an owner at x 100 with a client width of 640 and a dialog 300 wide, x is 100 + 170 =
    // 270. The dialog keeps its own size.
    WindowMove(dialog, ownerX + (ownerWidth - width) / 2, ownerY + (ownerHeight - height) / 2 + 10,
               width, height, 1);
}

static intptr_t UserDialogProcedure(WindowHandle dialog, uint32_t message, uintptr_t wParam,
                                    intptr_t lParam) {
    UserDialogRequest *request = userRequest;
    if (message == kMsgInitDialog) {
        request = userRequest = (UserDialogRequest *)lParam;
        PlaceOverOwner(dialog, request->owner);
        // The presence of the field tells the two kinds of dialog apart: those that ask for text
        // and the plain question handled further down.
        if (DialogGetItem(dialog, kUserField)) {
            WindowHandle field = DialogGetItem(dialog, kUserField);
            if (request->guardIme) {
                KeepImeClosed(field, 0);
                CloseIme(field, 0);
            }
            DialogSendItemMessage(dialog, kUserField, kMsgEditLimitText, (uintptr_t)request->limit, 0);
            DialogSetItemText(dialog, kUserField, request->initialText ? request->initialText : "");
            DialogSendItemMessage(dialog, kUserField, kMsgEditSetSelection, 0, -1);
            WindowSetFocus(field);
            return 0;
        }
        // The first question has no initial text and keeps the template's wording; later rounds
        // put their own sentence here.
        if (request->initialText) DialogSetItemText(dialog, 1015, request->initialText);
        return 1;
    }
    if (message != kMsgCommand) return 0;
    uint32_t id = LowWord(wParam);
    if (id == kUserField && HighWord(wParam) == kEditSetFocus && request->guardIme) {
        CloseIme(DialogGetItem(dialog, kUserField), 0);
        return 1;
    }
    if (id != 1 && id != 2) return 0;
    // Only OK reads and checks the field. Cancel leaves the caller's buffer as it was.
    if (id == 1 && DialogGetItem(dialog, kUserField)) {
        char text[kSetupPathSize];
        size_t cut = (size_t)request->limit + 1 < sizeof text ? (size_t)request->limit + 1 : sizeof text;
        DialogGetItemText(dialog, kUserField, text, cut);
        uint32_t textId = 0;
        if (request->checkUserId && !CheckUserId(text, &textId)) {
            ShowSetupMessage(dialog, textId, 11335, kBoxError);
            // Returning without DialogEnd keeps the dialog open, so the ID can be corrected
            // instead of typed again.
            return 1;
        }
        CopyTextCut(request->text_r, request->size, text);
        // The same code reads passwords, so the stack copy is wiped for every kind of field.
        WipeText(text, sizeof text);
    }
    if (request->guardIme) RestoreImeGuard(0);
    // The field is emptied so that no password stays in a window's text.
    if (DialogGetItem(dialog, kUserField)) DialogSetItemText(dialog, kUserField, "");
    DialogEnd(dialog, id);
    return 1;
}

// Runs one user dialog. Returns its button: 1 OK, 2 Cancel.
static int RunUserDialog(const char *name, UserDialogRequest *request) {
    intptr_t button = SetupRunDialog(setup.library, name, request->owner, UserDialogProcedure,
                                     (intptr_t)request);
    if (button < 0) SetupFailed();
    return (int)button;
}

int AddFirstUsers(WindowHandle owner, const char *hostName) {
    HostRecord host;
    LookupHostByName(&host, hostName);
    for (int round = 0;; round++) {
        UserDialogRequest addMore = {owner, round ? "Do you wish to add another user?" : nullptr,
                                     nullptr, 0, 0, 0, 0};
        if (RunUserDialog("DLG_ADDMORE", &addMore) != 2) break;

        char userId[kUserNameSize - 2] = "", fullName[kUserFullNameSize - 2] = "";
        char password[kUserPasswordSize - 2] = "";
        UserDialogRequest idRequest = {owner, "", userId, sizeof userId, 29, 1, 1};
        if (RunUserDialog("DLG_USERID", &idRequest) != 1) break;
        UserDialogRequest nameRequest = {owner, userId, fullName, sizeof fullName, 61, 0, 0};
        if (RunUserDialog("DLG_FULLNAME", &nameRequest) != 1) break;
        UserDialogRequest passwordRequest = {owner, "", password, sizeof password, 29, 1, 0};
        if (RunUserDialog("DLG_PASSWORD", &passwordRequest) != 1) {
            WipeText(password, sizeof password);
            break;
        }
        UserRecord user;
        if (LookupUser(&user, &host, userId)) {
            WipeText(password, sizeof password);
            ShowSetupMessage(owner, 11164, 11436, 0, userId);
            continue;
        }
        memset(&user, 0, sizeof user);
        CopyTextCut(user.userName, sizeof user.userName, userId);
        CopyTextCut(user.password, sizeof user.password, password);
        CopyTextCut(user.fullName, sizeof user.fullName, fullName);
        user.flags = kUserMadeBySetup;
        WipeText(password, sizeof password);
        if (!AddUser(&user, &host)) {
            DoMsgBox("The user could not be added to the user database.", "Install Failed", kBoxError);
            setup.outcome = kSetupFailedStatus;
        }
    }
    return 1;
}
