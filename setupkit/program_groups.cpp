/*
 * Stores program groups as directories and their items as desktop entry files below the machine
 * root. The two path builders check names first and return 0 for a bad one, so the creating
 * functions stop before they touch the disk. An item needs its group's directory to exist already.
 * Its command is split into program and arguments, the program becomes a native path, and the
 * finished text is handed to one atomic file replacement.
 */
#include "setupkit/program_groups.h"

#include <string>
#include <string_view>

#include "platform/atomic_file.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace {

// A group or item name is one file name: no separators, no control characters.
int GoodName(std::string_view name) {
    // "." and ".." would lead out of the group's directory. With 200 bytes the longest name built
    // here is 200 + 8 (".desktop") + 4 (".new") = 212, under the usual limit of 255.
    if (name.empty() || name == "." || name == ".." || name.size() > 200) return 0;
    // The cast keeps bytes from 128 up, as in UTF-8 names, from counting as negative and so as
    // control characters.
    for (char each : name)
        if ((unsigned char)each < 32 || each == '/' || each == '\\') return 0;
    return 1;
}

// A value of a desktop entry: backslashes and line ends escaped.
std::string EntryValue(std::string_view text) {
    std::string value;
    for (char each : text) {
        if (each == '\\') value += "\\\\";
        else if (each == '\n') value += "\\n";
        else if (each == '\r') value += "\\r";
        else if (each == '\t') value += "\\t";
        else value.push_back(each);
    }
    return value;
}

// One argument of an Exec line, quoted when it holds a reserved character.
std::string ExecArgument(std::string_view argument) {
    // An empty argument skips this return and comes out as "", so that it still counts as an
    // argument.
    if (!argument.empty() && argument.find_first_of(" \t\n\"'\\><~|&;$*?#()`") == std::string_view::npos)
        return std::string(argument);
    std::string quoted = "\"";
    for (char each : argument) {
        if (each == '"' || each == '`' || each == '$' || each == '\\') quoted.push_back('\\');
        quoted.push_back(each);
    }
    quoted.push_back('"');
    return quoted;
}

// The command's file (quoted when it holds blanks) and the rest.
void SplitCommand(std::string_view command, std::string *file_r, std::string *rest_r) {
    while (!command.empty() && command.front() == ' ') command.remove_prefix(1);
    size_t end;
    if (!command.empty() && command.front() == '"') {
        // For "a b" /s with its quotes, end is 4, the file is a b, and the rest starts at 5.
        // Without a closing quote, everything after the opening one is the file.
        end = command.find('"', 1);
        *file_r = std::string(command.substr(1, end == std::string_view::npos ? end : end - 1));
        end = end == std::string_view::npos ? command.size() : end + 1;
    } else {
        end = command.find(' ');
        if (end == std::string_view::npos) end = command.size();
        *file_r = std::string(command.substr(0, end));
    }
    std::string_view rest = command.substr(end);
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    *rest_r = std::string(rest);
}

// The temporary file lies beside its target, because a rename replaces a file in one step only
// within one file system.
int WriteEntry(const std::string &path, const std::string &text) {
    std::string temporary = path + ".new";
    return ReplaceFileAtomically(path.c_str(), temporary.c_str(), text, 0644, nullptr);
}

}  // namespace

size_t ProgManGroupDirectory(const char *group, char *out, size_t size) {
    // Emptied before the name check, so a caller that ignores a result of 0 still holds a
    // terminated string.
    if (out && size) out[0] = 0;
    if (!group || !GoodName(group)) return 0;
    return FormatTextCut(out, size, "%s/progman/%s", MachineRoot(), group);
}

size_t ProgManItemFile(const char *group, const char *title, char *out, size_t size) {
    if (out && size) out[0] = 0;
    if (!group || !title || !GoodName(group) || !GoodName(title)) return 0;
    return FormatTextCut(out, size, "%s/progman/%s/%s.desktop", MachineRoot(), group, title);
}

int FCreateProgManGroup(const char *group, const char *groupFile, uint32_t option) {
    (void)groupFile;
    (void)option;
    char directory[kMaxPath * 2];
    if (!ProgManGroupDirectory(group, directory, sizeof directory)) return 0;
    if (!CreateNativeDirectories(directory)) return 0;
    std::string entry = std::string(directory) + "/.directory";
    // An entry already there is left as it is, which makes repeated creation harmless.
    if (PathExists(entry.c_str())) return 1;
    return WriteEntry(entry, "[Desktop Entry]\nType=Directory\nName=" + EntryValue(group) + "\n");
}

int FShowProgManGroup(const char *group, const char *showCommand, uint32_t option) {
    (void)showCommand;
    (void)option;
    char directory[kMaxPath * 2];
    if (!ProgManGroupDirectory(group, directory, sizeof directory)) return 0;
    uint32_t attributes = 0;
    return PathGetAttributes(directory, &attributes) && (attributes & kAttributeDirectory);
}

int FCreateProgManItem(const char *group, const char *title, const char *command,
                       const char *other, uint32_t option) {
    char file[kMaxPath * 2];
    // Showing the group serves as the existence test here; it also turns away a null group, as the
    // path builder does a null title.
    if (!command || !FShowProgManGroup(group, "1", 0) || !ProgManItemFile(group, title, file, sizeof file))
        return 0;
    // Tested before the command is parsed, so an existing item gives 1 even for a command that
    // could not be translated.
    if (PathExists(file) && !(option & kProgManReplace)) return 1;

    std::string program, arguments;
    SplitCommand(command, &program, &arguments);
    char native[kMaxPath * 2];
    if (program.empty() || !TranslatePath(program.c_str(), native, sizeof native)) return 0;
    std::string directory = native;
    size_t cut = directory.rfind('/');
    // The working directory is the program's own: /opt/app/run gives /opt/app, and /run, with its
    // only slash at 0, gives /.
    directory = cut == std::string::npos || cut == 0 ? "/" : directory.substr(0, cut);

    std::string exec = ExecArgument(native);
    if (!arguments.empty()) exec += " " + arguments;
    std::string text = "[Desktop Entry]\nType=Application\nVersion=1.0\n";
    text += "Name=" + EntryValue(title) + "\n";
    // Two layers of escaping, in this order: the program path a$b is first quoted as "a\$b", then
    // the entry escape doubles the backslash to "a\\$b". A reader undoes them in reverse.
    text += "Exec=" + EntryValue(exec) + "\n";
    text += "Path=" + EntryValue(directory) + "\n";
    text += "Terminal=false\n";
    text += "X-Orvex-Group=" + EntryValue(group) + "\n";
    text += "X-Orvex-Command=" + EntryValue(command) + "\n";
    if (other && other[0]) text += "X-Orvex-Other=" + EntryValue(other) + "\n";
    return WriteEntry(file, text);
}
