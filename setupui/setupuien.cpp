// English build of the setup dialog library: every dialog template of the
// installer, its texts, the frame bitmaps and the icon. The dialog
// procedures are compiled into the same library (dialog_*.cpp).
#include "platform/dialogs.h"
#include "platform/resource_table.h"
#include "platform/system.h"
#include "setupui/images.h"

namespace {

constexpr uint32_t kNoId = 0xFFFF;  // labels that no code looks up

// Dialogs the toolkit runs are children of its frame; the installer's own are pop-ups.
constexpr uint32_t kToolkitDialog = kStyleChild | kStyleCaption | kStyleSystemMenu | kDialogModalFrame | kStyleVisible;
constexpr uint32_t kInstallerDialog = kStylePopup | kStyleCaption | kStyleSystemMenu | kDialogModalFrame | kStyleVisible;
// Neither caption nor frame, which is why the billboard dialogs below pass a null caption.
constexpr uint32_t kBillboard = kStyleChild | kStyleVisible;

// The group style on a text ends the group before it, so a text that follows radio buttons or
// check boxes closes their group.
constexpr uint32_t kText = kStyleChild | kStyleVisible | kStaticLeft | kStyleGroup;
constexpr uint32_t kCentredText = kStyleChild | kStyleVisible | kStaticCenter | kStyleGroup;
constexpr uint32_t kIcon = kStyleChild | kStyleVisible | kStaticIcon;
constexpr uint32_t kPush = kStyleChild | kStyleVisible | kStyleTabStop | kButtonPush;
// The button that Enter presses. A template should hold no more than one; the billboards and the
// conversion dialog hold none.
constexpr uint32_t kDefaultPush = kStyleChild | kStyleVisible | kStyleTabStop | kButtonDefaultPush;
// Only the first radio button carries the group and tab stop styles. Tab then stops once at the
// set and the arrow keys move within it. These buttons do not check themselves; FRadioDlgProc does
// that for ids 451 to 460.
constexpr uint32_t kFirstRadio = kStyleChild | kStyleVisible | kStyleTabStop | kStyleGroup | kButtonRadio;
constexpr uint32_t kRadio = kStyleChild | kStyleVisible | kButtonRadio;
// Check boxes are separate choices, so the later ones keep their tab stop and only the group style
// is left to the first. They toggle themselves on a click.
constexpr uint32_t kFirstCheck = kStyleChild | kStyleVisible | kStyleTabStop | kStyleGroup | kButtonAutoCheckBox;
constexpr uint32_t kCheck = kStyleChild | kStyleVisible | kStyleTabStop | kButtonAutoCheckBox;
// Automatic scrolling lets a text grow longer than the visible width of its field.
constexpr uint32_t kEdit = kStyleChild | kStyleVisible | kStyleTabStop | kStyleBorder | kStyleGroup | kEditAutoHorizontalScroll;
// The notify style makes the list report clicks and double clicks to its dialog. No sorting style
// is named, so entries stay in the order they were added.
constexpr uint32_t kList = kStyleChild | kStyleVisible | kStyleTabStop | kStyleBorder | kStyleVerticalScroll | kListBoxNotify;

// Used for captions and billboard headings only. Many texts below spell the name out, so a change
// here has to be repeated in them.
constexpr const char *kProduct = "Orvex Server for Windows NT";
// Dialogs identified by number use this font; those identified by name use the next one.
constexpr const char *kHelv = "Helv";
constexpr const char *kSansSerif = "MS Sans Serif";

// The button row of the toolkit's dialogs, at the bottom of a 260 by 140 dialog.
#define CONTINUE_BUTTON(x) {"BUTTON", "&Continue", 403, kDefaultPush, x, 118, 50, 14}
// The ids in this row repeat kIdBack, kIdContinue, kIdExit and kIdHelp of dialog_turn.h as plain
// numbers, so both places must change together. Here 402 is what EventOfButton turns into "BACK".
#define BACK_BUTTON(x) {"BUTTON", "&Back", 402, kPush, x, 118, 50, 14}
#define EXIT_BUTTON(x) {"BUTTON", "E&xit", 424, kPush, x, 118, 50, 14}
// HandleTurnButton answers 408 by showing the help and leaves the turn open.
#define HELP_BUTTON(x) {"BUTTON", "&Help", 408, kPush, x, 118, 50, 14}
// The text "#202" names the icon resource by number and has to match the entry 202 in the icons
// table.
#define ICON_202 {"STATIC", "#202", kNoId, kIcon, 8, 8, 18, 20}
// Needs a real array: for a pointer sizeof would give the size of the pointer and so a wrong
// count.
#define COUNT(array) (uint32_t)(sizeof array / sizeof array[0])

// There is no Back button. The three buttons start 82 units apart, and the last ends at 200 + 50 =
// 250 of the 260 units of width.
const ResourceDialogControl welcome[] = {
    ICON_202,
    {"STATIC", "Welcome to the Setup program for Orvex Server for Windows NT.", kNoId, kText, 36, 10, 216, 12},
    {"STATIC", "This program will install or update the services and programs that make up the Orvex Server for Windows NT.", 103, kText, 36, 30, 216, 30},
    {"STATIC", "When the setup is complete, you may remove this installation directory and the setup files.", 104, kText, 36, 66, 216, 30},
    CONTINUE_BUTTON(36), EXIT_BUTTON(118), HELP_BUTTON(200),
};

// Two buttons of 50 units at 60 and 150 leave 60 units free on either side of the pair. The second
// text has an id of its own, so code can address it, unlike the first.
const ResourceDialogControl quit[] = {
    ICON_202,
    {"STATIC", "The setup process is not complete.  If you exit now, Orvex Server for Windows NT may not be installed correctly.", kNoId, kText, 36, 10, 216, 30},
    {"STATIC", "You may run the setup program again at a later time to complete the installation of the Orvex Server for Windows NT.", 104, kText, 36, 50, 216, 30},
    CONTINUE_BUTTON(60), EXIT_BUTTON(150),
};

// The path field is 427, kIdFirstField. Its styles turn typed letters into capitals and keep to
// characters that survive conversion to the OEM character set. Four buttons need a step of 60, and
// the last ends at 240.
const ResourceDialogControl topDirectory[] = {
    {"STATIC", "The setup program will copy the Orvex Server for Windows NT files into the following directory.", kNoId, kText, 10, 8, 240, 20},
    {"STATIC", "If the Orvex client is installed on this system, the Orvex Server for Windows NT should be installed into the same directory.  Additional directories will be created below this directory.", kNoId, kText, 10, 32, 240, 40},
    {"STATIC", "Path:", kNoId, kText, 10, 92, 30, 10},
    {"EDIT", "", 427, kEdit | kEditUpperCase | kEditOemConvert, 42, 90, 208, 12},
    CONTINUE_BUTTON(10), BACK_BUTTON(70), EXIT_BUTTON(130), HELP_BUTTON(190),
};

// The OK button carries 403, the id of Continue, so code that goes by the id sees no difference
// between them. Its position centres it: (260 - 50) / 2 = 105.
const ResourceDialogControl setupError[] = {
    ICON_202,
    {"STATIC", "Setup Failed.", kNoId, kText, 36, 10, 216, 12},
    {"STATIC", "Please contact product support with the messages shown during the setup. Support contacts are listed in the materials that came with your Orvex Server for Windows NT.", kNoId, kText, 36, 30, 216, 40},
    {"BUTTON", "OK", 403, kDefaultPush, 105, 118, 50, 14},
};

// Laid out like the error dialog and closed with the same id 403, so the two differ in their texts
// but not in what the button reports.
const ResourceDialogControl succeeded[] = {
    ICON_202,
    {"STATIC", "Setup Succeeded.", kNoId, kText, 36, 10, 216, 12},
    {"STATIC", "Additional configuration may be performed with the Orvex Server applet in the Control Panel.", 201, kText, 36, 30, 216, 30},
    {"BUTTON", "OK", 403, kDefaultPush, 105, 118, 50, 14},
};

// The place of a radio button is its meaning: 451, 452 and 453 are options 1, 2 and 3, so
// WriteButtonChecked reports the removal as "3". Inserting an option in the middle would renumber
// those after it.
const ResourceDialogControl installOptions[] = {
    {"STATIC", "Select the installation option you prefer.", kNoId, kText, 10, 8, 240, 12},
    {"BUTTON", "Initial installation", 451, kFirstRadio, 20, 24, 200, 12},
    {"BUTTON", "Update previous installation", 452, kRadio, 20, 38, 200, 12},
    {"BUTTON", "Remove from system", 453, kRadio, 20, 52, 200, 12},
    {"STATIC", "Initial installation will reset program defaults for the servers.  Remove deletes services, registry entries, and control panel application but not the mail directory or files.", kNoId, kText, 10, 70, 240, 40},
    CONTINUE_BUTTON(36), EXIT_BUTTON(118), HELP_BUTTON(200),
};

// Reuses 451 and 452 from the dialog before, which works because control ids need to be unique
// only within one dialog. The numbers 1 and 2 therefore mean something else here, and a reader of
// the result must know which dialog ran.
const ResourceDialogControl databaseOptions[] = {
    {"STATIC", "Select the user database option you prefer.", kNoId, kText, 10, 8, 240, 12},
    {"BUTTON", "NT User Database", 451, kFirstRadio, 20, 24, 200, 12},
    {"BUTTON", "Orvex User Database", 452, kRadio, 20, 38, 200, 12},
    {"STATIC", "This defines where users are registered and how user authentication takes place for the primary host.  Note that POP3 passwords traverse the network in clear text. ", kNoId, kText, 10, 60, 240, 50},
    CONTINUE_BUTTON(10), BACK_BUTTON(70), EXIT_BUTTON(130), HELP_BUTTON(190),
};

// Two entries of the dialogs table share this array, number 900 and "APPHELP1", so an edit changes
// both. The button reads Continue but has id 424, which EventOfButton calls "EXIT".
const ResourceDialogControl help[] = {
    {"STATIC", "This setup program will install the Orvex Server for Windows NT.", kNoId, kText, 10, 10, 240, 12},
    {"STATIC", "Select Continue to move through the setup process and install the services onto your hard disk. Select Back to review or change responses. Select Exit to end the installation process.", 101, kText, 10, 30, 240, 60},
    {"BUTTON", "&Continue", 424, kDefaultPush, 105, 118, 50, 14},
};

// Defines the array for one billboard: the product name as heading and one text, always with id
// 1001. The style decides whether that text is left-aligned or centred. The closing semicolon is
// left to the place of use.
#define BILLBOARD(name, text, style)                                                \
    const ResourceDialogControl name[] = {                                         \
        {"STATIC", kProduct, kNoId, kCentredText, 10, 6, 240, 12},                 \
        {"STATIC", text, 1001, style, 10, 24, 240, 100},                           \
    }
// The tabs indent the services below the heading line, and each line break starts a new entry.
BILLBOARD(billboardProducts,
          "This product includes:\n\n\tSMTP Server\n\tPOP3 Server\n\tFinger Server\n\tWhois Server\n\tPassword Server\n\tLog Server\n\tInternal monitoring and restart\n\tRemote mail administration",
          kText);
BILLBOARD(billboardHosts,
          "If upgrading from a previous version, host aliases must be entered into a virtual hosts configuration!\n\nVirtual hosts are configured in the Orvex control panel applet after adding additional IP addresses in the Network, TCP/IP advanced configuration.",
          kText);
BILLBOARD(billboardRegister,
          "Remember!\n\n Your host must be properly registered on the Internet to receive mail from other sites!  Contact your internet provider for more information on host registration.",
          kText);
BILLBOARD(billboardSupport,
          "For technical support, please contact the technical support provider specified with the materials that came with your Orvex Server for Windows NT manual.\r\n\r\nPlease remember to register your mail host with your DNS provider!",
          kText);
// The leading line break moves the text one line down, away from the heading.
BILLBOARD(billboardSearching, "\nSearching for installed products.", kCentredText);
// Begins with the same words as the billboard before it, so that replacing one by the other looks
// like a line being added.
BILLBOARD(billboardStopping, "\nSearching for installed products.\n\nStopping running services.\n\n(This may take some time!)", kCentredText);

// The text is 36 to 236 units across and centred within that span, beside the icon and not across
// the whole dialog.
const ResourceDialogControl invalidPath[] = {
    ICON_202,
    {"STATIC", "The path entered is not valid.", kNoId, kCentredText, 36, 20, 200, 12},
    {"BUTTON", "OK", 403, kDefaultPush, 105, 118, 50, 14},
};

// The field has the same id 427 as the path field but lacks the upper-case style, so a host name
// keeps its letters as typed. The wider label moves the field to 52, and 52 + 198 keeps the right
// edge at 250.
const ResourceDialogControl hostName[] = {
    {"STATIC", "Please enter the full registered official host name for this system.  This must include the domain part.", kNoId, kText, 10, 8, 240, 20},
    {"STATIC", "The name is used in greeting messages and in outgoing messages. It has the form host name, dot, domain name (for example mail.example.com), and it must resolve from outside to the IP address of this system.", kNoId, kText, 10, 32, 240, 44},
    {"STATIC", "Hostname:", kNoId, kText, 10, 92, 40, 10},
    {"EDIT", "", 427, kEdit | kEditOemConvert, 52, 90, 198, 12},
    CONTINUE_BUTTON(10), BACK_BUTTON(70), EXIT_BUTTON(130), HELP_BUTTON(190),
};

// The nine boxes have ids 1002 to 1010, outside the option range 451 to 460, so WriteOptionStates
// and ReadOptionStates do not reach them. They stand in three columns at 20, 100 and 180, numbered
// down each column; the last column ends at 250.
const ResourceDialogControl serviceOptions[] = {
    {"STATIC", "Select the services you wish to run on this system.", kNoId, kText, 10, 8, 240, 12},
    {"BUTTON", "SMTP ", 1002, kFirstCheck, 20, 24, 70, 12},
    {"BUTTON", "POP3 ", 1003, kCheck, 20, 38, 70, 12},
    {"BUTTON", "IMAP ", 1004, kCheck, 20, 52, 70, 12},
    {"BUTTON", "LDAP ", 1005, kCheck, 100, 24, 70, 12},
    {"BUTTON", "Finger ", 1006, kCheck, 100, 38, 70, 12},
    {"BUTTON", "Whois ", 1007, kCheck, 100, 52, 70, 12},
    {"BUTTON", "Syslog ", 1008, kCheck, 180, 24, 70, 12},
    {"BUTTON", "Monitor ", 1009, kCheck, 180, 38, 70, 12},
    {"BUTTON", "Password ", 1010, kCheck, 180, 52, 70, 12},
    {"STATIC", "All servers are copied to disk, but only the ones that are selected here will be installed as services.  The other servers may be installed manually.", kNoId, kText, 10, 70, 240, 40},
    CONTINUE_BUTTON(10), BACK_BUTTON(70), EXIT_BUTTON(130), HELP_BUTTON(190),
};

// Ids 1 and 2 are the standard ones for OK and Cancel, yet here 2 means adding a user. Code that
// treats 2 as a cancellation in the user dialogs below must not do so for this one.
const ResourceDialogControl addMore[] = {
    {"STATIC", "Do you wish to add a user at this time? \n\n", 1015, kText, 10, 10, 200, 24},
    {"STATIC", "Users may be added later in the Orvex User Manager.", kNoId, kText, 10, 38, 200, 12},
    {"BUTTON", "Continue", 1, kDefaultPush, 40, 60, 60, 14},
    {"BUTTON", "Add a user", 2, kPush, 120, 60, 60, 14},
};

// The three user dialogs share their ids: 1003 for the prompt, 1000 for the field, 1004 for the
// hint, 1 and 2 for the buttons. The parentheses around fieldStyle keep a combined style together
// when it is joined to kEdit.
#define USER_DIALOG(name, prompt, fieldStyle, hint)                          \
    const ResourceDialogControl name[] = {                                   \
        {"STATIC", prompt, 1003, kText, 10, 8, 200, 12},                     \
        {"EDIT", "", 1000, kEdit | (fieldStyle), 10, 24, 200, 12},           \
        {"STATIC", hint, 1004, kText, 10, 42, 200, 44},                      \
        {"BUTTON", "OK", 1, kDefaultPush, 40, 92, 60, 14},                   \
        {"BUTTON", "Cancel", 2, kPush, 120, 92, 60, 14},                     \
    }
// A field style of 0 adds nothing to kEdit, so the typed text is shown as it is.
USER_DIALOG(userId, "Please enter the userid for this user.", 0,
            "Userid's are used to identify users on the system. This can be from 4 to 30 characters long consisting of the characters a-z, A-Z, 0-9 and _.  Commas, spaces, hypens and equal signs are not allowed.");
USER_DIALOG(fullName, "Please enter the full name of this user.", 0,
            "The full name is used by the system administrator to identify this user and MAY be used in certain outgoing mail messages from this system.  This name must be shorter than 62 characters.");
// The password style makes the field show a mask character for each one typed; the text itself is
// unchanged.
USER_DIALOG(password, "Please enter a password for this user.", kEditPassword,
            "The password is used to connect to the POP3 server to retrieve mail.  It may be from 4 to 30 characters long and should not contain spaces.");

// The text with id 1003 starts out empty, with 20 units of height reserved for it between the
// fixed texts. Button 1 stands for converting and 2 for cancelling, in line with the standard ids.
const ResourceDialogControl multiWarning[] = {
    ICON_202,
    {"STATIC", "This version of Orvex server supports multiple domains.  In order to support this, the user database routines have been completely reworked.  Your old user database routines will be converted to the new format.", kNoId, kText, 36, 8, 216, 40},
    {"STATIC", "You can later revert back to an earlier version of Orvex, but you will lose any users that are registered with this version.", kNoId, kText, 36, 52, 216, 20},
    {"STATIC", "", 1003, kText, 36, 76, 216, 20},
    {"STATIC", "For more information, please read the release notes!", kNoId, kCentredText, 36, 100, 216, 10},
    {"BUTTON", "Convert Database", 1, kDefaultPush, 50, 118, 70, 14},
    {"BUTTON", "Cancel Installation", 2, kPush, 140, 118, 70, 14},
};

// There are no buttons, so the dialog offers no OK or Cancel of its own. The two lists are 115
// wide, at 10 and 135, which leaves a gap of 10 and ends at 250.
const ResourceDialogControl converting[] = {
    {"STATIC", "", 1003, kText, 10, 8, 240, 12},
    {"LISTBOX", "", 1012, kList, 10, 24, 115, 100},
    {"LISTBOX", "", 1013, kList, 135, 24, 115, 100},
};

// Gives every dialog the same place, size and font height of 8, so control positions must fit
// within 260 by 140. The controls argument must be the array itself, because COUNT takes its size.
#define DIALOG(name, id, caption, style, font, controls) \
    {name, id, caption, style, 40, 30, 260, 140, font, 8, controls, COUNT(controls)}

// An entry is known either by number, with a null name, or by name, with the number 0. Renaming or
// renumbering one breaks the code that opens the dialog by it.
const ResourceDialog dialogs[] = {
    DIALOG(nullptr, 100, kProduct, kToolkitDialog, kHelv, welcome),
    DIALOG(nullptr, 200, "Orvex Server for Windows NT Setup Quit", kToolkitDialog, kHelv, quit),
    DIALOG(nullptr, 300, "Top level Orvex Directory", kInstallerDialog, kHelv, topDirectory),
    DIALOG(nullptr, 400, "Orvex Setup Error Message", kToolkitDialog, kHelv, setupError),
    DIALOG(nullptr, 700, kProduct, kToolkitDialog, kHelv, succeeded),
    DIALOG(nullptr, 800, "Installation Options", kToolkitDialog, kHelv, installOptions),
    DIALOG(nullptr, 801, "Database Options", kToolkitDialog, kHelv, databaseOptions),
    DIALOG(nullptr, 900, "Orvex Server for Windows NT Help", kToolkitDialog, kHelv, help),
    DIALOG("APPHELP1", 0, "Orvex Server for Windows NT Help", kInstallerDialog, kSansSerif, help),
    DIALOG(nullptr, 5001, nullptr, kBillboard, kHelv, billboardProducts),
    DIALOG(nullptr, 5002, nullptr, kBillboard, kHelv, billboardHosts),
    DIALOG(nullptr, 5003, nullptr, kBillboard, kHelv, billboardRegister),
    DIALOG(nullptr, 5004, nullptr, kBillboard, kHelv, billboardSupport),
    DIALOG(nullptr, 5006, nullptr, kBillboard, kHelv, billboardSearching),
    DIALOG(nullptr, 5007, nullptr, kBillboard, kHelv, billboardStopping),
    DIALOG(nullptr, 6400, "Setup Message", kToolkitDialog, kHelv, invalidPath),
    DIALOG(nullptr, 7801, "Official Host Name", kInstallerDialog, kHelv, hostName),
    DIALOG(nullptr, 7802, "Service Options", kToolkitDialog, kHelv, serviceOptions),
    DIALOG("DLG_ADDMORE", 0, "Add a user?", kInstallerDialog, kSansSerif, addMore),
    DIALOG("DLG_USERID", 0, "Enter a UserID", kInstallerDialog, kSansSerif, userId),
    DIALOG("DLG_FULLNAME", 0, "Enter the full name", kInstallerDialog, kSansSerif, fullName),
    DIALOG("DLG_PASSWORD", 0, "Enter the password", kInstallerDialog, kSansSerif, password),
    DIALOG("DLG_MULTI1", 0, "WARNING! Please Read!", kInstallerDialog, kSansSerif, multiWarning),
    DIALOG("DLG_CONVERTING", 0, "Converting Users", kInstallerDialog, kSansSerif, converting),
};

// In a text, "%1!s!" stands for the first argument as a string and "%2!u!" for the second as an
// unsigned number. Entry 11345 with 3, 40 and "example.com" reads "Converting 3 of 40 users to the
// domain example.com." A changed text must keep number and type in step with the arguments passed.
// The ids rise through the table.
const ResourceString strings[] = {
    {10230, "Failed to get OS version. Assuming 3.5 or earlier."},
    {10232, "This product may only be installed on Windows NT."},
    {10919, "Userids must use A-Z, a-z, 0-9, _, or ."},
    {11164, "UserID '%1!s!' already exists."},
    {11335, "Invalid UserID"},
    {11345, "Converting %1!u! of %2!u! users to the domain %3!s!."},
    {11346, "De-Install Failed"},
    {11347, "Failed to create registry entries!"},
    {11348, "Failed to delete registry entries!\nManually remove\n%1!s!"},
    {11354, "Orvex Client"},
    {11355, "Orvex Documentation"},
    {11356, "Orvex Fax Client"},
    {11357, "Orvex List Server"},
    {11358, "Orvex Monitor"},
    {11359, "Orvex Pager Client"},
    {11360, "Orvex Release Notes"},
    {11361, "Orvex Setup"},
    {11362, "Orvex Server for Windows NT %1!u!.%2!u!"},
    {11364, "Orvex User Manager"},
    {11366, "Install Failed"},
    {11367, "You must manually delete the files in the directory\n%1!s! that belong to Orvex"},
    {11368, "Manual Remove"},
    {11372, "UserID length error."},
    {11373, "The first virtual domain of %1!s! will be created for the %2!u! IP address assigned to this system from your existing user database."},
    {11436, "Duplicate"},
};

// The frame background and its companions share one size class.
constexpr auto frameBitmap = images::MakeBitmap<64, 48>(0x004080);
// A 64 by 48 picture takes 54 bytes of headers and 48 rows of 192 bytes, 9270 in all. The border
// is half the colour, here 0x103010.
constexpr auto bitmap2001 = images::MakeBitmap<64, 48>(0x206020);
constexpr auto bitmap2002 = images::MakeBitmap<64, 48>(0x602020);
constexpr auto bitmap2003 = images::MakeBitmap<64, 48>(0x606020);
constexpr auto bitmap2004 = images::MakeBitmap<64, 48>(0x404040);
// The icon has 62 bytes of headers, 32 * 32 * 4 = 4096 bytes of colour and 32 mask rows of 4
// bytes, 4286 in all.
constexpr auto icon202 = images::MakeIcon<32>(0x2060c0);

// The entries point into the arrays above and do not copy them. That holds because those arrays
// have static storage and live as long as the library is loaded.
const ResourceBlob bitmaps[] = {
    {nullptr, 1, frameBitmap.data(), (uint32_t)frameBitmap.size()},
    {nullptr, 2001, bitmap2001.data(), (uint32_t)bitmap2001.size()},
    {nullptr, 2002, bitmap2002.data(), (uint32_t)bitmap2002.size()},
    {nullptr, 2003, bitmap2003.data(), (uint32_t)bitmap2003.size()},
    {nullptr, 2004, bitmap2004.data(), (uint32_t)bitmap2004.size()},
};

// The number 202 is the one ICON_202 asks for; changing it here alone would leave those dialogs
// without their icon.
const ResourceBlob icons[] = {
    {nullptr, 202, icon202.data(), (uint32_t)icon202.size()},
};

}  // namespace

// The one symbol this source exports. The extern "C" gives it an unmangled name and, although it
// is const, external linkage; without it the table would stay private to this source. Its members
// are filled by position, each array followed by its count, so the order must follow
// ResourceTable. The two null pairs with count 0 are kinds of resource this library does not
// supply.
extern "C" __attribute__((visibility("default"))) const ResourceTable OrvexResourceTable = {
    kResourceTableVersion,
    kLangEnglish | 0x0400,
    strings, COUNT(strings),
    nullptr, 0,
    nullptr, 0,
    dialogs, COUNT(dialogs),
    bitmaps, COUNT(bitmaps),
    icons, COUNT(icons),
};
