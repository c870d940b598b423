/*
 * Answers setup dialogs from a script of sections or, without one, from lines read on standard
 * input. The first question whether a script exists tries the path in the environment once.
 * SetupAnswerDialog then spends the next unused section that bears the dialog's name, or describes
 * the dialog and prompts. Both ways lead through ApplyLine, which works the controls with messages
 * and clicks so that the dialog's own procedure reacts. When no answer is left, Exit or Cancel is
 * given once per AnswerState, and a further call returns 0 to tell the caller to give up.
 */
#include "setupkit/setup_answers.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

#include "platform/dialogs.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/text.h"
#include "setupkit/answer_dialog.h"

namespace {

struct AnswerLine {
    std::string key;
    std::string value;
};

struct AnswerSection {
    std::string dialog;
    std::vector<AnswerLine> lines;
    // Set once when a showing takes the section. Nothing clears it; loading or resetting drops the
    // sections themselves.
    int used = 0;
};

struct AnswerScript {
    int loaded = 0;    // a load was tried (from the environment or by a call)
    int scripted = 0;  // answers come from sections
    std::vector<AnswerSection> sections;
};
AnswerScript script;

// The result points into the caller's text and lives no longer than it. Carriage returns count as
// space, so scripts with Windows line ends parse alike.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && isspace((unsigned char)text.front())) text.remove_prefix(1);
    while (!text.empty() && isspace((unsigned char)text.back())) text.remove_suffix(1);
    return text;
}

// A "key=value" line, or a bare word that names a button. Returns 0 for a blank or comment line.
int ParseLine(std::string_view line, AnswerLine *line_r) {
    line = Trim(line);
    if (line.empty() || line.front() == ';' || line.front() == '#') return 0;
    // Only the first "=" splits: 427=a=b gives the key 427 and the value a=b. An empty value is
    // kept, so 427= empties that control.
    size_t equals = line.find('=');
    if (equals == std::string_view::npos) {
        line_r->key = "button";
        line_r->value = std::string(line);
    } else {
        line_r->key = std::string(Trim(line.substr(0, equals)));
        line_r->value = std::string(Trim(line.substr(equals + 1)));
    }
    return 1;
}

int ParseScript(std::string_view text, std::vector<AnswerSection> *sections_r) {
    // Collected apart and swapped in at the end, so a malformed script leaves the caller's
    // sections untouched.
    std::vector<AnswerSection> sections;
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = Trim(text.substr(0, end));
        // The last line may lack a newline: end is then npos, the line took all that was left, and
        // the empty view ends the loop.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.empty() || line.front() == ';' || line.front() == '#') continue;
        if (line.front() == '[') {
            if (line.back() != ']' || line.size() < 3) return 0;
            AnswerSection section;
            section.dialog = std::string(Trim(line.substr(1, line.size() - 2)));
            // [#800] and [800] name the same dialog. SetupRunDialog drops the same mark from
            // template names, so the two sides compare equal.
            if (!section.dialog.empty() && section.dialog.front() == '#') section.dialog.erase(0, 1);
            sections.push_back(section);
            continue;
        }
        if (sections.empty()) return 0;  // an answer outside any section
        AnswerLine answer;
        if (ParseLine(line, &answer)) sections.back().lines.push_back(answer);
    }
    sections_r->swap(sections);
    return 1;
}

void LoadFromEnvironment() {
    if (script.loaded) return;
    // Set before the attempt, so an unreadable script is reported once and not tried again at the
    // next dialog.
    script.loaded = 1;
    char path[1024];
    if (EnvironmentGet("ORVEX_SETUP_ANSWERS", path, sizeof path) && path[0]) {
        if (!SetupAnswersLoad(path))
            fprintf(stderr, "setup: cannot read the answer script %s; asking on the terminal\n", path);
    }
}

// ---- the controls of a dialog

std::string ClassOf(WindowHandle window) {
    char name[64];
    WindowGetClassName(window, name, sizeof name);
    return name;
}

