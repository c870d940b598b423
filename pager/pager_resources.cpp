// The pager library's own resources: the dialog DLG_ALPHAPAGE, which the
// library finds through its module handle like any resource library's.
#include "pager/alpha_page_dialog.h"
#include "platform/dialogs.h"
#include "platform/resource_table.h"
#include "platform/system.h"

namespace {

// Describes one pop-up dialog wholly as constant data. Shared style sets feed the control rows,
// the dialog entry points at those rows, and the exported table points at the dialog entry.
// Nothing runs here, so the layout is changed by editing rows.
constexpr uint32_t kChild = kStyleChild | kStyleVisible;
constexpr uint32_t kField = kChild | kStyleBorder | kStyleTabStop | kEditAutoHorizontalScroll;
constexpr uint32_t kLabel = kChild | kStaticLeft;

// Each label stands directly before the field it names: in Windows dialogs a label's & shortcut
// goes to the next control that takes input, and Tab follows the same order.
const ResourceDialogControl alphaPageControls[] = {
    {"EDIT", "", kMessageField,
     kChild | kStyleBorder | kStyleTabStop | kStyleGroup | kEditMultiLine | kEditAutoVerticalScroll | kEditWantReturn,
     6, 107, 175, 60},
    {"BUTTON", "Configuration", kUnaddressedControl, kChild | kButtonGroupBox, 7, 7, 114, 43},
    {"STATIC", "&Port:", kUnaddressedControl, kLabel, 18, 19, 15, 8},
    {"EDIT", "", kPortField, kField, 44, 16, 20, 14},
    {"BUTTON", "300 &Baud", kSlowBaudBox, kChild | kStyleTabStop | kButtonAutoCheckBox, 71, 18, 44, 10},
    {"STATIC", "&Modem Init:", kUnaddressedControl, kLabel, 19, 35, 41, 8},
    {"EDIT", "", kInitStringField, kField, 65, 32, 50, 14},
    {"STATIC", "Phone &number:", kUnaddressedControl, kLabel, 20, 57, 46, 8},
    {"EDIT", "", kTerminalField, kField, 82, 53, 81, 14},
    {"STATIC", "Pass&word:", kUnaddressedControl, kLabel, 20, 73, 33, 8},
    {"EDIT", "", kPasswordField, kField | kEditPassword, 82, 70, 81, 14},
    {"STATIC", "Pager &ID:", kUnaddressedControl, kLabel, 20, 91, 46, 8},
    {"EDIT", "", kPagerIdField, kField, 82, 87, 81, 14},
    {"BUTTON", "&Send", kIdOk, kChild | kStyleTabStop | kStyleGroup | kButtonDefaultPush, 130, 7, 50, 14},
    {"BUTTON", "E&xit", kIdCancel, kChild | kStyleTabStop | kButtonPush, 130, 24, 50, 14},
};

// The message field ends at 6 + 175 = 181 across and 107 + 60 = 167 down, inside the 187 by 174
// dialog.
const ResourceDialog dialogs[] = {
    {kAlphaPageDialogName, 0, "Alpha Pager Message",
     kStylePopup | kDialogModalFrame | kStyleCaption | kStyleSystemMenu | kDialogSetFont, 0, 0, 187, 174,
     "MS Sans Serif", 8, alphaPageControls, sizeof alphaPageControls / sizeof alphaPageControls[0]},
};

}  // namespace

// C linkage keeps the symbol's name unmangled and default visibility exports it. The values are
// positional; each null pointer with 0 is an empty list.
extern "C" __attribute__((visibility("default"))) const ResourceTable OrvexResourceTable = {
    kResourceTableVersion,
    kLangEnglish | 0x0400,
    nullptr, 0,
    nullptr, 0,
    nullptr, 0,
    dialogs, sizeof dialogs / sizeof dialogs[0],
    nullptr, 0,
    nullptr, 0,
};
