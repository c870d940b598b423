#include "mailbox/mailbox_listers.h"

#include <cstdarg>
#include <cstring>

#include "mailbox/mailbox_names.h"
#include "mailbox/mailbox_pattern.h"
#include "mailbox/mailbox_reply.h"
#include "mailbox/subscriptions.h"
#include "platform/files.h"
#include "platform/path_links.h"
#include "platform/text.h"
#include "security/orvexsec.h"
#include "server/settings.h"
#include "store/mailbox_file.h"
#include "store/uid_index.h"

static const char *MarkText(int marked) { return marked ? "Marked" : "Unmarked"; }

// Formats a path and says whether it fit: a cut path would name another file.
static int FormatPath(char *out, size_t size, const char *format, ...) __attribute__((format(printf, 3, 4)));
static int FormatPath(char *out, size_t size, const char *format, ...) {
    va_list args;
    va_start(args, format);
    size_t length = FormatTextCutV(out, size, format, args);
    va_end(args);
    // A text that just fills the buffer is refused too, since it can't be told from a cut one: a
    // buffer of 256 takes at most 254 characters.
    return length + 1 < size;
}

constexpr std::string_view kMailboxExtension = ".mbx";

// The mailbox name of a directory entry: a mailbox file's name without its
// extension. Returns 0 when the entry is no mailbox file.
static int MailboxNameOf(const char *entryName, std::string_view *name_r) {
    std::string_view name(entryName);
    if (name.size() <= kMailboxExtension.size() ||
        !EqualNoCase(name.substr(name.size() - kMailboxExtension.size()), kMailboxExtension))
        return 0;
    *name_r = name.substr(0, name.size() - kMailboxExtension.size());
    return 1;
}

// Only the last extension goes: "work.old.uid" becomes "work.old", and a name without a dot stays
// whole.
static std::string_view CutAtLastDot(std::string_view name) {
    size_t dot = name.rfind('.');
    return dot == std::string_view::npos ? name : name.substr(0, dot);
}

static std::string_view SkipLeadingSeparators(std::string_view text) {
    while (!text.empty() && (text.front() == '/' || text.front() == '\\')) text.remove_prefix(1);
    return text;
}

// Returns 1 when path is a file or directory of its own, not a link.
static int IsPlainEntry(const char *path, uint32_t wanted) {
    uint32_t attributes = 0;
    return PathGetAttributes(path, &attributes) && (attributes & kAttributeDirectory) == wanted &&
           !PathIsSymbolicLink(path);
}

// With the extensions on, " \HasChildren" when the directory of path's
// mailbox (path without ".mbx") holds a mailbox file or a directory of its
// own, else " \HasNoChildren"; with them off, nothing. Appended to attributes.
static void AddChildrenAttribute(char *attributes, size_t size, const char *path) {
    if (!ExtensionOn(kExtensionOthers)) return;
    char directory[256];
    CopyTextCut(directory, sizeof directory, path);
    size_t length = strlen(directory);
    if (length > kMailboxExtension.size() &&
        EqualNoCase(std::string_view(directory + length - kMailboxExtension.size()), kMailboxExtension))
        directory[length - kMailboxExtension.size()] = '\0';
    int children = 0;
    char search[256];
    if (IsPlainEntry(directory, kAttributeDirectory) && FormatPath(search, sizeof search, "%s\\*", directory)) {
        FindData entry;
        FindHandle find = DirFindFirst(search, &entry);
        if (find != kInvalidFind) {
            do {
                std::string_view name;
                if (strcmp(entry.name, ".") == 0 || strcmp(entry.name, "..") == 0) continue;
                children = (entry.attributes & kAttributeDirectory) || MailboxNameOf(entry.name, &name);
            } while (!children && DirFindNext(find, &entry));
            DirFindClose(find);
        }
    }
    AppendTextCut(attributes, size, children ? " \\HasChildren" : " \\HasNoChildren");
}

// The line of one mailbox, its mailbox file at path. A mailbox may have
// children (a directory of its name beside its file), so none is listed
// \Noinferiors. Returns 1 when it was INBOX.
static int ListMailbox(Connection *connection, const char *commandWord, const char *path, const char *subDirectory,
                       std::string_view name) {
    char attributes[48];
    FormatTextCut(attributes, sizeof attributes, "\\%s", MarkText(IsMailboxMarked(path)));
    AddChildrenAttribute(attributes, sizeof attributes, path);
    if (subDirectory[0] == '\0') {
        int inbox = EqualNoCase(name, "main");
        SendListLine(connection, commandWord, attributes, "\"/\"", "", inbox ? "INBOX" : name);
        return inbox;
    }
    char prefix[260];
    FormatTextCut(prefix, sizeof prefix, "%s/", subDirectory);
    SendListLine(connection, commandWord, attributes, "\"/\"", prefix, name);
    return 0;
}