std::string TextOf(WindowHandle window) {
    char text[1024];
    WindowGetText(window, text, sizeof text);
    return text;
}

// The type is a number within the masked bits, not a set of flags, so callers compare it for
// equality.
uint32_t ButtonType(WindowHandle window) { return WindowGetStyle(window) & kButtonTypeMask; }

int IsPushButton(WindowHandle window) {
    if (!EqualNoCase(ClassOf(window), "BUTTON")) return 0;
    uint32_t type = ButtonType(window);
    return type == kButtonPush || type == kButtonDefaultPush;
}

int IsOptionButton(WindowHandle window) {
    if (!EqualNoCase(ClassOf(window), "BUTTON")) return 0;
    uint32_t type = ButtonType(window);
    return type == kButtonCheckBox || type == kButtonAutoCheckBox || type == kButtonRadio ||
           type == kButtonAutoRadio || type == kButtonThreeState || type == kButtonAutoThreeState;
}

// A button's text without its mnemonic marks, in upper case.
std::string ButtonWord(WindowHandle window) {
    std::string word;
    for (char each : TextOf(window))
        if (each != '&') word.push_back((char)toupper((unsigned char)each));
    return std::string(Trim(word));
}

// ButtonNamed compares a string with this result, and GiveFallback prints it. An id added to
// either needs a case here, since neither can take a null.
const char *KnownButtonName(uint32_t id) {
    switch (id) {
        case 403: return "CONTINUE";
        case 402: return "BACK";
        case 424: return "EXIT";
        case 2: return "CANCEL";
        case 408: return "HELP";
        case 1: return "OK";
        default: return nullptr;
    }
}

// A real click: the button's own handling decides what it means.
void ClickControl(WindowHandle control) {
    // The point (2, 2) is packed with x in the low half. Both messages are sent, not posted, so
    // the dialog's reaction has run on return and the dialog may be gone; callers test it again
    // before the next line.
    WindowSendMessage(control, kMsgLeftButtonDown, 0, (intptr_t)MakeLong(2, 2));
    WindowSendMessage(control, kMsgLeftButtonUp, 0, (intptr_t)MakeLong(2, 2));
}

// Presses the button with the id; one the template lacks (Cancel, mostly)
// is given as the command the close box or Escape would give. Returns 0 for
// a disabled button, which a click does not reach.
int PressButton(WindowHandle dialog, uint32_t id) {
    WindowHandle control = DialogGetItem(dialog, id);
    if (!control) {
        WindowSendMessage(dialog, kMsgCommand, MakeLong(id, kButtonClicked), 0);
        return 1;
    }
    if (!WindowIsEnabled(control)) return 0;
    ClickControl(control);
    return 1;
}

// A key goes to the dialog's control that has the focus, else its first control.
void PressKey(WindowHandle dialog, uint32_t key) {
    WindowHandle target = WindowGetFocus();
    // Climbs from the focus towards the dialog. Reaching null means that the focus is elsewhere or
    // nowhere, and the key must not go to another window.
    WindowHandle above = target;
    while (above && above != dialog) above = WindowGetParent(above);
    if (!above) target = WindowGetFirstChild(dialog);
    if (!target) target = dialog;
    // Posted, so that the key passes through the message loop, where dialog handling turns Escape
    // and Return into commands. Its effect therefore comes only after the caller has returned to
    // that loop.
    WindowPostMessage(target, kMsgKeyDown, key, 0);
    WindowPostMessage(target, kMsgKeyUp, key, 0);
}

