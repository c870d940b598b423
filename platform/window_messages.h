// Window message numbers, styles and codes. They keep NT's numeric values
// because messages cross processes and are stored by other programs.
#pragma once
#include <cstdint>

constexpr uint32_t kMsgNull = 0x0000;
constexpr uint32_t kMsgCreate = 0x0001;
constexpr uint32_t kMsgDestroy = 0x0002;
constexpr uint32_t kMsgMove = 0x0003;
constexpr uint32_t kMsgSize = 0x0005;
constexpr uint32_t kMsgActivate = 0x0006;
constexpr uint32_t kMsgSetFocus = 0x0007;
constexpr uint32_t kMsgKillFocus = 0x0008;
constexpr uint32_t kMsgEnable = 0x000A;
constexpr uint32_t kMsgSetText = 0x000C;
constexpr uint32_t kMsgGetText = 0x000D;
constexpr uint32_t kMsgGetTextLength = 0x000E;
constexpr uint32_t kMsgPaint = 0x000F;
constexpr uint32_t kMsgClose = 0x0010;
constexpr uint32_t kMsgQuit = 0x0012;
constexpr uint32_t kMsgEraseBackground = 0x0014;
constexpr uint32_t kMsgShowWindow = 0x0018;
constexpr uint32_t kMsgSetFont = 0x0030;
constexpr uint32_t kMsgGetFont = 0x0031;
// The edit class drops a window's limit and selection on this message, so a procedure placed in
// front of it has to pass the message on, or that entry stays behind.
constexpr uint32_t kMsgNcDestroy = 0x0082;
constexpr uint32_t kMsgGetDialogCode = 0x0087;
constexpr uint32_t kMsgKeyDown = 0x0100;
constexpr uint32_t kMsgKeyUp = 0x0101;
// wParam holds a character code, not a virtual key, and the two overlap: 0x2E is '.' here but
// kKeyDelete in kMsgKeyDown. kKeyBack and kKeyReturn can be compared with either, as their values
// equal the control characters 8 and 13.
constexpr uint32_t kMsgChar = 0x0102;
constexpr uint32_t kMsgSysKeyDown = 0x0104;
constexpr uint32_t kMsgSysKeyUp = 0x0105;
constexpr uint32_t kMsgSysChar = 0x0106;
constexpr uint32_t kMsgInitDialog = 0x0110;
constexpr uint32_t kMsgCommand = 0x0111;
constexpr uint32_t kMsgSysCommand = 0x0112;
constexpr uint32_t kMsgTimer = 0x0113;
constexpr uint32_t kMsgMouseMove = 0x0200;
constexpr uint32_t kMsgLeftButtonDown = 0x0201;
constexpr uint32_t kMsgLeftButtonUp = 0x0202;
constexpr uint32_t kMsgLeftButtonDoubleClick = 0x0203;
// In NT, numbers from here up are left to window classes and programs, so a private message
// written as kMsgUser + n stays clear of the system and control messages.
constexpr uint32_t kMsgUser = 0x0400;

// Edit control messages.
constexpr uint32_t kMsgEditGetSelection = 0x00B0;
constexpr uint32_t kMsgEditSetSelection = 0x00B1;
constexpr uint32_t kMsgEditReplaceSelection = 0x00C2;
constexpr uint32_t kMsgEditLimitText = 0x00C5;
constexpr uint32_t kMsgEditSetReadOnly = 0x00CF;

// Button and list box messages, handled by the dialog controls built on these classes.
constexpr uint32_t kMsgButtonGetCheck = 0x00F0;
constexpr uint32_t kMsgButtonSetCheck = 0x00F1;
constexpr uint32_t kMsgListBoxAddString = 0x0180;
constexpr uint32_t kMsgListBoxResetContent = 0x0184;
constexpr uint32_t kMsgListBoxGetCount = 0x018B;

// Notification codes carried in the high word of a command's wParam.
constexpr uint32_t kButtonClicked = 0;
// Codes are unique only within one control class: 5 is also kListBoxKillFocus. A parent must know
// from the id or handle which kind of control sent the command before reading the code.
constexpr uint32_t kButtonDoubleClicked = 5;
constexpr uint32_t kButtonSetFocus = 6;
constexpr uint32_t kButtonKillFocus = 7;
constexpr uint32_t kEditSetFocus = 0x0100;
constexpr uint32_t kEditKillFocus = 0x0200;
constexpr uint32_t kEditChange = 0x0300;
// Sent instead of kEditChange when typed input would exceed the limit; the text is then unchanged.
constexpr uint32_t kEditMaxText = 0x0501;
constexpr uint32_t kListBoxSelectionChange = 1;
constexpr uint32_t kListBoxDoubleClick = 2;
constexpr uint32_t kListBoxSetFocus = 4;
constexpr uint32_t kListBoxKillFocus = 5;

