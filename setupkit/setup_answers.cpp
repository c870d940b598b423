/*
 * Answers the setup dialogs in place of mouse and keyboard, from a script of sections or, when no
 * script was named, from lines on standard input. SetupAnswerDialog takes the next unused section
 * for the dialog and hands its lines to ApplyLine, which works the real controls; typed lines take
 * the same path through AnswerFromTerminal. When answers run out, GiveFallback leaves the dialog
 * by Exit or the nearest thing to it. Everything shares one script object without a lock, filled
 * from the environment on first use unless a caller has loaded a text before.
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

#include "platform/console.h"
#include "platform/dialogs.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/text.h"
#include "setupkit/answer_dialog.h"

namespace {

// The key is a control number or one of the words KnownKey accepts; a bare word in the script is
// stored as the value of key "button".
struct AnswerLine {
    std::string key;
    std::string value;
};

// The answers for one showing of a dialog. Several sections may carry the same name; they are used
// up in script order, one for each request.
struct AnswerSection {
    std::string dialog;
    std::vector<AnswerLine> lines;
    int line = 0;  // where the section begins in the script
    int used = 0;
};

// loaded without scripted means that the terminal answers. scripted with no sections and a problem
// text means that a named script failed to load, which SetupAnswersFromEnvironment reports as -1.
struct AnswerScript {
    int loaded = 0;    // a load was tried (from the environment or by a call)
    int scripted = 0;  // answers come from sections
    std::vector<AnswerSection> sections;
    char problem[256] = "";  // why the last load failed
    int misses = 0;          // scripted answers that could not be given as written
};
AnswerScript script;

// The result points into the caller's text and must not outlive it. The casts are needed because
// isspace is undefined for negative char values.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && isspace((unsigned char)text.front())) text.remove_prefix(1);
    while (!text.empty() && isspace((unsigned char)text.back())) text.remove_suffix(1);
    return text;
}

// A "key=value" line, or a bare word that names a button. Returns 0 for a blank or comment line.
int ParseLine(std::string_view line, AnswerLine *line_r) {
    line = Trim(line);
    if (line.empty() || line.front() == ';' || line.front() == '#') return 0;
    // The first equals sign divides the line, so "427=a=b" gives key "427" and value "a=b".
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

// A leading digit is enough to pass as a control number; whether the dialog has such a control is
// found out only in ApplyLine.
int KnownKey(const std::string &key) {
    if (!key.empty() && isdigit((unsigned char)key[0])) return 1;
    for (const char *known : {"button", "option", "clear", "select"})
        if (EqualNoCase(key, known)) return 1;
    return 0;
}

// Returns 1, or 0 with the line and what is wrong with it in problem_r.
int ParseScript(std::string_view text, std::vector<AnswerSection> *sections_r, char *problem_r,
                size_t problemSize) {
    // Sections are gathered here and swapped out at the end, so a malformed script leaves the
    // caller's vector as it was.
    std::vector<AnswerSection> sections;
    int lineNumber = 0;
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = Trim(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        // Blank and comment lines are counted as well, so that the number in a message is the one
        // an editor shows.
        lineNumber++;
        if (line.empty() || line.front() == ';' || line.front() == '#') continue;
        if (line.front() == '[') {
            if (line.back() != ']' || line.size() < 3) {
                FormatTextCut(problem_r, problemSize, "line %d: a section name without its ]", lineNumber);
                return 0;
            }
            AnswerSection section;
            section.dialog = std::string(Trim(line.substr(1, line.size() - 2)));
            // "[#300]" and "[300]" name the same dialog.
            if (!section.dialog.empty() && section.dialog.front() == '#') section.dialog.erase(0, 1);
            section.line = lineNumber;
            sections.push_back(section);
            continue;
        }
        if (sections.empty()) {
            FormatTextCut(problem_r, problemSize, "line %d: an answer before the first section", lineNumber);
            return 0;
        }
        AnswerLine answer;
        if (!ParseLine(line, &answer)) continue;
        // Checked while loading, so that a misspelt word is refused before the first dialog
        // instead of halfway through a run. An empty key, as in "=text", is refused too.
        if (!KnownKey(answer.key)) {
            FormatTextCut(problem_r, problemSize, "line %d: unknown answer \"%s\"", lineNumber,
                          answer.key.c_str());
            return 0;
        }
        sections.back().lines.push_back(answer);
    }
    sections_r->swap(sections);
    return 1;
}

void LoadFromEnvironment() {
    // Any earlier load counts, also one made by a call: a script given through SetupAnswersLoad is
    // not replaced by the one in the environment.
    if (script.loaded) return;
    // Set before the attempt, so that a missing variable or a bad script is not looked for again
    // at each query.
    script.loaded = 1;
    char path[1024];
    if (EnvironmentGet("ORVEX_SETUP_ANSWERS", path, sizeof path) && path[0]) {
        if (!SetupAnswersLoad(path)) {
            fprintf(stderr, "setup: answer script %s: %s\n", path, script.problem);
            // A run that named a script is unattended: nobody is at the terminal to ask.
            script.scripted = 1;
            // Counted after the load, because SetupAnswersLoadText sets the count back to 0.
            script.misses++;
        }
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

// The type is a number in the masked bits, not a set of flags, so callers compare it whole.
uint32_t ButtonType(WindowHandle window) { return WindowGetStyle(window) & kButtonTypeMask; }

int IsPushButton(WindowHandle window) {
    if (!EqualNoCase(ClassOf(window), "BUTTON")) return 0;
    uint32_t type = ButtonType(window);
    return type == kButtonPush || type == kButtonDefaultPush;
}

// A BUTTON of some other type, such as a group box, is neither an option nor a push button.
int IsOptionButton(WindowHandle window) {
    if (!EqualNoCase(ClassOf(window), "BUTTON")) return 0;
    uint32_t type = ButtonType(window);
    return type == kButtonCheckBox || type == kButtonAutoCheckBox || type == kButtonRadio ||
           type == kButtonAutoRadio || type == kButtonThreeState || type == kButtonAutoThreeState;
}

// A button's text without its mnemonic marks, as it reads on screen.
std::string ButtonLabel(WindowHandle window) {
    // "&Continue" becomes "Continue". ButtonNamed takes the marks out of the wanted word as well,
    // so both sides compare alike.
    std::string label;
    for (char each : TextOf(window))
        if (each != '&') label.push_back(each);
    return std::string(Trim(label));
}

// A real click: the button's own handling decides what it means.
void ClickControl(WindowHandle control) {
    // Both messages are needed, as a button acts on the release. They are sent, not posted, so the
    // click has been handled when this returns.
    WindowSendMessage(control, kMsgLeftButtonDown, 0, (intptr_t)MakeLong(2, 2));
    WindowSendMessage(control, kMsgLeftButtonUp, 0, (intptr_t)MakeLong(2, 2));
}

// Presses the dialog's push button with the id. Returns 0 for a disabled
// button, which a click does not reach.
int PressButton(WindowHandle control) {
    // The click messages go straight to the control, so a greyed button has to be held back here.
    if (!WindowIsEnabled(control)) return 0;
    ClickControl(control);
    return 1;
}

// A key goes to the dialog's control that has the focus, else its first control.
void PressKey(WindowHandle dialog, uint32_t key) {
    WindowHandle target = WindowGetFocus();
    WindowHandle above = target;
    while (above && above != dialog) above = WindowGetParent(above);
    // The walk up the parents ends at 0 when nothing has the focus or the focus lies outside this
    // dialog; the key then goes to the first child, or to the dialog when it has none.
    if (!above) target = WindowGetFirstChild(dialog);
    if (!target) target = dialog;
    // Posted, so the key passes through the dialog's message loop like a typed one. The caller
    // gets control back before it has taken effect.
    WindowPostMessage(target, kMsgKeyDown, key, 0);
    WindowPostMessage(target, kMsgKeyUp, key, 0);
}

// The toolkit's own controls, named by the events they give whatever their
// text ("OK" on 403 gives CONTINUE). OK and Cancel are not among them: the
// setup program's dialogs give ids 1 and 2 to buttons of any meaning.
uint32_t ToolkitButtonId(std::string_view name) {
    if (EqualNoCase(name, "CONTINUE")) return 403;
    if (EqualNoCase(name, "BACK")) return 402;
    if (EqualNoCase(name, "EXIT")) return 424;
    if (EqualNoCase(name, "HELP")) return 408;
    return 0;
}

// The visible push button a word names: its control number, its text, the
// first word of its text when no other button begins so, or the toolkit
// event of its control. 0 when none: a name is never taken for a button of
// another meaning that happens to carry the id such a name has elsewhere.
WindowHandle ButtonNamed(WindowHandle dialog, const std::string &word) {
    std::string bare;
    for (char each : word)
        if (each != '&') bare.push_back(each);
    std::string_view name = Trim(bare);
    if (name.empty()) return 0;
    // A word that begins with a digit is matched against control numbers alone; labels and toolkit
    // names are not tried for it.
    int number = isdigit((unsigned char)name[0]);
    uint32_t id = number ? (uint32_t)strtoul(std::string(name).c_str(), nullptr, 10) : 0;
    WindowHandle byPrefix = 0;
    int prefixes = 0;
    for (WindowHandle child = WindowGetFirstChild(dialog); child; child = WindowGetNextSibling(child)) {
        if (!IsPushButton(child) || !WindowIsVisible(child)) continue;
        if (number) {
            if (WindowGetId(child) == id) return child;
            continue;
        }
        std::string label = ButtonLabel(child);
        if (EqualNoCase(label, name)) return child;
        // The blank after the matched part makes it a whole first word: "Add" fits "Add a user"
        // but not "Address".
        if (label.size() > name.size() && label[name.size()] == ' ' &&
            EqualNoCase(std::string_view(label).substr(0, name.size()), name)) {
            byPrefix = child;
            prefixes++;
        }
    }
    // Two candidates leave the word undecided. With "Add a user" and "Add an alias", "Add" picks
    // neither and goes on to the toolkit names, where it is unknown too.
    if (prefixes == 1) return byPrefix;
    uint32_t toolkitId = ToolkitButtonId(name);
    WindowHandle control = toolkitId ? DialogGetItem(dialog, toolkitId) : 0;
    // The control must be a visible push button, but it may be greyed: ApplyLine reports that case
    // with a message of its own.
    return control && IsPushButton(control) && WindowIsVisible(control) ? control : 0;
}

// Control 429 is preferred; without it the first list box among the children is taken.
WindowHandle ListOf(WindowHandle dialog) {
    WindowHandle list = DialogGetItem(dialog, 429);
    if (list) return list;
    for (WindowHandle child = WindowGetFirstChild(dialog); child; child = WindowGetNextSibling(child))
        if (EqualNoCase(ClassOf(child), "LISTBOX")) return child;
    return 0;
}

// Empty items are skipped, so "2, 3," gives 2 and 3.
std::vector<uint32_t> NumbersOf(const std::string &text) {
    std::vector<uint32_t> numbers;
    std::string_view rest = text;
    while (!rest.empty()) {
        size_t comma = rest.find(',');
        std::string item(Trim(rest.substr(0, comma)));
        if (!item.empty()) numbers.push_back((uint32_t)strtoul(item.c_str(), nullptr, 10));
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
    return numbers;
}

void SetOptions(WindowHandle dialog, const std::string &value, int checked) {
    for (uint32_t number : NumbersOf(value)) {
        // Option numbers count from control 450: "option=2" means control 452.
        WindowHandle option = DialogGetItem(dialog, 450 + number);
        if (!option) {
            fprintf(stderr, "setup: the dialog has no option %u\n", (unsigned)number);
            // Option problems are reported and passed over; ApplyLine still returns 0, so the
            // section goes on to its button and no miss is counted.
            continue;
        }
        // Clicked only when the state differs, because a click on a checked box would clear it.
        // The comparisons with 0 turn other nonzero states into plain "checked".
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
    // Index -1 addresses all entries, so the old selection is dropped and just the entries listed
    // in the answer end up selected.
    if (multiple) WindowSendMessage(list, kMsgListBoxSetSelection, 0, -1);
    std::string_view rest = value;
    while (!rest.empty()) {
        size_t bar = rest.find('|');
        std::string entry(Trim(rest.substr(0, bar)));
        rest = bar == std::string_view::npos ? std::string_view() : rest.substr(bar + 1);
        // Start index -1 searches the list from its top. Entries are separated by bars, so "a|b"
        // looks for "a" and then "b"; in a list with single selection the last one found stays.
        intptr_t index = WindowSendMessage(list, kMsgListBoxFindStringExact, (uintptr_t)-1, (intptr_t)entry.c_str());
        if (index == kListBoxError) {
            fprintf(stderr, "setup: the list has no entry \"%s\"\n", entry.c_str());
            continue;
        }
        if (multiple)
            WindowSendMessage(list, kMsgListBoxSetSelection, 1, index);
        else
            WindowSendMessage(list, kMsgListBoxSetCurrentSelection, (uintptr_t)index, 0);
    }
    // A list box sends no notification for a selection made by message, so the dialog is told
    // here; otherwise its procedure would not learn of the change.
    WindowSendMessage(WindowGetParent(list), kMsgCommand, MakeLong(WindowGetId(list), kListBoxSelectionChange),
                      (intptr_t)list);
}

// Applies one line. Returns 1 when it was the button (the answer is given),
// 0 for any other line, -1 when the button cannot be pressed.
int ApplyLine(WindowHandle dialog, const AnswerLine &line) {
    if (EqualNoCase(line.key, "button")) {
        // ESCAPE and RETURN are keys and are tested before the buttons, so a button with such a
        // label has to be named by its number.
        if (EqualNoCase(line.value, "ESCAPE")) {
            PressKey(dialog, kKeyEscape);
            return 1;
        }
        if (EqualNoCase(line.value, "RETURN")) {
            PressKey(dialog, kKeyReturn);
            return 1;
        }
        WindowHandle button = ButtonNamed(dialog, line.value);
        if (!button) {
            fprintf(stderr, "setup: the dialog has no button \"%s\"\n", line.value.c_str());
            // On -1 a script section is given up and counted as a miss, while the terminal just
            // prompts again.
            return -1;
        }
        if (!PressButton(button)) {
            fprintf(stderr, "setup: the button \"%s\" is greyed\n", line.value.c_str());
            return -1;
        }
        return 1;
    }
    if (!line.key.empty() && isdigit((unsigned char)line.key[0])) {
        uint32_t id = (uint32_t)strtoul(line.key.c_str(), nullptr, 10);
        // Two failures share the message: there is no such control, or its text could not be set.
        if (!DialogGetItem(dialog, id) || !DialogSetItemText(dialog, id, line.value.c_str())) {
            fprintf(stderr, "setup: the dialog has no control %u\n", (unsigned)id);
            return -1;
        }
    } else if (EqualNoCase(line.key, "option")) {
        SetOptions(dialog, line.value, 1);
    } else if (EqualNoCase(line.key, "clear")) {
        SetOptions(dialog, line.value, 0);
    } else if (EqualNoCase(line.key, "select")) {
        SelectEntries(dialog, line.value);
    } else {
        // Reached from the terminal alone, since ParseScript has already refused unknown keys in a
        // script.
        fprintf(stderr, "setup: unknown answer \"%s\"\n", line.key.c_str());
        return -1;
    }
    return 0;
}

// The answer given for want of one: Exit, else Cancel, else the close box;
// where the close box's command is a button of another meaning (id 2 is
// "Add a user" in one dialog), the default button instead.
int GiveFallback(WindowHandle dialog, AnswerState *state) {
    // Remembered for this showing: the next request gets 0 from SetupAnswerDialog, so a dialog
    // that survives the fallback is not answered without end.
    state->fallbackGiven = 1;
    if (SetupAnswersScripted()) script.misses++;
    WindowHandle button = ButtonNamed(dialog, "Exit");
    if (!button) button = ButtonNamed(dialog, "Cancel");
    WindowHandle closeBox = DialogGetItem(dialog, kIdCancel);
    if (!button && closeBox && IsPushButton(closeBox)) {
        for (WindowHandle child = WindowGetFirstChild(dialog); child && !button; child = WindowGetNextSibling(child))
            if (EqualNoCase(ClassOf(child), "BUTTON") && ButtonType(child) == kButtonDefaultPush) button = child;
    }
    if (button) {
        fprintf(stderr, "setup: no answer for dialog %s; answering %s\n", state->name.c_str(),
                ButtonLabel(button).c_str());
        // A greyed button falls through to the close command below.
        if (PressButton(button)) return 2;
    }
    fprintf(stderr, "setup: no answer for dialog %s; closing it\n", state->name.c_str());
    // The dialog gets the command a Cancel button would give, with no control handle, so this
    // works without such a button.
    WindowSendMessage(dialog, kMsgCommand, MakeLong(kIdCancel, kButtonClicked), 0);
    return 2;
}

// ---- the terminal

std::string lastFrameTitle;

void Describe(WindowHandle dialog, const char *name) {
    // The frame's title heads the dialogs once, as the window behind them shows it.
    WindowHandle frame = WindowGetParent(dialog);
    // A dialog without a parent has an empty title and gets no heading.
    std::string title = frame ? TextOf(frame) : "";
    if (!title.empty() && title != lastFrameTitle) fprintf(stderr, "\n==== %s ====\n", title.c_str());
    // An empty title is kept as well, so the same frame is headed again after a dialog that had
    // none.
    lastFrameTitle = title;
    fprintf(stderr, "\n---- %s (dialog %s) ----\n", TextOf(dialog).c_str(), name);
    std::string buttons;
    for (WindowHandle child = WindowGetFirstChild(dialog); child; child = WindowGetNextSibling(child)) {
        if (!WindowIsVisible(child)) continue;
        std::string kind = ClassOf(child);
        uint32_t id = WindowGetId(child);
        const char *greyed = WindowIsEnabled(child) ? "" : " (greyed)";
        if (EqualNoCase(kind, "STATIC")) {
            // The low five bits of a static control's style hold its type; icons and bitmaps have
            // no readable text to print.
            uint32_t type = WindowGetStyle(child) & 0x1F;
            std::string text = TextOf(child);
            if (type != kStaticIcon && type != kStaticBitmap && !text.empty())
                fprintf(stderr, "  %s\n", text.c_str());
        } else if (EqualNoCase(kind, "EDIT")) {
            // The contents of a password field are replaced by "(hidden)", so they do not reach
            // the output.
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
                // With multiple selection each entry is asked for its own state. Otherwise the
                // current index decides, and the error value for no selection matches no entry.
                int selected = multiple ? WindowSendMessage(child, kMsgListBoxGetSelection, (uintptr_t)index, 0) > 0
                                        : index == current;
                fprintf(stderr, "    %s %s\n", selected ? ">" : " ", entry);
            }
        } else if (IsOptionButton(child)) {
            int checked = DialogIsButtonChecked(dialog, id) != 0;
            // Controls 451 to 460 are shown as options 1 to 10, the numbers that "option=" and
            // "clear=" take.
            if (id >= 451 && id <= 460)
                fprintf(stderr, "  option %u [%s] %s%s\n", (unsigned)(id - 450), checked ? "x" : " ",
                        TextOf(child).c_str(), greyed);
            else
                fprintf(stderr, "  check %u [%s] %s%s\n", (unsigned)id, checked ? "x" : " ", TextOf(child).c_str(), greyed);
        } else if (IsPushButton(child) && WindowIsEnabled(child)) {
            buttons += " [" + ButtonLabel(child) + "]";
        }
    }
    fprintf(stderr, "  buttons:%s\n", buttons.c_str());
    fflush(stderr);
}

// A null control is allowed and gives 0, so the result of a failed lookup can be passed in
// directly.
int IsMaskedField(WindowHandle control) {
    return control && EqualNoCase(ClassOf(control), "EDIT") && (WindowGetStyle(control) & kEditPassword) != 0;
}

// The masked fields are asked one by one with echo off, so that what a
// person types there is neither shown nor kept in the terminal's scrollback.
void AskMaskedFields(WindowHandle dialog) {
    for (WindowHandle child = WindowGetFirstChild(dialog); child; child = WindowGetNextSibling(child)) {
        if (!IsMaskedField(child) || !WindowIsVisible(child) || !WindowIsEnabled(child)) continue;
        char prompt[64], secret[256];
        FormatTextCut(prompt, sizeof prompt, "  field %u (typing is not shown): ", (unsigned)WindowGetId(child));
        int read = ConsoleReadSecretLine(prompt, secret, sizeof secret);
        // After a line that was too long the field keeps its text, and the loop moves on to the
        // next field without asking again.
        if (read == 1) DialogSetItemText(dialog, WindowGetId(child), secret);
        if (read < 0) fprintf(stderr, "setup: that is too long for the field\n");
        // The volatile pointer keeps the compiler from dropping these writes to a buffer that is
        // not read again. It runs whatever the read returned.
        volatile char *bytes = secret;
        for (size_t i = 0; i < sizeof secret; i++) bytes[i] = 0;
        // A result of 0 ends the asking, and the remaining masked fields stay as they are.
        if (read == 0) return;
    }
}

int ReadInputLine(std::string *line_r) {
    char buffer[1024];
    // Returns 0 at the end of the input or on a read error when nothing has been read for this
    // line.
    if (!fgets(buffer, sizeof buffer, stdin)) return 0;
    *line_r = buffer;
    // The rest of an overlong line is dropped, not taken as the next answer.
    while (!line_r->empty() && line_r->back() != '\n') {
        if (!fgets(buffer, sizeof buffer, stdin)) break;
        // line_r is not extended here, so the loop ends through its breaks. Of a line of 3000
        // characters the first 1023 are kept; a last line without a newline is still returned.
        if (strchr(buffer, '\n')) break;
    }
    return 1;
}

int AnswerFromTerminal(WindowHandle dialog, AnswerState *state) {
    Describe(dialog, state->name.c_str());
    // Piped input skips the hidden prompts, so there a masked field is filled by an ordinary
    // "number=text" line.
    int terminal = isatty(0);
    if (terminal) AskMaskedFields(dialog);
    fprintf(stderr, "Answer with lines such as 427=text, option=2, select=entry; then a button: ");
    fflush(stderr);
    std::string text;
    while (ReadInputLine(&text)) {
        AnswerLine line;
        int parsed = ParseLine(text, &line);
        // Answers piped in are shown after the prompt, as a person's typing
        // would be; never the text of a masked field.
        if (!terminal) {
            // Decided before the echo, from the control the number leads to; a line with a word as
            // its key is echoed in full.
            int masked = parsed && !line.key.empty() && isdigit((unsigned char)line.key[0]) &&
                         IsMaskedField(DialogGetItem(dialog, (uint32_t)strtoul(line.key.c_str(), nullptr, 10)));
            if (masked)
                fprintf(stderr, "%s=(hidden)\n", line.key.c_str());
            else
                fprintf(stderr, "%s%s", text.c_str(), !text.empty() && text.back() == '\n' ? "" : "\n");
        }
        // The line may hold the text of a masked field, so it is overwritten once it has been
        // parsed and echoed; the parsed copy follows after ApplyLine.
        text.assign(text.size(), '\0');
        if (!parsed) continue;
        // The dialog may have gone while the input was awaited; that counts as answered.
        if (!WindowIsValid(dialog)) return 1;
        int result = ApplyLine(dialog, line);
        line.value.assign(line.value.size(), '\0');
        // Other results, also a refused button, lead to a new prompt, so a person can correct a
        // mistake.
        if (result == 1) return 1;
        fprintf(stderr, "> ");
        fflush(stderr);
    }
    fprintf(stderr, "\n");
    // The input has ended without a button, so the dialog is left in the same way as when a script
    // has run out.
    return GiveFallback(dialog, state);
}

}  // namespace

int SetupAnswersLoad(const char *path) {
    script.loaded = 1;
    script.scripted = 0;
    // Cleared before the file is opened, so a failed load does not leave the answers of an earlier
    // script in force.
    script.sections.clear();
    FileHandle file = FileOpen(path, kAccessRead, kShareReadWrite, kOpenExisting);
    if (file == kInvalidFile) {
        FormatTextCut(script.problem, sizeof script.problem, "cannot be read (error %u)",
                      (unsigned)GetLastErrorCode());
        return 0;
    }
    std::string text;
    char buffer[4096];
    uint32_t got = 0;
    while (FileRead(file, buffer, sizeof buffer, &got) && got > 0) text.append(buffer, got);
    FileClose(file);
    // The text is passed as a C string, so a NUL byte in the file ends the script there.
    return SetupAnswersLoadText(text.c_str());
}

int SetupAnswersLoadText(const char *text) {
    script.loaded = 1;
    script.scripted = 0;
    script.sections.clear();
    script.problem[0] = '\0';
    // A new text starts a new count, so misses of an earlier script do not affect the exit status.
    script.misses = 0;
    if (!text) {
        CopyTextCut(script.problem, sizeof script.problem, "no text");
        return 0;
    }
    if (!ParseScript(text, &script.sections, script.problem, sizeof script.problem)) {
        script.sections.clear();
        return 0;
    }
    // A text with no sections at all also gets here: it is a valid script, and each dialog that
    // asks is then given the fallback.
    script.scripted = 1;
    return 1;
}

// With loaded at 0 the next query reads the environment again, unless a script is loaded by a call
// first.
void SetupAnswersReset() {
    script.loaded = 0;
    script.scripted = 0;
    script.sections.clear();
    script.problem[0] = '\0';
    script.misses = 0;
}

int SetupAnswersFromEnvironment() {
    LoadFromEnvironment();
    if (!script.scripted) return 0;
    // The problem text tells a failed load from a script that is merely empty: the first gives -1,
    // which main refuses, the second gives 1.
    return script.sections.empty() && script.problem[0] ? -1 : 1;
}

size_t SetupAnswersProblem(char *out, size_t size) { return CopyTextCut(out, size, script.problem); }

// Counts script lines that could not be applied, fallbacks given during a scripted run, and a
// named script that failed to load. Any of them turns a successful exit status into
// kSetupScriptNotFollowed.
int SetupAnswersMisses() { return script.misses; }

// Sections are not marked here, so a second call would report them again; the exit code calls it
// once, when the program ends.
size_t SetupAnswersReportUnused() {
    size_t unused = 0;
    for (const AnswerSection &section : script.sections) {
        if (section.used) continue;
        fprintf(stderr, "setup: the answer script's section [%s] at line %d was not used\n",
                section.dialog.c_str(), section.line);
        unused++;
    }
    return unused;
}

// The first call may read the script, so this query can change the state and print the load
// problem.
int SetupAnswersScripted() {
    LoadFromEnvironment();
    return script.scripted;
}

// A null or empty name counts the unused sections of all dialogs. The environment is not read
// here, so the count is 0 until something has loaded a script.
size_t SetupAnswersLeft(const char *dialogName) {
    size_t left = 0;
    for (const AnswerSection &section : script.sections)
        if (!section.used && (!dialogName || !dialogName[0] || EqualNoCase(section.dialog, dialogName))) left++;
    return left;
}

int SetupAnswerDialog(WindowHandle dialog, AnswerState *state) {
    if (state->fallbackGiven) return 0;
    if (!SetupAnswersScripted()) return AnswerFromTerminal(dialog, state);
    for (AnswerSection &section : script.sections) {
        if (section.used || !EqualNoCase(section.dialog, state->name)) continue;
        // Marked before its lines are applied: a click may open a further dialog that asks for
        // answers while ApplyLine is still running, and it must not be given this section again.
        section.used = 1;
        for (const AnswerLine &line : section.lines) {
            // An earlier line may have closed the dialog, and its handle must not be used after
            // that.
            if (!WindowIsValid(dialog)) return 1;
            int result = ApplyLine(dialog, line);
            if (result == 1) return 1;
            if (result < 0) {
                script.misses++;
                // The rest of the section is dropped, its button included, but 1 is still
                // returned. With two [300] sections the second is then used at the next request,
                // and without one the fallback follows.
                break;
            }
        }
        // A section without a usable button leaves the dialog to the next one.
        return 1;
    }
    return GiveFallback(dialog, state);
}

void SetupAnswerHelp(WindowHandle help) {
    // In a scripted run the help text is not printed; the dialog is just closed.
    if (!SetupAnswersScripted()) {
        fprintf(stderr, "\n---- %s ----\n", TextOf(help).c_str());
        for (WindowHandle child = WindowGetFirstChild(help); child; child = WindowGetNextSibling(child))
            if (EqualNoCase(ClassOf(child), "STATIC") && WindowIsVisible(child) && !TextOf(child).empty())
                fprintf(stderr, "  %s\n", TextOf(child).c_str());
    }
    // Looked up by number, so the label does not matter. 424 is the number ToolkitButtonId gives
    // for EXIT, but here it closes the help dialog.
    WindowHandle close = DialogGetItem(help, 424);
    if (close) PressButton(close);
}