// The line of a directory without a mailbox file of its name, at path.
static void ListDirectoryName(Connection *connection, const char *commandWord, const char *path,
                              const char *subDirectory, std::string_view name) {
    char prefix[260];
    FormatTextCut(prefix, sizeof prefix, "%s/", subDirectory);
    char attributes[48] = "\\Noselect";
    AddChildrenAttribute(attributes, sizeof attributes, path);
    SendListLine(connection, commandWord, attributes, "\"/\"", subDirectory[0] == '\0' ? "" : prefix, name);
}

// Searches one level and lets ListEntry call back for the levels below. subDirectory is relative
// to directory, null or empty at the top, and is replaced when pattern brings a path of its own.
// Returns 1 when INBOX was listed or when entries were found below the top; ListPersonal relies on
// 0 to add INBOX itself.
static int WalkDirectory(Connection *connection, const char *directory, const char *subDirectory,
                         std::string_view pattern, const char *commandWord, int depth);

// One entry of a listing that matches wanted: a mailbox when it is a mailbox
// file, a sub-directory to show (percent) or to walk. Returns 1 when it was INBOX.
static int ListEntry(Connection *connection, const char *directory, const char *subDirectory, const char *wanted,
                     const char *commandWord, int percent, int depth, const FindData *entry) {
    int top = subDirectory[0] == '\0';
    char path[256];
    int fits = top ? FormatPath(path, sizeof path, "%s\\%s", directory, entry->name)
                   : FormatPath(path, sizeof path, "%s\\%s\\%s", directory, subDirectory, entry->name);
    int dots = strcmp(entry->name, ".") == 0 || strcmp(entry->name, "..") == 0;
    if (dots) return 0;
    // A link may lead anywhere on the machine: it is not part of the user's
    // tree, neither as a mailbox nor as a directory to walk.
    if (!fits || PathIsSymbolicLink(path)) return 0;
    if (!(entry->attributes & kAttributeDirectory)) {
        std::string_view name;
        char base[256];
        if (!MailboxNameOf(entry->name, &name)) return 0;
        CopyTextCut(base, sizeof base, name);
        if (!WildcardMatch(wanted, base)) return 0;
        return ListMailbox(connection, commandWord, path, subDirectory, name);
    }
    if (!WildcardMatch(wanted, entry->name)) return 0;
    if (percent) {
        // A directory beside the mailbox file of its name holds that
        // mailbox's children: the mailbox's own line stands for it.
        char mailboxPath[256];
        if (FormatPath(mailboxPath, sizeof mailboxPath, "%s%.*s", path, (int)kMailboxExtension.size(),
                       kMailboxExtension.data()) &&
            IsPlainEntry(mailboxPath, 0))
            return 0;
        ListDirectoryName(connection, commandWord, path, subDirectory, entry->name);
        return 0;
    }
    if (depth + 1 >= kListDepthLimit) return 0;
    char deeper[256];
    if (!(top ? FormatPath(deeper, sizeof deeper, "%s", entry->name)
              : FormatPath(deeper, sizeof deeper, "%s/%s", subDirectory, entry->name)))
        return 0;
    WalkDirectory(connection, directory, deeper, wanted, commandWord, depth + 1);
    return 0;
}

// Returns 1 when a component of subDirectory below directory is a symbolic link.
static int PassesLink(const char *directory, const char *subDirectory) {
    std::string_view sub(subDirectory);
    // Checks each leading part, and the loop runs one past the end to take in the whole: "a/b" is
    // checked as "a" at end 1 and as "a/b" at end 3. A path that does not fit counts as a link, so
    // the caller lists nothing.
    for (size_t end = 0; end <= sub.size(); end++) {
        if (end < sub.size() && sub[end] != '/' && sub[end] != '\\') continue;
        char path[256];
        if (!FormatPath(path, sizeof path, "%s\\%.*s", directory, (int)end, sub.data()) || PathIsSymbolicLink(path))
            return 1;
    }
    return 0;
}

