/*
 * Reads and edits ini text held in memory. Each public call first splits the text into classified
 * lines, whose views point into the caller's buffer, so that buffer must stay unchanged until the
 * call returns. Lookups and key listings use the first section with a matching name, whereas
 * deleting a section removes all its copies. An edit marks which lines survive, replaces or adds
 * at most one key line, and joins the text again only when something differs.
 */
#include "platform/profile_text.h"

#include <vector>

#include "platform/text.h"

// kLineOther covers blank lines and ';' comments, which edits carry along but lookups pass over.
enum ProfileLineKind { kLineOther, kLineSection, kLineKey };

struct ProfileLine {
    std::string_view text;  // without its line ending
    ProfileLineKind kind;
    std::string_view name;   // section or key name, trimmed
    std::string_view value;  // after '=', untrimmed
};

// A CR that is not part of the line end (a file converted twice) trims like a
// blank, so that a line is read the same once an edit has rewritten its end.
static int IsTrimmed(char c) { return c == ' ' || c == '\t' || c == '\r'; }

static std::string_view TrimBlanks(std::string_view s) {
    while (!s.empty() && IsTrimmed(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsTrimmed(s.back())) s.remove_suffix(1);
    return s;
}

// The first character that is not blank decides the kind. Only the first '=' splits a key line, so
// "k=a=b" has the value "a=b".
static ProfileLine ClassifyLine(std::string_view text) {
    ProfileLine line = {text, kLineOther, {}, {}};
    std::string_view trimmed = TrimBlanks(text);
    if (trimmed.empty() || trimmed[0] == ';') return line;
    if (trimmed[0] == '[') {
        size_t close = trimmed.find(']');
        line.kind = kLineSection;
        // For "[ab]" close is 3 and the count 2. Without a ']' the count is npos, so "[ab" still
        // names ab; text after the ']' is ignored.
        line.name = TrimBlanks(trimmed.substr(1, close == std::string_view::npos ? close : close - 1));
        return line;
    }
    // A line without '=' is a key without a value.
    size_t equals = trimmed.find('=');
    line.kind = kLineKey;
    line.name = TrimBlanks(trimmed.substr(0, equals));
    if (equals != std::string_view::npos) line.value = trimmed.substr(equals + 1);
    return line;
}

struct ProfileLines {
    std::vector<ProfileLine> lines;
    const char *lineEnd;  // the file's own line ending, kept for lines written
};

// The first newline alone decides lineEnd, and text without one gets "\n". A final newline adds no
// empty line: "a\nb\n" gives two lines. Lines are appended, so out must start empty.
static void SplitProfile(std::string_view text, ProfileLines *out) {
    out->lineEnd = "\n";
    size_t first = text.find('\n');
    if (first != std::string_view::npos && first > 0 && text[first - 1] == '\r') out->lineEnd = "\r\n";
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        std::string_view line =
            text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out->lines.push_back(ClassifyLine(line));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
}

// The lines [begin, end) of the first section named section; begin is its header. Returns 1 when found.
static int FindSection(const ProfileLines &profile, std::string_view section, size_t *begin_r,
                       size_t *end_r) {
    for (size_t i = 0; i < profile.lines.size(); i++) {
        if (profile.lines[i].kind != kLineSection || !EqualNoCase(profile.lines[i].name, section))
            continue;
        // A header followed at once by another leaves end at begin + 1, an empty range for callers
        // that start after the header.
        size_t end = i + 1;
        while (end < profile.lines.size() && profile.lines[end].kind != kLineSection) end++;
        *begin_r = i;
        *end_r = end;
        return 1;
    }
    return 0;
}

int ProfileFindValue(std::string_view text, std::string_view section, std::string_view key,
                     std::string *value_r) {
    ProfileLines profile;
    SplitProfile(text, &profile);
    size_t begin, end;
    if (!FindSection(profile, section, &begin, &end)) return 0;
    for (size_t i = begin + 1; i < end; i++) {
        const ProfileLine &line = profile.lines[i];
        if (line.kind != kLineKey || !EqualNoCase(line.name, key)) continue;
        std::string_view value = TrimBlanks(line.value);
        // Blanks go before quotes, so blanks inside a quoted value survive. Only one matching pair
        // is removed, and the size test keeps a lone quote from counting as both ends.
        if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0])
            value = value.substr(1, value.size() - 2);
        *value_r = std::string(value);
        return 1;
    }
    return 0;
}

// Keeps the first spelling of names that differ only in case. Each name brings its own NUL; the
// list's closing second NUL is not added here.
static void AddToList(std::vector<std::string_view> *seen, std::string *list, std::string_view name) {
    for (std::string_view earlier : *seen)
        if (EqualNoCase(earlier, name)) return;
    seen->push_back(name);
    list->append(name);
    list->push_back('\0');
}

