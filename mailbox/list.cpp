// LIST and LSUB: read the reference and the pattern, join them into one
// search text and hand it to the lister of its namespace.
#include <cstring>
#include <string_view>

#include "mailbox/argument_pair.h"
#include "mailbox/folder_commands.h"
#include "mailbox/mailbox_listers.h"
#include "mailbox/mailbox_names.h"
#include "mailbox/mailbox_reply.h"
#include "platform/files.h"
#include "platform/text.h"
#include "server/settings.h"
#include "server/change_report.h"

static const ArgumentPairForm listForm = {
    "%s BAD Invalid LIST syntax\r\n",
    "%s BAD Invalid LIST syntax \"{\" without \"}\"\r\n",
    "%s BAD Invalid LIST syntax; No File Spec\r\n",
    "%s BAD Invalid LIST syntax; File Spec\r\n",
    1,
};

static const ArgumentPairForm lsubForm = {
    "%s BAD Invalid LSUB syntax\r\n",
    "%s BAD Invalid LSUB syntax \"{\" without \"}\"\r\n",
    "%s BAD Invalid LSUB syntax; No File Spec\r\n",
    "%s BAD Invalid LSUB syntax; File Spec\r\n",
    1,
};

// Every tagged reply of both commands is followed by the change report.
static int Finish(Connection *connection) {
    if (connection->state == ConnectionState::Selected) ReportMailboxChanges(connection);
    return 0;
}

static int IsDottedNamespace(std::string_view text) { return NamespaceOf(text) != kPersonalNamespace; }

// Reads both arguments; 1 with the reference and pattern, 0 when the command ended.
static int ReadListArguments(Connection *connection, const ArgumentReader *arguments,
                             const ArgumentPairForm *form, char *reference, char *pattern) {
    int result = ReadArgumentPair(connection, arguments, form, reference, pattern);
    if (result == kPairFailed) {
        Finish(connection);
        return 0;
    }
    if (result != kPairRead) {
        SendFormattedReply(connection, result == kPairFirstEmpty ? "%s NO No Dir Spec\r\n" : "%s NO No File Spec\r\n",
                           connection->command.tag);
        Finish(connection);
        return 0;
    }
    return 1;
}

// Joins reference and pattern with between; 0 when the search text does not fit.
static int JoinSearchText(char *out, size_t size, std::string_view reference, const char *between,
                          std::string_view pattern) {
    size_t length = FormatTextCut(out, size, "%.*s%s%.*s", (int)reference.size(), reference.data(), between,
                                  (int)pattern.size(), pattern.data());
    // A length that just fills the buffer counts as cut: with a size of 8, length 6 passes and 7
    // does not.
    return length + 1 < size;
}

int ListCommand(Connection *connection, const ArgumentReader *arguments) {
    char reference[kArgumentSize];
    char pattern[kArgumentSize];
    if (!ReadListArguments(connection, arguments, &listForm, reference, pattern)) return 0;

    if (reference[0] == '\0' && pattern[0] == '\0') {
        SendFormattedReply(connection, "* LIST (\\Noselect) NIL \"\"\r\n");
        SendFormattedReply(connection, "%s OK LIST completed\r\n", connection->command.tag);
        return Finish(connection);
    }
    if (pattern[0] == '\0') {
        if (StartsWithNoCase(reference, kNewsPrefix))
            SendFormattedReply(connection, "* LIST (\\Noselect) \".\" \"#news.\"\r\n");
        else if (StartsWithNoCase(reference, kPublicPrefix))
            SendFormattedReply(connection, "* LIST (\\Noselect) \".\" \"ORVEXPUB.\"\r\n");
        else
            SendFormattedReply(connection, "* LIST (\\Noselect) NIL \"\"\r\n");
        SendFormattedReply(connection, "%s OK LIST completed\r\n", connection->command.tag);
        return Finish(connection);
    }

    char search[kArgumentSize * 2];
    std::string_view ref(reference);
    const char *between = "";
    if (IsDottedNamespace(ref) && !ref.empty() && ref.back() != '.') between = ".";
    int listed = 0;
    if (JoinSearchText(search, sizeof search, ref, between, pattern)) {
        std::string_view text(search);
        switch (NamespaceOf(text)) {
        case kNewsNamespace:
            listed = IsSafeName(text) && ListNewsGroups(connection, text);
            break;
        case kPublicNamespace:
            listed = ListPublicFolders(connection, text);
            break;
        case kPersonalNamespace:
            listed = ListPersonal(connection, text, "LIST");
            if (listed && text.front() == '%') {
                char publicDirectory[256];
                FormatTextCut(publicDirectory, sizeof publicDirectory, "%s\\users\\public",
                              connection->host.topDirectory);
                if (PathExists(publicDirectory))
                    SendFormattedReply(connection, "* LIST (\\Noselect) \".\" \"ORVEXPUB\"\r\n");
                if (serverSettings.activeFile[0] != '\0' && serverSettings.newsDirectory[0] != '\0')
                    SendFormattedReply(connection, "* LIST (\\NoSelect) \".\" \"#news\"\r\n");
            }
            break;
        }
    }
    if (listed)
        SendFormattedReply(connection, "%s OK LIST completed\r\n", connection->command.tag);
    else
        SendFormattedReply(connection, "%s NO LIST failure:  can't list that reference or name\r\n",
                           connection->command.tag);
    return Finish(connection);
}

int LsubCommand(Connection *connection, const ArgumentReader *arguments) {
    char reference[kArgumentSize];
    char pattern[kArgumentSize];
    if (!ReadListArguments(connection, arguments, &lsubForm, reference, pattern)) return 0;
    std::string_view pat(pattern);
    if (!pat.empty() && pat.front() == '/') pat.remove_prefix(1);
    std::string_view ref(reference);

    if (ref.empty() && pat.empty()) {
        SendFormattedReply(connection, "* LSUB (\\Noselect) \"/\" \"\"\r\n");
        SendFormattedReply(connection, "%s OK LSUB completed\r\n", connection->command.tag);
        return Finish(connection);
    }
    if (pat.empty()) {
        if (StartsWithNoCase(ref, kNewsPrefix))
            SendFormattedReply(connection, "* LSUB (\\Noselect) \".\" \"#news\"\r\n");
        else if (StartsWithNoCase(ref, kPublicPrefix))
            SendFormattedReply(connection, "* LSUB (\\Noselect) \".\" \"ORVEXPUB\"\r\n");
        else
            SendFormattedReply(connection, "* LSUB (\\Noselect) \"/\" \"\"\r\n");
        SendFormattedReply(connection, "%s OK LSUB completed\r\n", connection->command.tag);
        return Finish(connection);
    }

    char search[kArgumentSize * 2];
    int joined;
    if (ref.empty()) {
        joined = JoinSearchText(search, sizeof search, "", "", pat);
    } else if (IsDottedNamespace(ref)) {
        joined = JoinSearchText(search, sizeof search, ref, ref.back() == '.' ? "" : ".", pat);
    } else {
        if (ref.back() == '/' || ref.back() == '\\') ref.remove_suffix(1);
        joined = JoinSearchText(search, sizeof search, ref, "/", pat);
    }
    // The search text is only matched against records, but a hostile one is
    // refused as LIST refuses it.
    int listed = joined && IsSafeName(search) && ListSubscribed(connection, search);
    if (listed)
        SendFormattedReply(connection, "%s OK LSUB completed\r\n", connection->command.tag);
    else
        SendFormattedReply(connection, "%s NO lsub failure:  can't list that reference or name\r\n",
                           connection->command.tag);
    return Finish(connection);
}