// Lists the first entry that search finds whose directory attribute is kind,
// as one that % matched. Returns 1 when there was one, with ListEntry's result
// in inbox_r.
static int ListFirstFound(Connection *connection, const char *directory, const char *subDirectory,
                          const char *wanted, const char *commandWord, const char *search, uint32_t kind,
                          int *inbox_r) {
    FindData entry;
    FindHandle find = DirFindFirst(search, &entry);
    if (find == kInvalidFind) return 0;
    int found = 0;
    do {
        if ((entry.attributes & kAttributeDirectory) != kind) continue;
        *inbox_r = ListEntry(connection, directory, subDirectory, wanted, commandWord, 1, 0, &entry);
        found = 1;
    } while (!found && DirFindNext(find, &entry));
    DirFindClose(find);
    return found;
}

static int WalkDirectory(Connection *connection, const char *directory, const char *subDirectory,
                         std::string_view pattern, const char *commandWord, int depth) {
    char sub[256];
    CopyTextCut(sub, sizeof sub, subDirectory != nullptr ? subDirectory : "");
    pattern = SkipLeadingSeparators(pattern);
    size_t slash = pattern.rfind('/');
    if (slash != std::string_view::npos) {
        if (!FormatPath(sub, sizeof sub, "%.*s", (int)slash, pattern.data())) return 0;
        pattern = pattern.substr(slash + 1);
        // The walk never enters a link; neither does a pattern that names one.
        if (PassesLink(directory, sub)) return 0;
    }
    // Names are matched as directory listings match them; '%' is '*' that
    // does not descend.
    char wanted[256];
    if (!FormatPath(wanted, sizeof wanted, "%.*s", (int)pattern.size(), pattern.data())) return 0;
    int percent = 0;
    for (char *p = strchr(wanted, '%'); p != nullptr; p = strchr(p + 1, '%')) {
        *p = '*';
        percent = 1;
    }
    int top = sub[0] == '\0';
    char folder[256];
    if (!(top ? FormatPath(folder, sizeof folder, "%s", directory)
              : FormatPath(folder, sizeof folder, "%s\\%s", directory, sub)))
        return 0;

    if (strpbrk(wanted, "*?") == nullptr) {
        // A plain name: the mailbox of that name, else a directory of that name.
        char search[256];
        int result = 0;
        int listed = FormatPath(search, sizeof search, "%s\\%s%.*s", folder, wanted, (int)kMailboxExtension.size(),
                                kMailboxExtension.data()) &&
                     ListFirstFound(connection, directory, sub, wanted, commandWord, search, 0, &result);
        if (!listed && FormatPath(search, sizeof search, "%s\\%s", folder, wanted))
            ListFirstFound(connection, directory, sub, wanted, commandWord, search, kAttributeDirectory, &result);
        return top ? result : 1;
    }

    char search[256];
    if (!FormatPath(search, sizeof search, "%s\\*", folder)) return 0;
    FindData entry;
    FindHandle find = DirFindFirst(search, &entry);
    if (find == kInvalidFind) return 0;
    int result = 0;
    do {
        if (ListEntry(connection, directory, sub, wanted, commandWord, percent, depth, &entry)) result = 1;
    } while (DirFindNext(find, &entry));
    DirFindClose(find);
    return top ? result : 1;
}

int ListDirectory(Connection *connection, const char *directory, const char *subDirectory,
                  std::string_view pattern, const char *commandWord) {
    return WalkDirectory(connection, directory, subDirectory, pattern, commandWord, 0);
}

int ListPersonal(Connection *connection, std::string_view searchText, const char *commandWord) {
    UserRecord user;
    if (!LookupUser(&user, &connection->host, connection->userName)) {
        SendFormattedReply(connection, "* NO failed to get User HomeDirectory\r\n");
        return 0;
    }
    searchText = SkipLeadingSeparators(searchText);
    if (!IsSafeMailboxName(searchText)) return 0;
    if (EqualNoCase(searchText, "inbox")) {
        char path[256];
        int fits = FormatPath(path, sizeof path, "%s\\main", user.mailDirectory);
        int marked = fits ? IsMailboxMarked(path) : 1;
        char children[24] = "";
        if (fits) AddChildrenAttribute(children, sizeof children, path);
        SendFormattedReply(connection, "* %s (\\%s%s) \"/\" INBOX\r\n", commandWord, MarkText(marked), children);
        return 1;
    }
    if (!ListDirectory(connection, user.mailDirectory, nullptr, searchText, commandWord)) {
        std::string_view last = searchText;
        size_t cut = last.rfind('\\');
        if (cut != std::string_view::npos) last = last.substr(cut + 1);
        last = CutAtLastDot(last);
        if (MatchMailboxPattern(last, "main") || MatchMailboxPattern(last, "INBOX")) {
            char path[256];
            char children[24] = "";
            if (FormatPath(path, sizeof path, "%s\\main", user.mailDirectory))
                AddChildrenAttribute(children, sizeof children, path);
            SendFormattedReply(connection, "* %s (\\Unmarked%s) \"/\" INBOX\r\n", commandWord, children);
        }
    }
    return 1;
}