// The button a word names, 0 when none.
uint32_t ButtonNamed(WindowHandle dialog, const std::string &word) {
    std::string upper;
    for (char each : word) upper.push_back((char)toupper((unsigned char)each));
    // Digits win over captions: "424" is control 424, and "2 Copies" would be read as control 2.
    // The number is not checked against the dialog; PressButton deals with an absent control.
    if (!upper.empty() && isdigit((unsigned char)upper[0])) return (uint32_t)strtoul(upper.c_str(), nullptr, 10);
    // Lets OK stand for Continue in a dialog that has a control 403 but no control 1.
    if (upper == "OK" && !DialogGetItem(dialog, 1) && DialogGetItem(dialog, 403)) return 403;
    // The fixed words come before captions and give their id even when the dialog has no such
    // control, so that CANCEL can still reach it as a command.
    for (uint32_t id : {403u, 402u, 424u, 2u, 408u, 1u})
        if (upper == KnownButtonName(id)) return id;
    // Captions are compared without "&" and in upper case, so browse... finds a button written
    // &Browse... among the dialog's direct children.
    for (WindowHandle child = WindowGetFirstChild(dialog); child; child = WindowGetNextSibling(child))
        if (IsPushButton(child) && ButtonWord(child) == upper) return WindowGetId(child);
    return 0;
}

WindowHandle ListOf(WindowHandle dialog) {
    // Control 429 is taken without a look at its class; the search by class starts only when there
    // is no such control.
    WindowHandle list = DialogGetItem(dialog, 429);
    if (list) return list;
    for (WindowHandle child = WindowGetFirstChild(dialog); child; child = WindowGetNextSibling(child))
        if (EqualNoCase(ClassOf(child), "LISTBOX")) return child;
    return 0;
}