std::string ProfileListSections(std::string_view text) {
    ProfileLines profile;
    SplitProfile(text, &profile);
    std::string list;
    std::vector<std::string_view> seen;
    for (const ProfileLine &line : profile.lines)
        if (line.kind == kLineSection) AddToList(&seen, &list, line.name);
    return list;
}

std::string ProfileListKeys(std::string_view text, std::string_view section) {
    ProfileLines profile;
    SplitProfile(text, &profile);
    std::string list;
    std::vector<std::string_view> seen;
    size_t begin, end;
    if (!FindSection(profile, section, &begin, &end)) return list;
    for (size_t i = begin + 1; i < end; i++)
        if (profile.lines[i].kind == kLineKey) AddToList(&seen, &list, profile.lines[i].name);
    return list;
}

std::string ProfileEditText(std::string_view text, std::string_view section, const char *key,
                            const char *value, int *changed_r) {
    ProfileLines profile;
    SplitProfile(text, &profile);
    std::vector<std::string> lines;
    // These are owned copies because edits build new text. Index i matches profile.lines[i] until
    // a line is inserted, and keep must grow along with lines.
    for (const ProfileLine &line : profile.lines) lines.emplace_back(line.text);
    // Which lines survive, and which new lines go where.
    std::vector<int> keep(lines.size(), 1);
    size_t begin, end;
    int found = FindSection(profile, section, &begin, &end);
    if (!key) {
        // Every copy of the section goes, with its comments.
        for (size_t i = 0; i < profile.lines.size(); i++) {
            if (profile.lines[i].kind != kLineSection || !EqualNoCase(profile.lines[i].name, section))
                continue;
            keep[i] = 0;
            for (size_t j = i + 1; j < profile.lines.size() && profile.lines[j].kind != kLineSection; j++)
                keep[j] = 0;
        }
    } else if (!value) {
        // Deletion drops every duplicate of the key in this section; otherwise a later copy would
        // become the value that is read.
        if (found)
            for (size_t i = begin + 1; i < end; i++)
                if (profile.lines[i].kind == kLineKey && EqualNoCase(profile.lines[i].name, key))
                    keep[i] = 0;
    } else {
        int replaced = 0;
        if (found) {
            for (size_t i = begin + 1; i < end && !replaced; i++) {
                if (profile.lines[i].kind != kLineKey || !EqualNoCase(profile.lines[i].name, key))
                    continue;
                // Only the first match is rewritten, as that is the one lookups return.
                // Indentation and blanks around '=' are lost: "  Key = 1" set to 2 becomes
                // "Key=2".
                lines[i] = std::string(profile.lines[i].name) + "=" + value;  // the key keeps its case
                replaced = 1;
            }
            if (!replaced) {
                // With "[a]", "x=1", a blank line and "[b]", last ends at 1 and the new key goes
                // in at index 2, so the blank line still separates the sections. An empty section
                // gets the key right below its header.
                size_t last = begin;  // after the section's last non-blank line
                for (size_t i = begin + 1; i < end; i++)
                    if (!TrimBlanks(profile.lines[i].text).empty()) last = i;
                lines.insert(lines.begin() + (ptrdiff_t)last + 1, std::string(key) + "=" + value);
                keep.insert(keep.begin() + (ptrdiff_t)last + 1, 1);
            }
        } else {
            // Built by appending: GCC 12 at -O3 takes a literal prepended to a
            // temporary string for an overlapping copy (a false -Wrestrict).
            std::string header(1, '[');
            header.append(section).push_back(']');
            lines.push_back(std::move(header));
            lines.push_back(std::string(key) + "=" + value);
            keep.push_back(1);
            keep.push_back(1);
        }
    }
    // An insertion shows in the count, a deletion in keep and a replacement in the text. After an
    // insertion the indexes no longer line up, but changed is already 1 by then. Writing an
    // identical "key=value" line leaves it 0.
    int changed = lines.size() != profile.lines.size();
    for (size_t i = 0; i < lines.size(); i++)
        if (!keep[i] || (i < profile.lines.size() && lines[i] != profile.lines[i].text)) changed = 1;
    if (changed_r) *changed_r = changed;
    // Returning the input itself keeps mixed line endings and a missing final newline as they
    // were.
    if (!changed) return std::string(text);
    std::string out;
    for (size_t i = 0; i < lines.size(); i++) {
        if (!keep[i]) continue;
        out += lines[i];
        // Every kept line gets the same ending, including a last line that had none: "a\r\nb"
        // comes out with "\r\n" after b.
        out += profile.lineEnd;
    }
    return out;
}
