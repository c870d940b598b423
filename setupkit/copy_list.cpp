// The information file is plain text in sections, as NT's are:
//
//   ; what the setup program copies
//   [Files]
//   IMAPHOST                  ; a file of the source directory, same name
//   orvexctl, bin\orvexctl    ; source, then the destination's name
//   "name, with comma"        ; quotes keep blanks and commas
//
// A section is named in brackets (matched without case); each line names a
// file relative to the source directory and, after a comma, its name
// relative to the destination directory (subdirectories are made). Text
// after ";" outside quotes, and blank lines, are ignored.
#include "setupkit/copy_list.h"

#include <csignal>
#include <cstdio>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

#include "platform/dialogs.h"
#include "platform/files.h"
#include "platform/text.h"
#include "setupkit/setup_libraries.h"
#include "setupkit/setup_script.h"

namespace {

struct InfLine {
    std::string source;
    std::string destination;
};
struct InfSection {
    std::string name;
    std::vector<InfLine> lines;
};
// open is set only once the whole file has been read without a malformed line.
struct InfFile {
    int open = 0;
    std::vector<InfSection> sections;
};
// Replaced as a whole by FOpenInf; the section lookups read it.
InfFile inf;

struct CopyEntry {
    std::string source;
    std::string destination;
};
// Entries stay after a copy, so a second run would copy them again unless ResetCopyList is called
// first.
std::vector<CopyEntry> copyList;

// Holds names rather than handles; the library and the procedure are looked up when the billboard
// is shown.
struct Billboard {
    std::string libraryPath;
    uint32_t id = 0;
    std::string procedureName;
    uint32_t weight = 0;
};
std::vector<Billboard> billboards;

SetupCopyProgressHook progressHook = nullptr;
void *progressContext = nullptr;
int gaugeX = 0, gaugeY = 0;

// A signal handler may write this type, and volatile makes the copy loop read it afresh. The
// handler does nothing else, since printing or cleaning up is not allowed at that point.
volatile sig_atomic_t quitRequested = 0;
void OnInterrupt(int) { quitRequested = 1; }

// Carriage returns are stripped along with blanks, so files with CRLF line ends read the same as
// those with LF.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

// Splits a file line into its fields (at most two). Returns 0 when malformed.
int ParseFileLine(std::string_view line, std::vector<std::string> *fields_r) {
    // Starts with one empty field, so back() is valid from the first character on. For example,
    // orvexctl, bin\orvexctl ; note gives "orvexctl" and "bin\orvexctl": the comma opens the
    // second field and the semicolon ends the scan.
    std::vector<std::string> fields(1);
    int quoted = 0, wasQuoted = 0;
    for (char each : line) {
        if (each == '"') {
            // The quote itself is dropped and only switches the state, so commas and semicolons up
            // to the next quote are ordinary characters.
            quoted = !quoted;
            wasQuoted = 1;
            continue;
        }
        if (!quoted && each == ';') break;
        if (!quoted && each == ',') {
            fields.push_back("");
            continue;
        }
        fields.back().push_back(each);
    }
    if (quoted) return 0;
    for (std::string &field : fields) field = std::string(Trim(field));
    if (fields.size() > 2 || (fields[0].empty() && !wasQuoted)) return 0;
    // A trailing comma with nothing after it counts as no destination, so the caller falls back to
    // the source's last name.
    if (fields.size() == 2 && fields[1].empty()) fields.pop_back();
    *fields_r = fields;
    return 1;
}

int IsSeparator(char each) { return each == '\\' || each == '/'; }

// An empty directory leaves the name as it is, because adding a separator would turn a relative
// name into one from the root.
std::string Join(const std::string &directory, const std::string &name) {
    if (directory.empty()) return name;
    if (IsSeparator(directory.back())) return directory + name;
    return directory + "\\" + name;
}

std::string LastName(const std::string &path) {
    size_t cut = path.find_last_of("\\/");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

// Makes every missing directory above the file. Returns 1 on success.
int MakeParents(const std::string &file) {
    // Starting at 1 skips a leading separator. For C:\STEPS\bin\x the levels are "C:", which is
    // passed over as a drive, then C:\STEPS and C:\STEPS\bin; the last name is never made a
    // directory.
    for (size_t at = 1; at < file.size(); at++) {
        if (!IsSeparator(file[at])) continue;
        std::string level = file.substr(0, at);
        if (level.size() == 2 && level[1] == ':') continue;  // the drive
        if (PathExists(level.c_str())) continue;
        // A failed create is forgiven when the path exists by now, as when another process made it
        // in between.
        if (!DirCreate(level.c_str()) && !PathExists(level.c_str())) return 0;
    }
    return 1;
}

int StderrIsTerminal() { return isatty(2); }

void DrawGauge(size_t done, size_t total, const std::string &file) {
    char gauge[64];
    FormatProgressGauge(done, total, 30, gauge, sizeof gauge);
    // On a terminal the carriage return redraws the same line, and the name is padded and cut to
    // 40 columns so that a short one covers a longer one before it. Elsewhere each step gets its
    // own line.
    if (StderrIsTerminal())
        fprintf(stderr, "\r%s %-40.40s", gauge, file.c_str());
    else
        fprintf(stderr, "%s %s\n", gauge, file.c_str());
    fflush(stderr);
}

// Shows billboard number index (removing the one before), and its texts on the terminal.
WindowHandle ShowBillboard(size_t index, WindowHandle previous) {
    // The old billboard goes first, even if the new one then cannot be shown. The validity check
    // covers a window that was already destroyed.
    if (previous && WindowIsValid(previous)) WindowDestroy(previous);
    const Billboard &board = billboards[index];
    ModuleHandle library = SetupLibrary(board.libraryPath.c_str());
    if (!library) return 0;
    DialogProcedure procedure = (DialogProcedure)ModuleFindSymbol(library, board.procedureName.c_str());
    char name[16];
    // The dialog template is found by its number written as decimal text.
    FormatTextCut(name, sizeof name, "%u", (unsigned)board.id);
    WindowHandle window = DialogCreate(library, name, HwndFrame(), procedure, 0);
    // Its procedure lets the script go on at once; that is no decision of a dialog.
    SetupScriptTakeReactivation();
    if (!window) return 0;
    if (!WindowIsVisible(window)) WindowShow(window, kShowNormal);
    if (StderrIsTerminal()) fprintf(stderr, "\n");
    for (WindowHandle child = WindowGetFirstChild(window); child; child = WindowGetNextSibling(child)) {
        char text[1024];
        if (WindowGetText(child, text, sizeof text) && WindowIsVisible(child)) fprintf(stderr, "  %s\n", text);
    }
    return window;
}

// Which billboard the share done of the copy belongs to.
size_t BillboardFor(size_t done, size_t total) {
    uint64_t weights = 0;
    for (const Billboard &board : billboards) weights += board.weight ? board.weight : 1;
    uint64_t at = total ? (uint64_t)done * weights / total : 0, sum = 0;
    for (size_t i = 0; i < billboards.size(); i++) {
        sum += billboards[i].weight ? billboards[i].weight : 1;
        if (at < sum) return i;
    }
    return billboards.size() - 1;
}

// Dispatches what is queued. Returns 0 when the quit message came (posted again).
int PumpMessages() {
    WindowMessage message;
    while (MessagePeek(&message, 0, 1)) {
        if (message.message == kMsgQuit) {
            // Taking the message off the queue would hide it from the message loops further out,
            // so it is posted again with its exit code.
            MessagePostQuit((int)message.wParam);
            return 0;
        }
        MessageTranslate(&message);
        MessageDispatch(&message);
    }
    return 1;
}

int CopyOne(const CopyEntry &entry) {
    if (!MakeParents(entry.destination)) return 0;
    // A copy beside the target moved over it: a running program keeps its image.
    std::string part = entry.destination + ".setup-part";
    if (!PathCopy(entry.source.c_str(), part.c_str(), 0)) return 0;
    uint32_t attributes = 0;
    // A read-only target is made writable first so that it can be replaced.
    if (PathGetAttributes(entry.destination.c_str(), &attributes) && (attributes & kAttributeReadOnly))
        PathSetReadOnly(entry.destination.c_str(), 0);
    if (!PathMoveReplace(part.c_str(), entry.destination.c_str())) {
        // The partial copy must not stay beside the target when the move fails.
        PathDelete(part.c_str());
        return 0;
    }
    return 1;
}

}  // namespace

int FOpenInf(const char *path, int check, int mode) {
    (void)check;
    (void)mode;
    // The earlier file is forgotten before anything can fail, so after an error no section can be
    // found. The new content is built in a separate object and stored only when every line was
    // accepted.
    inf = InfFile();
    FileHandle file = FileOpen(path, kAccessRead, kShareRead, kOpenExisting);
    if (file == kInvalidFile) {
        fprintf(stderr, "setup: cannot open the information file %s\n", path ? path : "");
        return 0;
    }
    std::string text;
    char buffer[4096];
    uint32_t got = 0;
    while (FileRead(file, buffer, sizeof buffer, &got) && got > 0) text.append(buffer, got);
    FileClose(file);

    InfFile read;
    std::string_view rest = text;
    for (int number = 1; !rest.empty(); number++) {
        size_t end = rest.find('\n');
        // Without a newline, end is npos and substr takes all that is left, so a last line without
        // a line end is still read.
        std::string_view line = Trim(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (line.empty() || line.front() == ';') continue;
        if (line.front() == '[') {
            size_t close = line.find(']');
            std::string_view after = close == std::string_view::npos ? "" : Trim(line.substr(close + 1));
            // A closing bracket at position 1 means an empty name. After the bracket only blanks
            // or a comment may follow.
            if (close == std::string_view::npos || close < 2 || (!after.empty() && after.front() != ';')) {
                fprintf(stderr, "setup: %s line %d: bad section name\n", path, number);
                return 0;
            }
            read.sections.push_back({std::string(Trim(line.substr(1, close - 1))), {}});
            continue;
        }
        std::vector<std::string> fields;
        // The check for a section comes first, because back() below needs one; a file line above
        // the first section name is an error.
        if (read.sections.empty() || !ParseFileLine(line, &fields)) {
            fprintf(stderr, "setup: %s line %d: not a file line of a section\n", path, number);
            return 0;
        }
        InfLine file;
        file.source = fields[0];
        // Only the last name is kept when no destination is given, so docs\readme is copied to
        // readme directly in the destination directory.
        file.destination = fields.size() > 1 ? fields[1] : LastName(fields[0]);
        read.sections.back().lines.push_back(file);
    }
    read.open = 1;
    inf = read;
    return 1;
}

int SetupInfHasSection(const char *section) {
    for (const InfSection &each : inf.sections)
        if (section && EqualNoCase(each.name, section)) return 1;
    return 0;
}

int ResetCopyList() {
    copyList.clear();
    return 1;
}

int FAddSectionFilesToCopyList(const char *section, const char *sourceDir,
                               const char *destinationDir) {
    // Entries are added behind those already listed and duplicates are kept. When a section name
    // occurs twice in the file, the first one is used.
    if (!inf.open || !section) return 0;
    for (const InfSection &each : inf.sections) {
        if (!EqualNoCase(each.name, section)) continue;
        for (const InfLine &line : each.lines)
            copyList.push_back({Join(sourceDir ? sourceDir : "", line.source),
                                Join(destinationDir ? destinationDir : "", line.destination)});
        return 1;
    }
    return 0;
}

size_t SetupCopyListLength() { return copyList.size(); }

int SetupCopyListEntry(size_t index, char *source_r, size_t sourceSize, char *destination_r,
                       size_t destinationSize) {
    if (index >= copyList.size()) return 0;
    // A null output pointer skips that path, so a caller can ask for just one of the two.
    if (source_r) CopyTextCut(source_r, sourceSize, copyList[index].source);
    if (destination_r) CopyTextCut(destination_r, destinationSize, copyList[index].destination);
    return 1;
}

int FAddToBillboardList(const char *libraryPath, uint32_t dialogId, const char *procedureName,
                        uint32_t displaySetting) {
    billboards.push_back({libraryPath ? libraryPath : "", dialogId, procedureName ? procedureName : "",
                          displaySetting});
    return 1;
}

int FClearBillboardList() {
    billboards.clear();
    return 1;
}

int ProSetPos(int x, int y) {
    gaugeX = x;
    gaugeY = y;
    return 1;
}

void SetupCopySetProgressHook(SetupCopyProgressHook hook, void *context) {
    progressHook = hook;
    progressContext = context;
}

size_t FormatProgressGauge(size_t done, size_t total, int width, char *out, size_t size) {
    // The limits keep the bar within its buffer: 100 marks, two brackets and the NUL need 103 of
    // the 104 bytes.
    if (width < 1) width = 1;
    if (width > 100) width = 100;
    if (done > total) done = total;
    // Rounding down keeps the bar from filling before the end: 3 of 8 at width 30 gives 11 marks
    // and 37%. A total of 0 shows a full bar and 100%, which also avoids dividing by zero.
    size_t filled = total ? done * (size_t)width / total : (size_t)width;
    unsigned percent = total ? (unsigned)(done * 100 / total) : 100;
    char bar[104];
    size_t at = 0;
    bar[at++] = '[';
    for (int i = 0; i < width; i++) bar[at++] = (size_t)i < filled ? '#' : ' ';
    bar[at++] = ']';
    bar[at] = 0;
    return FormatTextCut(out, size, "%s %3u%%", bar, percent);
}

int GrcCopyFilesInCopyList(SetupInstance instance) {
    // The instance must be the current frame's, so nothing is copied before a frame exists.
    if (!instance || instance != HinstFrame()) return kGrcNoInstall;
    for (const CopyEntry &entry : copyList) {
        uint32_t attributes = 0;
        if (!PathGetAttributes(entry.source.c_str(), &attributes) || (attributes & kAttributeDirectory)) {
            fprintf(stderr, "setup: cannot find %s\n", entry.source.c_str());
            return kGrcSourceMissing;
        }
    }

    struct sigaction quietly = {}, before = {};
    quietly.sa_handler = OnInterrupt;
    sigemptyset(&quietly.sa_mask);
    quitRequested = 0;
    // The earlier handler is saved here and put back after the loop, so past this point errors
    // leave through break and not through return.
    sigaction(SIGINT, &quietly, &before);

    int result = kGrcOkay;
    // The total is taken once and the loop holds references into the list, so neither the hook nor
    // a message handler may change the copy list during the copy. The starting value of shownBoard
    // matches no index, which makes the first billboard appear.
    size_t total = copyList.size(), shownBoard = (size_t)-1;
    WindowHandle board = 0;
    if (progressHook) progressHook(0, total, "", progressContext);
    for (size_t done = 0; done < total; done++) {
        if (!billboards.empty() && BillboardFor(done, total) != shownBoard) {
            shownBoard = BillboardFor(done, total);
            board = ShowBillboard(shownBoard, board);
        }
        // Quitting is noticed between files, so a file is not abandoned halfway by this check.
        // Files already copied stay in place.
        if (!PumpMessages() || quitRequested) {
            result = kGrcUserQuit;
            break;
        }
        const CopyEntry &entry = copyList[done];
        DrawGauge(done, total, LastName(entry.destination));
        if (!CopyOne(entry)) {
            fprintf(stderr, "%ssetup: cannot write %s\n", StderrIsTerminal() ? "\n" : "", entry.destination.c_str());
            result = kGrcWriteFailed;
            break;
        }
        if (progressHook) progressHook(done + 1, total, entry.destination.c_str(), progressContext);
    }
    // Catches a Ctrl-C that came during the last file, when the check in the loop no longer runs.
    // A write failure keeps its own result.
    if (result == kGrcOkay && quitRequested) result = kGrcUserQuit;
    if (result == kGrcOkay) DrawGauge(total, total, "");
    // Ends the line that the gauge kept redrawing, so later output starts on a fresh one.
    if (StderrIsTerminal()) fprintf(stderr, "\n");
    if (result == kGrcUserQuit) fprintf(stderr, "setup: copying stopped\n");
    sigaction(SIGINT, &before, nullptr);
    if (board && WindowIsValid(board)) WindowDestroy(board);
    return result;
}

int YnrcRemoveFile(const char *path, uint32_t option) {
    // A missing file counts as removed, so a removal can be repeated without an error.
    if (!path || !PathExists(path)) return kYnrcYes;
    if (option & 256) PathSetReadOnly(path, 0);
    return PathDelete(path) ? kYnrcYes : kYnrcNo;
}