std::vector<uint32_t> NumbersOf(const std::string &text) {
    std::vector<uint32_t> numbers;
    std::string_view rest = text;
    while (!rest.empty()) {
        size_t comma = rest.find(',');
        std::string item(Trim(rest.substr(0, comma)));
        // Empty items are skipped, so "2, 5," gives 2 and 5. A word that is no number becomes 0.
        if (!item.empty()) numbers.push_back((uint32_t)strtoul(item.c_str(), nullptr, 10));
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
    return numbers;
}

void SetOptions(WindowHandle dialog, const std::string &value, int checked) {
    for (uint32_t number : NumbersOf(value)) {
        // Option 2 is control 452. A number without a control is reported, and the others are
        // still applied.
        WindowHandle option = DialogGetItem(dialog, 450 + number);
        if (!option) {
            fprintf(stderr, "setup: the dialog has no option %u\n", (unsigned)number);
            continue;
        }
        // A click toggles, so it is given only when the state differs from the wanted one; asking
        // for an option that is already set changes nothing. The state is read anew for each
        // number, since an earlier click may have changed other buttons.
        if ((DialogIsButtonChecked(dialog, 450 + number) != 0) != (checked != 0)) {
            if (!WindowIsEnabled(option))
                fprintf(stderr, "setup: option %u is greyed\n", (unsigned)number);
            else
                ClickControl(option);
        }
    }
}

void SelectEntries(WindowHandle dialog, const std::string &value) {
    WindowHandle list = ListOf(dialog);
    if (!list) {
        fprintf(stderr, "setup: the dialog has no list\n");
        return;
    }
    int multiple = (WindowGetStyle(list) & kListBoxMultipleSelection) != 0;
    // Index -1 addresses the whole list, so the entries named replace the old selection instead of
    // adding to it.
    if (multiple) WindowSendMessage(list, kMsgListBoxSetSelection, 0, -1);
    std::string_view rest = value;
    while (!rest.empty()) {
        size_t bar = rest.find('|');
        std::string entry(Trim(rest.substr(0, bar)));
        rest = bar == std::string_view::npos ? std::string_view() : rest.substr(bar + 1);
        // Starting at -1 searches from the first entry. An entry not found is reported and
        // skipped.
        intptr_t index = WindowSendMessage(list, kMsgListBoxFindStringExact, (uintptr_t)-1, (intptr_t)entry.c_str());
        if (index == kListBoxError) {
            fprintf(stderr, "setup: the list has no entry \"%s\"\n", entry.c_str());
            continue;
        }
        // The two messages take their arguments differently: the multiple form has the on switch
        // first and the index second, the single form has the index first. In a single-selection
        // list the last entry found wins.
        if (multiple)
            WindowSendMessage(list, kMsgListBoxSetSelection, 1, index);
        else
            WindowSendMessage(list, kMsgListBoxSetCurrentSelection, (uintptr_t)index, 0);
    }
    // Selecting by message does not notify the parent, so the notice a user's click would cause is
    // sent by hand. It goes out once, after the last entry, so the dialog sees the finished
    // selection.
    WindowSendMessage(WindowGetParent(list), kMsgCommand, MakeLong(WindowGetId(list), kListBoxSelectionChange),
                      (intptr_t)list);
}

// Applies one line. Returns 1 when it was the button (the answer is given),
// 0 for any other line, -1 when the button cannot be pressed.
int ApplyLine(WindowHandle dialog, const AnswerLine &line) {
    if (EqualNoCase(line.key, "button")) {
        // Keys are compared before button names. The result is 1 although the key is only posted,
        // so the dialog is normally still open at this point.
        if (EqualNoCase(line.value, "ESCAPE")) {
            PressKey(dialog, kKeyEscape);
            return 1;
        }
        if (EqualNoCase(line.value, "RETURN")) {
            PressKey(dialog, kKeyReturn);
            return 1;
        }
        // No such button and a greyed one both give -1: a script drops the rest of its section,
        // while the terminal prompts again.
        uint32_t id = ButtonNamed(dialog, line.value);
        if (!id) {
            fprintf(stderr, "setup: the dialog has no button \"%s\"\n", line.value.c_str());
            return -1;
        }
        if (!PressButton(dialog, id)) {
            fprintf(stderr, "setup: the button \"%s\" is greyed\n", line.value.c_str());
            return -1;
        }
        return 1;
    }
    // A leading digit marks a control number, so the named keys below can never begin with one.
    if (!line.key.empty() && isdigit((unsigned char)line.key[0])) {
        uint32_t id = (uint32_t)strtoul(line.key.c_str(), nullptr, 10);
        if (!DialogGetItem(dialog, id) || !DialogSetItemText(dialog, id, line.value.c_str()))
            fprintf(stderr, "setup: the dialog has no control %u\n", (unsigned)id);
    } else if (EqualNoCase(line.key, "option")) {
        SetOptions(dialog, line.value, 1);
    } else if (EqualNoCase(line.key, "clear")) {
        SetOptions(dialog, line.value, 0);
    } else if (EqualNoCase(line.key, "select")) {
        SelectEntries(dialog, line.value);
    } else {
        fprintf(stderr, "setup: unknown answer \"%s\"\n", line.key.c_str());
    }
    // Trouble with a line other than the button is only reported. Returning 0 lets the following
    // lines, and above all the button, still be applied.
    return 0;
}

int GiveFallback(WindowHandle dialog, AnswerState *state) {
    // Marks the last resort as spent, whatever the press achieves. If the dialog outlives it, the
    // next SetupAnswerDialog call returns 0 instead of pressing for ever.
    state->fallbackGiven = 1;
    uint32_t id = DialogGetItem(dialog, 424) ? 424 : 2;
    fprintf(stderr, "setup: no answer for dialog %s; answering %s\n", state->name.c_str(), KnownButtonName(id));
    PressButton(dialog, id);
    return 2;
}

// ---- the terminal

std::string lastFrameTitle;

void Describe(WindowHandle dialog, const char *name) {
    // The frame's title heads the dialogs once, as the window behind them shows it.
    WindowHandle frame = WindowGetParent(dialog);
    std::string title = frame ? TextOf(frame) : "";
    if (!title.empty() && title != lastFrameTitle) fprintf(stderr, "\n==== %s ====\n", title.c_str());
    lastFrameTitle = title;
    fprintf(stderr, "\n---- %s (dialog %s) ----\n", TextOf(dialog).c_str(), name);
    std::string buttons;
    for (WindowHandle child = WindowGetFirstChild(dialog); child; child = WindowGetNextSibling(child)) {
        if (!WindowIsVisible(child)) continue;
        std::string kind = ClassOf(child);
        uint32_t id = WindowGetId(child);
        const char *greyed = WindowIsEnabled(child) ? "" : " (greyed)";
        if (EqualNoCase(kind, "STATIC")) {
            // The low five bits of a static control's style hold its type. Icons and bitmaps are
            // passed over because they have no words to show.
            uint32_t type = WindowGetStyle(child) & 0x1F;
            std::string text = TextOf(child);
            if (type != kStaticIcon && type != kStaticBitmap && !text.empty())
                fprintf(stderr, "  %s\n", text.c_str());
        } else if (EqualNoCase(kind, "EDIT")) {
            // The content of a password field must not reach standard error, which may well be
            // kept in a log.
            int masked = (WindowGetStyle(child) & kEditPassword) != 0;
            fprintf(stderr, "  field %u: %s%s\n", (unsigned)id, masked ? "(hidden)" : TextOf(child).c_str(), greyed);
        } else if (EqualNoCase(kind, "LISTBOX")) {
            intptr_t count = WindowSendMessage(child, kMsgListBoxGetCount, 0, 0);
            int multiple = (WindowGetStyle(child) & kListBoxMultipleSelection) != 0;
            intptr_t current = WindowSendMessage(child, kMsgListBoxGetCurrentSelection, 0, 0);
            fprintf(stderr, "  list %u:\n", (unsigned)id);
            for (intptr_t index = 0; index < count; index++) {
                char entry[256];
                ListBoxGetEntryText(child, (int)index, entry, sizeof entry);
                // A multiple-selection list is asked about each entry, because its current
                // selection is only the entry with the focus. Testing for more than 0 keeps an
                // error, which is negative, from showing as selected.
                int selected = multiple ? WindowSendMessage(child, kMsgListBoxGetSelection, (uintptr_t)index, 0) > 0
                                        : index == current;
                fprintf(stderr, "    %s %s\n", selected ? ">" : " ", entry);
            }
        } else if (IsOptionButton(child)) {
            int checked = DialogIsButtonChecked(dialog, id) != 0;
            // Controls 451 to 460 are shown under the number that the option key takes: control
            // 452 appears as option 2. Others appear under their control id.
            if (id >= 451 && id <= 460)
                fprintf(stderr, "  option %u [%s] %s%s\n", (unsigned)(id - 450), checked ? "x" : " ",
                        TextOf(child).c_str(), greyed);
            else
                fprintf(stderr, "  check %u [%s] %s%s\n", (unsigned)id, checked ? "x" : " ", TextOf(child).c_str(), greyed);
        } else if (IsPushButton(child) && WindowIsEnabled(child)) {
            // A button with a known id is listed under its fixed word even if its caption differs,
            // since that word is what ButtonNamed accepts for it. Greyed buttons are left out
            // because they cannot be pressed.
            const char *known = KnownButtonName(id);
            buttons += "  ";
            buttons += known ? known : ButtonWord(child);
        }
    }
    fprintf(stderr, "  buttons:%s\n", buttons.c_str());
    fprintf(stderr, "Answer with lines such as 427=text, option=2, select=entry; then a button: ");
    fflush(stderr);
}

int ReadInputLine(std::string *line_r) {
    char buffer[1024];
    if (!fgets(buffer, sizeof buffer, stdin)) return 0;
    *line_r = buffer;
    // Answers piped in are shown after the prompt, as a person's typing would be.
    if (!isatty(0)) fprintf(stderr, "%s%s", buffer, strchr(buffer, '\n') ? "" : "\n");
    // The rest of an overlong line is dropped, not taken as the next answer.
    while (!line_r->empty() && line_r->back() != '\n') {
        // Of a 2000-character line the first 1023 are kept, and the chunk that holds the newline
        // ends the loop. A last line without a newline also comes here; the read fails at the end
        // of input and the line stands.
        if (!fgets(buffer, sizeof buffer, stdin)) break;
        if (strchr(buffer, '\n')) break;
    }
    return 1;
}

int AnswerFromTerminal(WindowHandle dialog, AnswerState *state) {
    Describe(dialog, state->name.c_str());
    std::string text;
    while (ReadInputLine(&text)) {
        AnswerLine line;
        if (!ParseLine(text, &line)) continue;
        // An earlier line's click may have ended the dialog. That counts as answered, and the line
        // just read is not applied.
        if (!WindowIsValid(dialog)) return 1;
        int result = ApplyLine(dialog, line);
        if (result == 1) return 1;
        fprintf(stderr, "> ");
        fflush(stderr);
    }
    fprintf(stderr, "\n");
    // Reached only at the end of the input; a greyed or unknown button merely leads to another
    // prompt.
    return GiveFallback(dialog, state);
}

}  // namespace