// kMsgSize wParam.
constexpr uint32_t kSizeRestored = 0;
constexpr uint32_t kSizeMinimized = 1;
constexpr uint32_t kSizeMaximized = 2;

// Window styles.
constexpr uint32_t kStyleOverlapped = 0x00000000;
constexpr uint32_t kStylePopup = 0x80000000;
// Separates children from top-level windows: an edit field notifies its parent only with this bit
// set, and a snapshot is refused for a window that has it.
constexpr uint32_t kStyleChild = 0x40000000;
constexpr uint32_t kStyleMinimize = 0x20000000;
constexpr uint32_t kStyleVisible = 0x10000000;
constexpr uint32_t kStyleDisabled = 0x08000000;
constexpr uint32_t kStyleClipSiblings = 0x04000000;
constexpr uint32_t kStyleClipChildren = 0x02000000;
constexpr uint32_t kStyleMaximize = 0x01000000;
// This is kStyleBorder and kStyleDialogFrame together. A nonzero test also passes for a window
// with only a border, so compare (style & kStyleCaption) with kStyleCaption.
constexpr uint32_t kStyleCaption = 0x00C00000;
constexpr uint32_t kStyleBorder = 0x00800000;
constexpr uint32_t kStyleDialogFrame = 0x00400000;
constexpr uint32_t kStyleVerticalScroll = 0x00200000;
constexpr uint32_t kStyleHorizontalScroll = 0x00100000;
constexpr uint32_t kStyleSystemMenu = 0x00080000;
constexpr uint32_t kStyleThickFrame = 0x00040000;
constexpr uint32_t kStyleGroup = 0x00020000;
constexpr uint32_t kStyleTabStop = 0x00010000;
// Shares its bit with kStyleGroup, as kStyleMaximizeBox does with kStyleTabStop. The bit cannot be
// read without knowing whether the window is a framed window or a control in a dialog.
constexpr uint32_t kStyleMinimizeBox = 0x00020000;
constexpr uint32_t kStyleMaximizeBox = 0x00010000;
// The sum of caption 0x00C00000, system menu 0x00080000, thick frame 0x00040000, minimize box
// 0x00020000 and maximize box 0x00010000.
constexpr uint32_t kStyleOverlappedWindow = 0x00CF0000;

// Control styles (low word of the style).
constexpr uint32_t kStaticLeft = 0x0000;
constexpr uint32_t kStaticCenter = 0x0001;
constexpr uint32_t kStaticRight = 0x0002;
constexpr uint32_t kStaticLeftNoWordWrap = 0x000C;
constexpr uint32_t kStaticNoPrefix = 0x0080;
constexpr uint32_t kEditLeft = 0x0000;
constexpr uint32_t kEditMultiLine = 0x0004;
constexpr uint32_t kEditPassword = 0x0020;
constexpr uint32_t kEditAutoVerticalScroll = 0x0040;
constexpr uint32_t kEditAutoHorizontalScroll = 0x0080;
constexpr uint32_t kEditReadOnly = 0x0800;
constexpr uint32_t kEditWantReturn = 0x1000;
constexpr uint32_t kButtonPush = 0x0000;
constexpr uint32_t kButtonDefaultPush = 0x0001;
constexpr uint32_t kButtonCheckBox = 0x0002;
// Button kinds are numbers, not flags: 3 contains the bits of 1 and 2 without being either kind,
// so compare the whole kind instead of testing single bits.
constexpr uint32_t kButtonAutoCheckBox = 0x0003;
constexpr uint32_t kButtonRadio = 0x0004;
constexpr uint32_t kButtonGroupBox = 0x0007;
constexpr uint32_t kButtonAutoRadio = 0x0009;
constexpr uint32_t kListBoxNotify = 0x0001;
constexpr uint32_t kListBoxMultipleSelection = 0x0008;