int ListPublicFolders(Connection *connection, std::string_view searchText) {
    UserRecord user;
    if (!LookupUser(&user, &connection->host, connection->userName)) {
        SendFormattedReply(connection, "* NO failed to get User HomeDirectory\r\n");
        return 0;
    }
    char directory[256];
    if (!PublicDirectory(user.mailDirectory, &connection->host, directory, sizeof directory)) return 0;
    // searchText must be at least as long as the prefix, since substr throws when its start lies
    // past the end. ListCommand calls this only for texts of the public namespace.
    std::string_view pattern = searchText.substr(kPublicPrefix.size());
    if (!pattern.empty() && !IsSafeMailboxName(pattern)) return 0;
    // Without the directory there are no public folders, which is an empty listing and not an
    // error.
    if (!PathExists(directory)) return 1;

    char search[256];
    if (!FormatPath(search, sizeof search, "%s\\%.*s", directory, (int)pattern.size(), pattern.data()))
        return 0;
    // The format above puts in a backslash, so last is not null. Working from the last separator
    // keeps a dot or "%" in the directory's own path untouched: only the final part changes,
    // "team%" to "team*.mbx".
    char *last = strrchr(search, '\\');
    if (char *slash = strrchr(last, '/')) last = slash;
    if (char *percent = strchr(last, '%')) *percent = '*';
    char *dot = strrchr(last, '.');
    if (dot != nullptr) *dot = '\0';
    if (AppendTextCut(search, sizeof search, ".mbx") + 1 >= sizeof search) return 0;

    FindData entry;
    FindHandle find = DirFindFirst(search, &entry);
    if (find == kInvalidFind) return 1;
    do {
        if (entry.attributes & kAttributeDirectory) continue;
        std::string_view name = CutAtLastDot(entry.name);
        SendListLine(connection, "LIST", "\\Noinferiors", "\".\"", "ORVEXPUB.", name);
    } while (DirFindNext(find, &entry));
    DirFindClose(find);
    return 1;
}

// The first number after the first blank of an active-file line, 0 when absent.
static uint32_t HighNumber(std::string_view line) {
    size_t blank = line.find(' ');
    if (blank == std::string_view::npos) return 0;
    uint32_t value = 0;
    for (size_t i = blank + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; i++)
        value = value * 10 + (uint32_t)(line[i] - '0');
    return value;
}

static int IsNewsMarked(uint32_t high, const SubscriptionRecord *record) {
    // With 118 as the last number seen, a high of 120 is marked and one of 118 is not. An unknown
    // high, 0, counts as marked.
    return high == 0 || high > record->lastSeenHigh;
}

int ListNewsGroups(Connection *connection, std::string_view searchText) {
    if (serverSettings.activeFile[0] == '\0' || serverSettings.newsDirectory[0] == '\0') return 0;
    UserRecord user;
    if (!LookupUser(&user, &connection->host, connection->userName)) {
        SendFormattedReply(connection, "* NO Unable to get user directory\r\n");
        return 0;
    }
    // Shared for writing as well, so a listing does not keep the news server from updating the
    // file.
    FileHandle active = FileOpen(serverSettings.activeFile, kAccessRead, kShareReadWrite, kOpenExisting);
    if (active == kInvalidFile) {
        SendFormattedReply(connection, "* NO Unable to Parse Active File\r\n");
        return 0;
    }
    std::string_view pattern = searchText.substr(kNewsPrefix.size());
    char line[512 + 2];
    while (ReadFileLine(active, line, 512) > 0) {
        std::string_view text(line);
        size_t blank = text.find(' ');
        if (blank == std::string_view::npos) continue;
        std::string_view group = text.substr(0, blank);
        if (!MatchMailboxPattern(pattern, group)) continue;
        char groupName[kSubscriptionNameSize];
        // group is only a view into the line, and IsSubscribed needs a terminated name.
        CopyTextCut(groupName, sizeof groupName, group);
        SubscriptionRecord record;
        // A group the user has not subscribed to stays Noselect. record is read only after
        // IsSubscribed has said yes.
        const char *attribute = "Noselect";
        if (IsSubscribed(&record, user.mailDirectory, groupName))
            attribute = MarkText(IsNewsMarked(HighNumber(text), &record));
        char attributes[32];
        FormatTextCut(attributes, sizeof attributes, "\\%s", attribute);
        SendListLine(connection, "LIST", attributes, "\".\"", "#news.", groupName);
    }
    FileClose(active);
    return 1;
}