int SetupAnswersLoad(const char *path) {
    // Counts as the load attempt, so the environment does not later override an explicit call. The
    // old script is dropped first, and a failure therefore leaves the terminal in charge.
    script.loaded = 1;
    script.scripted = 0;
    script.sections.clear();
    FileHandle file = FileOpen(path, kAccessRead, kShareReadWrite, kOpenExisting);
    if (file == kInvalidFile) return 0;
    std::string text;
    char buffer[4096];
    uint32_t got = 0;
    while (FileRead(file, buffer, sizeof buffer, &got) && got > 0) text.append(buffer, got);
    FileClose(file);
    return SetupAnswersLoadText(text.c_str());
}

int SetupAnswersLoadText(const char *text) {
    script.loaded = 1;
    script.scripted = 0;
    script.sections.clear();
    if (!text || !ParseScript(text, &script.sections)) {
        script.sections.clear();
        return 0;
    }
    // An empty text is a valid script without sections: dialogs then get the fallback answer and
    // nobody is asked at the terminal.
    script.scripted = 1;
    return 1;
}

void SetupAnswersReset() {
    // Clearing this mark is what lets the next dialog look at the environment again.
    script.loaded = 0;
    script.scripted = 0;
    script.sections.clear();
}

int SetupAnswersScripted() {
    LoadFromEnvironment();
    return script.scripted;
}