// Class styles.
constexpr uint32_t kClassVerticalRedraw = 0x0001;
constexpr uint32_t kClassHorizontalRedraw = 0x0002;
constexpr uint32_t kClassDoubleClicks = 0x0008;

// Show commands.
constexpr uint32_t kShowHide = 0;
constexpr uint32_t kShowNormal = 1;
constexpr uint32_t kShowMinimized = 2;
constexpr uint32_t kShowMaximized = 3;
constexpr uint32_t kShowNoActivate = 4;
constexpr uint32_t kShowShow = 5;
constexpr uint32_t kShowMinimize = 6;
constexpr uint32_t kShowMinNoActive = 7;
constexpr uint32_t kShowNA = 8;
constexpr uint32_t kShowRestore = 9;

// Virtual keys used by accelerators and the key translation.
constexpr uint32_t kKeyBack = 0x08;
constexpr uint32_t kKeyTab = 0x09;
constexpr uint32_t kKeyReturn = 0x0D;
constexpr uint32_t kKeyShift = 0x10;
constexpr uint32_t kKeyControl = 0x11;
constexpr uint32_t kKeyAlt = 0x12;
constexpr uint32_t kKeyEscape = 0x1B;
constexpr uint32_t kKeySpace = 0x20;
constexpr uint32_t kKeyLeft = 0x25;
constexpr uint32_t kKeyUp = 0x26;
constexpr uint32_t kKeyRight = 0x27;
constexpr uint32_t kKeyDown = 0x28;
constexpr uint32_t kKeyDelete = 0x2E;
constexpr uint32_t kKeyF1 = 0x70;

// Message box styles and results.
constexpr uint32_t kBoxOk = 0x00;
constexpr uint32_t kBoxOkCancel = 0x01;
constexpr uint32_t kBoxAbortRetryIgnore = 0x02;
constexpr uint32_t kBoxYesNoCancel = 0x03;
constexpr uint32_t kBoxYesNo = 0x04;
constexpr uint32_t kBoxRetryCancel = 0x05;
constexpr uint32_t kBoxIconError = 0x10;
constexpr uint32_t kBoxIconQuestion = 0x20;
// Icons are values of one field too: 0x30 is 0x10 | 0x20, so mask with 0xF0 and compare. A full
// style joins one value of each group, as in 0x04 | 0x20 | 0x100 = 0x124 for yes and no buttons, a
// question icon and the second button as default.
constexpr uint32_t kBoxIconWarning = 0x30;
constexpr uint32_t kBoxIconInformation = 0x40;
constexpr uint32_t kBoxDefaultButton1 = 0x000;
constexpr uint32_t kBoxDefaultButton2 = 0x100;
constexpr uint32_t kBoxDefaultButton3 = 0x200;
constexpr int kIdOk = 1;
constexpr int kIdCancel = 2;
constexpr int kIdAbort = 3;
constexpr int kIdRetry = 4;
constexpr int kIdIgnore = 5;
constexpr int kIdYes = 6;
constexpr int kIdNo = 7;

// Menu check states returned by MenuCheckItem.
constexpr uint32_t kMenuUnchecked = 0x0000;
constexpr uint32_t kMenuChecked = 0x0008;
// Every bit is set, including that of kMenuChecked, so compare with this value before testing the
// check bit, or a missing item reads as checked.
constexpr uint32_t kMenuItemNotFound = 0xffffffffu;

// NT's window manager error codes.
constexpr uint32_t kErrorCannotFindWindowClass = 1407;
constexpr uint32_t kErrorClassAlreadyExists = 1410;
constexpr uint32_t kErrorClassDoesNotExist = 1411;
constexpr uint32_t kErrorInvalidMenuHandle = 1401;
constexpr uint32_t kErrorInvalidThreadId = 1444;

// Packs two 16-bit values as NT does in wParam and lParam.
constexpr uint32_t MakeLong(uint32_t low, uint32_t high) { return (low & 0xffff) | ((high & 0xffff) << 16); }
// LowWord and HighWord undo MakeLong: 0x03000005 gives 5 and 0x0300. The results are unsigned, so
// a packed -1 comes back as 65535 and needs a cast to int16_t where a sign matters.
constexpr uint32_t LowWord(uint64_t value) { return (uint32_t)(value & 0xffff); }
constexpr uint32_t HighWord(uint64_t value) { return (uint32_t)((value >> 16) & 0xffff); }
