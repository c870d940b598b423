// Program-manager groups and items, kept as desktop entries: a group is the
// directory "progman/<group>" under the machine root with a ".directory"
// entry, an item is "<title>.desktop" in it.
#pragma once
#include <cstddef>
#include <cstdint>

// Item option: replace an existing item of the same title.
constexpr uint32_t kProgManReplace = 1024;

// Creates the group (groupFile and option are kept for the toolkit's
// signature). Returns 1, also when it exists, 0 on a bad name or write failure.
int FCreateProgManGroup(const char *group, const char *groupFile, uint32_t option);
// Shows the group (show command as text, "1" normal). Returns 1, 0 when no such group.
int FShowProgManGroup(const char *group, const char *showCommand, uint32_t option);
// Creates an item running command (a Windows or native path, with arguments
// after a blank); other (icon and the like) is kept in the entry. An existing
// item is left unless option has kProgManReplace. Returns 1, 0 when the group
// is missing, the title is bad, or the write fails.
int FCreateProgManItem(const char *group, const char *title, const char *command,
                       const char *other, uint32_t option);
// The native directory of a group; returns its length, 0 for a bad name.
size_t ProgManGroupDirectory(const char *group, char *out, size_t size);
// The native file of an item; returns its length, 0 for a bad name.
size_t ProgManItemFile(const char *group, const char *title, char *out, size_t size);