// Does not start the load from the environment, so the count is 0 until a dialog or an explicit
// call has loaded a script. A null name counts like an empty one.
size_t SetupAnswersLeft(const char *dialogName) {
    size_t left = 0;
    for (const AnswerSection &section : script.sections)
        if (!section.used && (!dialogName || !dialogName[0] || EqualNoCase(section.dialog, dialogName))) left++;
    return left;
}

int SetupAnswerDialog(WindowHandle dialog, AnswerState *state) {
    // The only way to a result of 0: the fallback was already given and did not end the dialog.
    if (state->fallbackGiven) return 0;
    if (!SetupAnswersScripted()) return AnswerFromTerminal(dialog, state);
    // The loops hold references into the script while clicks run dialog code, so that code must
    // not load or reset the script.
    for (AnswerSection &section : script.sections) {
        if (section.used || !EqualNoCase(section.dialog, state->name)) continue;
        // Marked before its lines are applied, because a click can open a further dialog that is
        // answered from within it. A nested dialog of the same name must take the next section.
        section.used = 1;
        for (const AnswerLine &line : section.lines) {
            if (!WindowIsValid(dialog)) return 1;
            int result = ApplyLine(dialog, line);
            if (result == 1) return 1;
            // The section stays spent. With two sections for 800 and a greyed button in the first,
            // the caller's next call takes the second.
            if (result < 0) break;
        }
        // A section without a usable button leaves the dialog to the next one.
        return 1;
    }
    return GiveFallback(dialog, state);
}

// Help never uses up a section of the script. Its text is printed only when a person answers at
// the terminal; either way button 424 is then pressed, and the callers close the window if it is
// still open.
void SetupAnswerHelp(WindowHandle help) {
    if (!SetupAnswersScripted()) {
        fprintf(stderr, "\n---- %s ----\n", TextOf(help).c_str());
        for (WindowHandle child = WindowGetFirstChild(help); child; child = WindowGetNextSibling(child))
            if (EqualNoCase(ClassOf(child), "STATIC") && WindowIsVisible(child) && !TextOf(child).empty())
                fprintf(stderr, "  %s\n", TextOf(child).c_str());
    }
    PressButton(help, 424);
}
