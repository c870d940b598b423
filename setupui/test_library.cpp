/*
 * Checks what the loaded dialog library holds: its exported procedures, dialog templates, strings,
 * bitmaps and icon. They are looked up by name or number through the handle from SetupUiLibrary,
 * and the expected values stand in tables or beside the checks. Dialogs are created on the
 * fixture's frame, examined and destroyed one at a time, without using the fixture's own dialog
 * handle. The last test runs a dialog modally, so its input has to come from a hook that is
 * installed beforehand.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/resources.h"
#include "platform/test_root.h"
#include "setupui/test_fixture.h"

// Registered during static initialisation, so that the environment is in place before the tests
// run. GoogleTest owns the object and deletes it.
static ::testing::Environment *const testRoot =
    ::testing::AddGlobalTestEnvironment(new TestMachineRoot);

namespace {

using SetupLibrary = SetupDialogTest;

TEST_F(SetupLibrary, ExportsTheThirteenProceduresAndKeepsItsHelpersHidden) {
    const char *procedures[] = {"FCheckDlgProc", "FConfirmDlgProc", "FCustInstDlgProc", "FEditDlgProc",
                                "FHelpDlgProc", "FInfo0DlgProc", "FInfoDlgProc", "FListDlgProc",
                                "FModelessDlgProc", "FMultiDlgProc", "FNameOrgDlgProc", "FQuitDlgProc",
                                "FRadioDlgProc"};
    // The lookup uses plain names, so a procedure that loses its C linkage fails here even though
    // it is still in the library.
    for (const char *name : procedures) EXPECT_NE(ModuleFindSymbol(SetupUiLibrary(), name), nullptr) << name;
    // The guard and the turn helpers are the library's own copies, not exports.
    EXPECT_EQ(ModuleFindSymbol(SetupUiLibrary(), "_Z13KeepImeClosedji"), nullptr);
    // These are mangled C++ names, which encode the parameter types: "ji" stands for an unsigned
    // int and an int. If a signature changes, the string has to change with it, or the lookup
    // finds nothing whether or not the function is exported.
    EXPECT_EQ(ModuleFindSymbol(SetupUiLibrary(), "_Z8CloseImeji"), nullptr);
    EXPECT_EQ(ModuleFindSymbol(SetupUiLibrary(), "FNoSuchDlgProc"), nullptr);
}

TEST_F(SetupLibrary, EveryDialogComesFromTheLibraryWithItsCaptionAndTexts) {
    struct {
        const char *name;
        const char *procedure;  // null: the installer runs it with its own
        const char *caption;
        uint32_t id;            // a control and the start of its text
        const char *text;
        uint32_t style;         // child of the frame or pop-up
    } dialogs[] = {
        {"100", "FInfoDlgProc", "Orvex Server for Windows NT", 103, "This program will install or update", kStyleChild},
        {"200", "FQuitDlgProc", "Orvex Server for Windows NT Setup Quit", 104, "You may run the setup program again", kStyleChild},
        {"300", nullptr, "Top level Orvex Directory", 402, "&Back", kStylePopup},
        {"400", "FInfo0DlgProc", "Orvex Setup Error Message", 403, "OK", kStyleChild},
        {"700", "FInfoDlgProc", "Orvex Server for Windows NT", 201, "Additional configuration may be performed", kStyleChild},
        {"800", "FRadioDlgProc", "Installation Options", 453, "Remove from system", kStyleChild},
        {"801", "FRadioDlgProc", "Database Options", 452, "Orvex User Database", kStyleChild},
        {"900", "FHelpDlgProc", "Orvex Server for Windows NT Help", 424, "&Continue", kStyleChild},
        {"APPHELP1", nullptr, "Orvex Server for Windows NT Help", 101, "Select Continue to move through", kStylePopup},
        {"5001", "FModelessDlgProc", "", 1001, "This product includes:\n\n\tSMTP Server\n", kStyleChild},
        {"5002", "FModelessDlgProc", "", 1001, "If upgrading from a previous version", kStyleChild},
        {"5003", "FModelessDlgProc", "", 1001, "Remember!\n\n Your host", kStyleChild},
        {"5004", "FModelessDlgProc", "", 1001, "For technical support, please contact", kStyleChild},
        {"5006", "FModelessDlgProc", "", 1001, "\nSearching for installed products.", kStyleChild},
        {"5007", "FModelessDlgProc", "", 1001, "\nSearching for installed products.\n\nStopping", kStyleChild},
        {"6400", "FInfo0DlgProc", "Setup Message", 403, "OK", kStyleChild},
        {"7801", nullptr, "Official Host Name", 427, "", kStylePopup},
        {"7802", nullptr, "Service Options", 1010, "Password ", kStyleChild},
        {"DLG_ADDMORE", nullptr, "Add a user?", 1015, "Do you wish to add a user at this time?", kStylePopup},
        {"DLG_USERID", nullptr, "Enter a UserID", 1003, "Please enter the userid for this user.", kStylePopup},
        {"DLG_FULLNAME", nullptr, "Enter the full name", 1004, "The full name is used", kStylePopup},
        {"DLG_PASSWORD", nullptr, "Enter the password", 1003, "Please enter a password", kStylePopup},
        {"DLG_MULTI1", nullptr, "WARNING! Please Read!", 1, "Convert Database", kStylePopup},
        {"DLG_CONVERTING", nullptr, "Converting Users", 1013, "", kStylePopup},
    };
    for (const auto &each : dialogs) {
        // A null procedure is enough here, because the caption, styles and texts come from the
        // template.
        WindowHandle made = DialogCreate(SetupUiLibrary(), each.name, frame,
                                         each.procedure ? Procedure(each.procedure) : nullptr, 0);
        ASSERT_NE(made, 0u) << each.name;
        char caption[128];
        WindowGetText(made, caption, sizeof caption);
        EXPECT_STREQ(caption, each.caption) << each.name;
        EXPECT_TRUE(WindowGetStyle(made) & each.style) << each.name;
        ASSERT_NE(DialogGetItem(made, each.id), 0u) << each.name << " " << each.id;
        char text[512];
        DialogGetItemText(made, each.id, text, sizeof text);
        // rfind with position 0 tests whether the text starts with the expected part. An empty
        // expectation matches whatever is there, so for 7801 and DLG_CONVERTING this row proves
        // just that the control exists.
        EXPECT_EQ(std::string(text).rfind(each.text, 0), 0u) << each.name << ": " << text;
        WindowDestroy(made);
    }
    Pump();
    // A name without a template gives a null handle.
    EXPECT_EQ(DialogCreate(SetupUiLibrary(), "999", frame, nullptr, 0), 0u);
}

TEST_F(SetupLibrary, InstallerFieldsAndChoicesHaveTheirStyles) {
    WindowHandle made = DialogCreate(SetupUiLibrary(), "DLG_PASSWORD", frame, nullptr, 0);
    ASSERT_NE(made, 0u);
    EXPECT_TRUE(WindowGetStyle(DialogGetItem(made, 1000)) & kEditPassword);
    WindowDestroy(made);
    made = DialogCreate(SetupUiLibrary(), "300", frame, nullptr, 0);
    ASSERT_NE(made, 0u);
    uint32_t style = WindowGetStyle(DialogGetItem(made, 427));
    // The flags are tested one by one, because a single mask of all three would pass with just one
    // of them set.
    EXPECT_TRUE((style & kEditUpperCase) && (style & kEditAutoHorizontalScroll) && (style & kEditOemConvert));
    WindowDestroy(made);
    made = DialogCreate(SetupUiLibrary(), "DLG_ADDMORE", frame, nullptr, 0);
    ASSERT_NE(made, 0u);
    // The reply packs two values: the default button's id, 1, in the low word and the flag that
    // there is one in the high word.
    EXPECT_EQ(WindowSendMessage(made, kMsgDialogGetDefaultId, 0, 0), (intptr_t)MakeLong(1, kDialogHasDefaultId));
    WindowDestroy(made);
    // The template is read directly, without making a window. Here a numbered dialog is written
    // with a leading #, while DLG_USERID goes by its bare name.
    const ResourceDialog *billboard = ResourceFindDialog(SetupUiLibrary(), "#5001");
    ASSERT_NE(billboard, nullptr);
    EXPECT_FALSE(billboard->style & kStyleCaption);
    EXPECT_STREQ(ResourceFindDialog(SetupUiLibrary(), "#100")->fontName, "Helv");
    EXPECT_STREQ(ResourceFindDialog(SetupUiLibrary(), "DLG_USERID")->fontName, "MS Sans Serif");
}

TEST_F(SetupLibrary, StringTableBitmapsAndIcon) {
    struct {
        uint32_t id;
        const char *text;
    } strings[] = {
        {10230, "Failed to get OS version. Assuming 3.5 or earlier."},
        {10919, "Userids must use A-Z, a-z, 0-9, _, or ."},
        {11345, "Converting %1!u! of %2!u! users to the domain %3!s!."},
        {11348, "Failed to delete registry entries!\nManually remove\n%1!s!"},
        {11362, "Orvex Server for Windows NT %1!u!.%2!u!"},
        {11436, "Duplicate"},
    };
    for (const auto &each : strings) {
        char text[256];
        // The returned length leaves out the terminator, so it can be compared with strlen.
        EXPECT_EQ(ResourceLoadString(SetupUiLibrary(), each.id, text, sizeof text), strlen(each.text));
        EXPECT_STREQ(text, each.text);
    }
    char text[16];
    // An id without a string reports length 0, although its neighbour 11362 has one.
    EXPECT_EQ(ResourceLoadString(SetupUiLibrary(), 11363, text, sizeof text), 0u);

    // Builds the number byte by byte, so the result does not depend on the machine's byte order or
    // on alignment.
    auto little32 = [](const unsigned char *at) {
        return (uint32_t)at[0] | (uint32_t)at[1] << 8 | (uint32_t)at[2] << 16 | (uint32_t)at[3] << 24;
    };
    for (const char *name : {"#1", "#2001", "#2002", "#2003", "#2004"}) {
        const ResourceBlob *bitmap = ResourceFindBitmap(SetupUiLibrary(), name);
        ASSERT_NE(bitmap, nullptr) << name;
        // A bitmap file has a 14-byte file header and a 40-byte info header, so a size above 54
        // keeps the reads below in bounds and leaves room for pixels.
        ASSERT_GT(bitmap->size, 54u);
        EXPECT_EQ(memcmp(bitmap->data, "BM", 2), 0);
        // The bitmap header stores the file size at offset 2, the width at 18 and the height at
        // 22. A cut or padded resource fails the size check.
        EXPECT_EQ(little32(bitmap->data + 2), bitmap->size);
        EXPECT_EQ(little32(bitmap->data + 18), 64u);  // one size class
        EXPECT_EQ(little32(bitmap->data + 22), 48u);
    }
    const ResourceBlob *icon = ResourceFindIcon(SetupUiLibrary(), "#202");
    ASSERT_NE(icon, nullptr);
    const unsigned char header[] = {0, 0, 1, 0, 1, 0};
    EXPECT_EQ(memcmp(icon->data, header, sizeof header), 0);
    // An icon file starts with 6 bytes of header and a 16-byte entry for each image, which makes
    // 22 for one. The entry holds the image size at offset 14, so the two together must fill the
    // resource exactly.
    EXPECT_EQ(little32(icon->data + 14) + 22, icon->size);
}

// The input is only posted here; the dialog's own modal loop handles it after the hook returns.
// Return comes last, so the whole password is in the field when the default button is pressed.
void AnswerPassword(WindowHandle dialog, void *) {
    WindowHandle field = DialogGetItem(dialog, 1000);
    for (char each : std::string("pa55word")) WindowPostMessage(field, kMsgChar, (unsigned char)each, 0);
    WindowPostMessage(field, kMsgKeyDown, kKeyReturn, 0);
}

// The text is kept outside the dialog, because its field is gone when DialogRun returns.
std::string answered;
intptr_t InstallerUserProcedure(WindowHandle dialog, uint32_t message, uintptr_t wParam, intptr_t) {
    if (message == kMsgCommand && (LowWord(wParam) == kIdOk || LowWord(wParam) == kIdCancel)) {
        char text[64];
        DialogGetItemText(dialog, 1000, text, sizeof text);
        answered = text;
        // The id passed here becomes the result of DialogRun, so the text has to be read before
        // this point.
        DialogEnd(dialog, LowWord(wParam));
        return 1;
    }
    return 0;
}

TEST_F(SetupLibrary, InstallerRunsItsNamedDialogsModally) {
    // The hook must be in place before DialogRun, which does not return until the dialog has
    // ended.
    DialogSetRunHook(AnswerPassword, nullptr);
    intptr_t result = DialogRun(SetupUiLibrary(), "DLG_PASSWORD", frame, InstallerUserProcedure, 0);
    // Removed at once, so that later modal dialogs do not receive the password keys.
    DialogSetRunHook(nullptr, nullptr);
    EXPECT_EQ(result, kIdOk);
    EXPECT_EQ(answered, "pa55word");
    // The frame must accept input again once the modal dialog has ended.
    EXPECT_TRUE(WindowIsEnabled(frame));
    // A missing template gives -1, which differs from the ids that the procedure ends with.
    EXPECT_EQ(DialogRun(SetupUiLibrary(), "DLG_NONE", frame, InstallerUserProcedure, 0), -1);
}

}  // namespace