// The last line of the active file naming group (without case); 1 with its
// high number, 0 when none does. Leaves the file rewound.
static int FindActiveHigh(FileHandle active, std::string_view group, uint32_t *high_r) {
    char line[512 + 2];
    int found = 0;
    while (ReadFileLine(active, line, 512) > 0) {
        std::string_view text(line);
        size_t blank = text.find(' ');
        // A line without a blank is compared whole; its high number is then 0. The loop goes on
        // after a hit, which is how a later line of the same group wins.
        if (EqualNoCase(text.substr(0, blank), group)) {
            *high_r = HighNumber(text);
            found = 1;
        }
    }
    // ListSubscribed calls this once per record with the same handle; without the rewind the
    // second record would start at the end of the file and find nothing.
    FileSeek(active, 0, kSeekBegin);
    return found;
}

// Where the mark of a subscribed name comes from: nowhere in plain mode, the user's mailbox in
// personal mode, the high number of the active file in the third.
enum SubscribedMode : int { kPlainMode, kPersonalMode, kActiveFileMode };

int ListSubscribed(Connection *connection, std::string_view searchText) {
    int news = StartsWithNoCase(searchText, kNewsPrefix);
    if (news) searchText.remove_prefix(kNewsPrefix.size());
    UserRecord user;
    if (!LookupUser(&user, &connection->host, connection->userName)) {
        SendFormattedReply(connection, "* NO Unable to get user directory\r\n");
        return 0;
    }
    FileHandle active = kInvalidFile;
    int mode = kPersonalMode;
    if (news) {
        if (serverSettings.activeFile[0] != '\0')
            active = FileOpen(serverSettings.activeFile, kAccessRead, kShareReadWrite, kOpenExisting);
        mode = active != kInvalidFile ? kActiveFileMode : kPlainMode;
    } else if (StartsWithNoCase(searchText, kPublicPrefix)) {
        mode = kPlainMode;
    }

    char path[256];
    FileHandle file = kInvalidFile;
    if (FormatPath(path, sizeof path, "%s\\%s", user.mailDirectory, kSubscriptionFileName))
        file = FileOpen(path, kAccessRead, kShareReadWrite, kOpenExisting);
    if (file == kInvalidFile) {
        if (active != kInvalidFile) FileClose(active);
        return 1;
    }
    unsigned char bytes[kSubscriptionRecordSize];
    uint32_t got = 0;
    SubscriptionRecord record;
    while (FileRead(file, bytes, sizeof bytes, &got) && got == sizeof bytes) {
        DecodeSubscription(bytes, &record);
        record.name[sizeof record.name - 1] = '\0';
        if (record.name[0] == '\0') break;
        // A news search shows news groups only, not mailboxes as news groups.
        if (news && !record.isNewsGroup) continue;
        if (!MatchMailboxPattern(searchText, record.name)) continue;
        if (mode == kPlainMode) {
            if (StartsWithNoCase(record.name, kPublicPrefix))
                SendListLine(connection, "LSUB", "\\Noinferiors", "\".\"", "", record.name);
            else
                SendListLine(connection, "LSUB", "", "\".\"", "#news.", record.name);
        } else if (mode == kPersonalMode) {
            // A record's name reaches the disk only when it stays in the mail directory.
            int marked = 0;
            int onDisk = IsSafeMailboxName(record.name) &&
                         FormatPath(path, sizeof path, "%s\\%s", user.mailDirectory, record.name);
            if (onDisk) marked = IsMailboxMarked(path);
            // As LIST has it: a public folder has no children, a personal mailbox may.
            int isPublic = StartsWithNoCase(record.name, kPublicPrefix);
            char attributes[48];
            FormatTextCut(attributes, sizeof attributes, "%s\\%s", isPublic ? "\\Noinferiors " : "", MarkText(marked));
            if (onDisk && !isPublic) AddChildrenAttribute(attributes, sizeof attributes, path);
            SendListLine(connection, "LSUB", attributes, "\"/\"", "", record.name);
        } else {
            uint32_t high = 0;
            int marked = FindActiveHigh(active, record.name, &high) && IsNewsMarked(high, &record);
            char attributes[32];
            FormatTextCut(attributes, sizeof attributes, "\\%s", MarkText(marked));
            SendListLine(connection, "LSUB", attributes, "\".\"", "#news.", record.name);
        }
    }
    FileClose(file);
    if (active != kInvalidFile) FileClose(active);
    return 1;
}
