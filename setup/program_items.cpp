// The program group and the HOSTS file.
#include <cctype>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "setup/setup_state.h"
#include "setupkit/program_groups.h"

// Returns 1 when the file opens for reading from the current directory.
static int OpensHere(const char *fileName) {
    // Sharing for reading and writing lets a file that another program has open still count as
    // present.
    FileHandle file = FileOpen(fileName, kAccessRead, kShareReadWrite, kOpenExisting);
    if (file == kInvalidFile) return 0;
    FileClose(file);
    return 1;
}

void CreateProgramItems() {
    struct Item {
        uint32_t textId;  // 0: the fixed title
        const char *fixedTitle;
        const char *fileName;
        // Nonzero leaves the item out when its file cannot be opened; with 0 the item is made
        // without looking.
        int onlyWhenPresent;
    };
    static const Item items[] = {
        {11354, nullptr, "orvex.exe", 1},       {11364, nullptr, "usermgr32.exe", 0},
        {11358, nullptr, "watchview.exe", 0},   {11357, nullptr, "listhost.exe", 0},
        {11355, nullptr, "document.wri", 0},    {0, "Orvex Administrator", "remoteconf.exe", 1},
        {11360, nullptr, "ntorvsvc.txt", 1},    {11359, nullptr, "pagedesk.exe", 1},
        {11356, nullptr, "telecopy32.exe", 1},
    };
    // The group has to exist before items can be put into it, so it is created and shown ahead of
    // the loop.
    FCreateProgManGroup("Orvex", "", 1);
    FShowProgManGroup("Orvex", "1", 1);
    for (const Item &item : items) {
        if (item.onlyWhenPresent && !OpensHere(item.fileName)) continue;
        char title[kSetupTextSize], command[kSetupPathSize * 2];
        if (item.textId)
            LoadSetupText(item.textId, title, sizeof title);
        else
            CopyTextCut(title, sizeof title, item.fixedTitle);
        // topDirectorySlash already ends in a separator, so "C:\ORVEX\" and "usermgr32.exe" join
        // without another one.
        FormatTextCut(command, sizeof command, "%s%s", setup.topDirectorySlash, item.fileName);
        FCreateProgManItem("Orvex", title, command, "", kProgManReplace);
    }
}

static std::string Lower(std::string_view text) {
    std::string lower(text);
    // The cast matters because tolower is undefined for negative values, which a plain char above
    // 127 can have.
    for (char &c : lower) c = (char)tolower((unsigned char)c);
    return lower;
}

// The HOSTS file's size limit for reading; a larger one is left alone.
constexpr int64_t kLargestHostsFile = 4 * 1024 * 1024;

// Makes sure that HOSTS names this host and has a loopback entry, adding only what is missing.
// Returns 1 when the host is in the file at the end, and 0 when the input is too short, the file
// is too large or the host could not be written.
int UpdateHostsFile(const char *hostName, const char *addressList) {
    if (strlen(hostName) < 5 || strlen(addressList) < 7) return 0;
    char windows[kSetupPathSize], directory[kSetupPathSize], path[kSetupPathSize];
    if (!WindowsDirectory(windows, sizeof windows)) CopyTextCut(windows, sizeof windows, "C:\\WINNT");
    FormatTextCut(directory, sizeof directory, "%s\\system32\\drivers\\etc", windows);
    FormatTextCut(path, sizeof path, "%s\\HOSTS", directory);
    CreateDirectoryPath(directory);

    int hasHost = 0, hasLoopback = 0, hasLocalhost = 0;
    std::string host = Lower(hostName);
    FileHandle file = FileOpen(path, kAccessRead, kShareReadWrite, kOpenExisting);
    // A file that cannot be opened for reading counts as empty: the flags stay 0 and both lines
    // are prepared below.
    if (file != kInvalidFile) {
        int64_t size = FileSize(file);
        if (size > kLargestHostsFile) {
            FileClose(file);
            return 0;
        }
        std::string text((size_t)(size > 0 ? size : 0), '\0');
        uint32_t read = 0;
        if (size > 0 && !FileRead(file, text.data(), (uint32_t)size, &read)) read = 0;
        // Cut to the bytes really read, so a short read leaves no zero bytes to search and a
        // failed one leaves an empty text.
        text.resize(read);
        FileClose(file);
        std::string_view rest = text;
        while (!rest.empty()) {
            size_t end = rest.find('\n');
            // Lines are compared 255 characters at a time, as they are read.
            std::string line = Lower(rest.substr(0, std::min<size_t>(end, 255)));
            // The last line may lack a newline. Then end is npos, the minimum above still limits
            // the line to 255 characters, and the rest becomes empty, which ends the loop.
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
            // A match anywhere in the line counts, also inside a longer name or a comment. Both
            // sides are in lower case, so case makes no difference.
            if (line.find(host) != std::string::npos) hasHost = 1;
            if (line.find("127.0.0.1") != std::string::npos) hasLoopback = 1;
            if (line.find("localhost") != std::string::npos) hasLocalhost = 1;
        }
    }
    // Either loopback mark is enough, matching the condition for adding the line below, so here
    // there is nothing to write.
    if (hasHost && (hasLoopback || hasLocalhost)) return 1;

    // This mode opens an existing file without emptying it and creates a missing one. The seek to
    // the end then keeps the present lines in place.
    file = FileOpen(path, kAccessWrite, kShareRead, kOpenAlways);
    if (file == kInvalidFile) return hasHost;
    FileSeek(file, 0, kSeekEnd);
    std::string lines;
    if (!hasHost) {
        std::string_view list = addressList;
        std::string_view first = list.substr(0, list.find(' '));
        lines += std::string(first) + " " + hostName + "\n";
    }
    if (!hasLoopback && !hasLocalhost) lines += "127.0.0.1 localhost\n";
    uint32_t written = 0;
    int ok = FileWrite(file, lines.data(), (uint32_t)lines.size(), &written) &&
             written == lines.size();
    FileClose(file);
    // A host that was already listed counts as success even when adding the loopback line failed.
    return hasHost || ok;
}
