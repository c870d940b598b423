/*
 * Builds the flag list of every flag combination once per spelling, so that a reply's flag text is
 * a table lookup by the flag bits and both public functions share the same stored texts.
 */
#include "server/flag_names.h"

#include <cstring>

#include "platform/text.h"
#include "server/settings.h"

namespace {

// "FLAGS (...)" for each of the 64 combinations of the named flags.
struct FlagTexts {
    // The longest text, all six names with their blanks and parentheses, is 58 characters, so 96
    // leaves room for the NUL.
    char text[64][96];
    size_t length[64];
};

// In the order the names are written. \ATTACHED is this server's own and has
// no other spelling.
const struct {
    uint32_t bit;
    const char *capitals;
    const char *rfc;
} flagNames[] = {{kFlagAnswered, "\\ANSWERED", "\\Answered"}, {kFlagFlagged, "\\FLAGGED", "\\Flagged"},
                 {kFlagDeleted, "\\DELETED", "\\Deleted"},    {kFlagSeen, "\\SEEN", "\\Seen"},
                 {kFlagDraft, "\\DRAFT", "\\Draft"},          {kFlagAttached, "\\ATTACHED", "\\ATTACHED"}};

FlagTexts MakeFlagTexts(uint32_t spelling) {
    FlagTexts texts;
    for (uint32_t bits = 0; bits < 64; bits++) {
        char *text = texts.text[bits];
        CopyTextCut(text, sizeof texts.text[bits], "FLAGS (");
        int first = 1;
        // Table order, not bit value, sets the order of names: Seen with Answered gives "FLAGS
        // (\Answered \Seen)", and no flags give "FLAGS ()".
        for (const auto &flag : flagNames) {
            if (!(bits & flag.bit)) continue;
            if (!first) AppendTextCut(text, sizeof texts.text[bits], " ");
            AppendTextCut(text, sizeof texts.text[bits], spelling == kFlagSpellingRfc ? flag.rfc : flag.capitals);
            first = 0;
        }
        AppendTextCut(text, sizeof texts.text[bits], ")");
        texts.length[bits] = strlen(text);
    }
    return texts;
}

}  // namespace

std::string_view FlagTextOf(uint32_t bits) {
    // Both tables are built on the first call and last until the process exits, so returned views
    // stay valid; the spelling is chosen anew each call.
    static const FlagTexts capitals = MakeFlagTexts(kFlagSpellingCapitals);
    static const FlagTexts rfc = MakeFlagTexts(kFlagSpellingRfc);
    const FlagTexts &texts = serverSettings.flagSpelling == kFlagSpellingRfc ? rfc : capitals;
    // The mask drops higher bits, which would index past the 64 rows.
    return std::string_view(texts.text[bits & 0x3F], texts.length[bits & 0x3F]);
}

void FormatFlagText(const IndexRecord *record, char *text, size_t size) {
    CopyTextCut(text, size, FlagTextOf(record->flags));
}
