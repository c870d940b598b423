// Window message numbers, styles and codes. They keep NT's numeric values
// because messages cross processes and are stored by other programs.
#pragma once
#include <cstdint>

enum : uint32_t {
    kMsgNull = 0x0000,
    kMsgCreate = 0x0001,
    kMsgDestroy = 0x0002,
    kMsgMove = 0x0003,
    kMsgSize = 0x0005,
    kMsgActivate = 0x0006,
    kMsgSetFocus = 0x0007,
    kMsgKillFocus = 0x0008,
    kMsgEnable = 0x000A,
    kMsgSetText = 0x000C,
    kMsgGetText = 0x000D,
    kMsgGetTextLength = 0x000E,
    kMsgPaint = 0x000F,
    kMsgClose = 0x0010,
    kMsgQuit = 0x0012,
    kMsgEraseBackground = 0x0014,
    kMsgShowWindow = 0x0018,
    kMsgSetFont = 0x0030,
    kMsgGetFont = 0x0031,
    kMsgNcDestroy = 0x0082,
    kMsgGetDialogCode = 0x0087,
    kMsgKeyDown = 0x0100,
    kMsgKeyUp = 0x0101,
    kMsgChar = 0x0102,
    kMsgSysKeyDown = 0x0104,
    kMsgSysKeyUp = 0x0105,
    kMsgSysChar = 0x0106,
    kMsgInitDialog = 0x0110,
    kMsgCommand = 0x0111,
    kMsgSysCommand = 0x0112,
    kMsgTimer = 0x0113,
    kMsgMouseMove = 0x0200,
    kMsgLeftButtonDown = 0x0201,
    kMsgLeftButtonUp = 0x0202,
    kMsgLeftButtonDoubleClick = 0x0203,
    kMsgUser = 0x0400,
};

// Edit control messages.
enum : uint32_t {
    kMsgEditGetSelection = 0x00B0,
    kMsgEditSetSelection = 0x00B1,
    kMsgEditReplaceSelection = 0x00C2,
    kMsgEditLimitText = 0x00C5,
    kMsgEditSetReadOnly = 0x00CF,
};

// Button and list box messages, handled by the dialog controls built on these classes.
enum : uint32_t {
    kMsgButtonGetCheck = 0x00F0,
    kMsgButtonSetCheck = 0x00F1,
    kMsgListBoxAddString = 0x0180,
    kMsgListBoxResetContent = 0x0184,
    kMsgListBoxGetCount = 0x018B,
};

// Notification codes carried in the high word of a command's wParam.
enum : uint32_t {
    kButtonClicked = 0,
    kButtonDoubleClicked = 5,
    kButtonSetFocus = 6,
    kButtonKillFocus = 7,
    kEditSetFocus = 0x0100,
    kEditKillFocus = 0x0200,
    kEditChange = 0x0300,
    kEditMaxText = 0x0501,
    kListBoxSelectionChange = 1,
    kListBoxDoubleClick = 2,
    kListBoxSetFocus = 4,
    kListBoxKillFocus = 5,
};

// kMsgSize wParam.
enum : uint32_t { kSizeRestored = 0, kSizeMinimized = 1, kSizeMaximized = 2 };

// Window styles.
enum : uint32_t {
    kStyleOverlapped = 0x00000000,
    kStylePopup = 0x80000000,
    kStyleChild = 0x40000000,
    kStyleMinimize = 0x20000000,
    kStyleVisible = 0x10000000,
    kStyleDisabled = 0x08000000,
    kStyleClipSiblings = 0x04000000,
    kStyleClipChildren = 0x02000000,
    kStyleMaximize = 0x01000000,
    kStyleCaption = 0x00C00000,
    kStyleBorder = 0x00800000,
    kStyleDialogFrame = 0x00400000,
    kStyleVerticalScroll = 0x00200000,
    kStyleHorizontalScroll = 0x00100000,
    kStyleSystemMenu = 0x00080000,
    kStyleThickFrame = 0x00040000,
    kStyleGroup = 0x00020000,
    kStyleTabStop = 0x00010000,
    kStyleMinimizeBox = 0x00020000,
    kStyleMaximizeBox = 0x00010000,
    kStyleOverlappedWindow = 0x00CF0000,
};

// Control styles (low word of the style).
enum : uint32_t {
    kStaticLeft = 0x0000,
    kStaticCenter = 0x0001,
    kStaticRight = 0x0002,
    kStaticLeftNoWordWrap = 0x000C,
    kStaticNoPrefix = 0x0080,
    kEditLeft = 0x0000,
    kEditMultiLine = 0x0004,
    kEditPassword = 0x0020,
    kEditAutoVerticalScroll = 0x0040,
    kEditAutoHorizontalScroll = 0x0080,
    kEditReadOnly = 0x0800,
    kEditWantReturn = 0x1000,
    kButtonPush = 0x0000,
    kButtonDefaultPush = 0x0001,
    kButtonCheckBox = 0x0002,
    kButtonAutoCheckBox = 0x0003,
    kButtonRadio = 0x0004,
    kButtonGroupBox = 0x0007,
    kButtonAutoRadio = 0x0009,
    kListBoxNotify = 0x0001,
    kListBoxMultipleSelection = 0x0008,
};

// Class styles.
enum : uint32_t { kClassVerticalRedraw = 0x0001, kClassHorizontalRedraw = 0x0002, kClassDoubleClicks = 0x0008 };

// Show commands.
enum : uint32_t {
    kShowHide = 0,
    kShowNormal = 1,
    kShowMinimized = 2,
    kShowMaximized = 3,
    kShowNoActivate = 4,
    kShowShow = 5,
    kShowMinimize = 6,
    kShowMinNoActive = 7,
    kShowNA = 8,
    kShowRestore = 9,
};

// Virtual keys used by accelerators and the key translation.
enum : uint32_t {
    kKeyBack = 0x08,
    kKeyTab = 0x09,
    kKeyReturn = 0x0D,
    kKeyShift = 0x10,
    kKeyControl = 0x11,
    kKeyAlt = 0x12,
    kKeyEscape = 0x1B,
    kKeySpace = 0x20,
    kKeyLeft = 0x25,
    kKeyUp = 0x26,
    kKeyRight = 0x27,
    kKeyDown = 0x28,
    kKeyDelete = 0x2E,
    kKeyF1 = 0x70,
};

// Message box styles and results.
enum : uint32_t {
    kBoxOk = 0x00,
    kBoxOkCancel = 0x01,
    kBoxAbortRetryIgnore = 0x02,
    kBoxYesNoCancel = 0x03,
    kBoxYesNo = 0x04,
    kBoxRetryCancel = 0x05,
    kBoxIconError = 0x10,
    kBoxIconQuestion = 0x20,
    kBoxIconWarning = 0x30,
    kBoxIconInformation = 0x40,
    kBoxDefaultButton1 = 0x000,
    kBoxDefaultButton2 = 0x100,
    kBoxDefaultButton3 = 0x200,
};
enum : int { kIdOk = 1, kIdCancel = 2, kIdAbort = 3, kIdRetry = 4, kIdIgnore = 5, kIdYes = 6, kIdNo = 7 };

// Menu check states returned by MenuCheckItem.
enum : uint32_t { kMenuUnchecked = 0x0000, kMenuChecked = 0x0008, kMenuItemNotFound = 0xffffffffu };

// NT's window manager error codes.
constexpr uint32_t kErrorCannotFindWindowClass = 1407;
constexpr uint32_t kErrorClassAlreadyExists = 1410;
constexpr uint32_t kErrorClassDoesNotExist = 1411;
constexpr uint32_t kErrorInvalidMenuHandle = 1401;
constexpr uint32_t kErrorInvalidThreadId = 1444;

// Packs two 16-bit values as NT does in wParam and lParam.
constexpr uint32_t MakeLong(uint32_t low, uint32_t high) { return (low & 0xffff) | ((high & 0xffff) << 16); }
constexpr uint32_t LowWord(uint64_t value) { return (uint32_t)(value & 0xffff); }
constexpr uint32_t HighWord(uint64_t value) { return (uint32_t)((value >> 16) & 0xffff); }
