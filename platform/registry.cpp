/*
 * Serves the registry calls from one process-wide state: a parsed copy of the hive file and a
 * table of open handles. Reading calls get the hive from LoadHive, which parses the file again
 * unless its cached copy still matches. Changing calls go through ChangeHive, which locks,
 * re-reads, applies a callback and replaces the file. A handle stands for a folded path rather
 * than a record, so the key is looked up anew on each use. Arguments are checked before the mutex
 * is taken, and pointers into the hive or the handle table hold good only while it is held.
 */
#include "platform/registry.h"

#include <climits>
#include <cstring>
#include <mutex>

#include "platform/atomic_file.h"
#include "platform/errors.h"
#include "platform/paths.h"
#include "platform/registry_text.h"
#include "platform/text.h"

// A hive larger than this is not read: no sane configuration comes near it.
static const size_t hiveSizeLimit = 64 * 1024 * 1024;

struct RegistryState {
    std::mutex mutex;  // guards everything below, and orders this process's writers
    RegistryHive hive;
    // Identity of the file that hive was read from or written to; it means something only while
    // hiveCached is 1.
    FileIdentity identity;
    int hiveCached = 0;
    std::map<RegistryKey, std::string> openKeys;  // handle -> folded key path
    // Starts at 1 so that no handle equals kInvalidKey. Numbers are not reused, so a closed handle
    // stays invalid instead of naming another key.
    RegistryKey nextKey = 1;
};

// Never destroyed, so that threads still running at exit may use it.
static RegistryState &State() {
    // The language runs this initialiser once, even when several threads make the first call
    // together.
    static RegistryState *state = new RegistryState;
    return *state;
}

// Per thread, so one thread's failure does not overwrite the text another is about to read. It
// starts empty, and a later success leaves it as it is.
static thread_local char lastProblem[320];

size_t RegistryHivePath(char *out, size_t size) {
    return FormatTextCut(out, size, "%s/registry/HKLM.reg", MachineRoot());
}

size_t RegistryLastProblem(char *out, size_t size) { return CopyTextCut(out, size, lastProblem); }

// Takes a key path as callers give it; leading and trailing separators are dropped.
static int TakeKeyPath(const char *path, std::string_view *path_r) {
    // Null counts as the empty path, which names the root key. The view handed back points into
    // the caller's string, so it must not outlive the call.
    if (!path) path = "";
    std::string_view p(path, strnlen(path, kMaxKeyPath + 64));
    while (!p.empty() && p.front() == '\\') p.remove_prefix(1);
    while (!p.empty() && p.back() == '\\') p.remove_suffix(1);
    uint32_t error;
    if (!RegistryCheckKeyPath(p, &error)) {
        SetLastErrorCode(error);
        return 0;
    }
    *path_r = p;
    return 1;
}

static int TakeValueName(const char *name, std::string_view *name_r) {
    if (!name) name = "";
    // Looks one character past the limit: a name of 256 or more gives a 256-character view, which
    // the check refuses, instead of being cut to a valid but different name.
    std::string_view n(name, strnlen(name, kMaxValueName + 1));
    if (!RegistryCheckValueName(n)) {
        SetLastErrorCode(kErrorInvalidParameter);
        return 0;
    }
    *name_r = n;
    return 1;
}

// The current hive, re-read when the file changed. Caller holds the mutex.
static RegistryHive *LoadHive(RegistryState &state, int fresh) {
    char path[PATH_MAX];
    RegistryHivePath(path, sizeof path);
    FileIdentity identity;
    // Negative means the file could not be examined, 0 that it does not exist.
    int found = StatFileIdentity(path, &identity);
    if (found < 0) {
        state.hiveCached = 0;
        SetLastErrorCode(kErrorRegistryIoFailed);
        return nullptr;
    }
    // A missing file is an empty hive, not an error. The root entry is still added, because
    // opening or enumerating the root looks it up like any other key.
    if (found == 0) {
        state.hive.clear();
        RegistryAddKey(&state.hive, "", nullptr);
        state.hiveCached = 0;
        return &state.hive;
    }
    // A matching identity is not enough by itself: while it still counts as recent, the file is
    // read again.
    if (!fresh && state.hiveCached && SameFileIdentity(identity, state.identity) &&
        !FileIdentityIsRecent(identity))
        return &state.hive;
    // Cleared before the parse, which works directly on state.hive and empties it on failure.
    // Otherwise an early return could leave the flag vouching for an empty hive.
    state.hiveCached = 0;
    std::string text;
    int read = ReadWholeFile(path, hiveSizeLimit, &text, &identity);
    // The file went away between the two calls, so the result is the same as for a missing one.
    if (read == 0) {
        state.hive.clear();
        RegistryAddKey(&state.hive, "", nullptr);
        return &state.hive;
    }
    if (read < 0) {
        // The size limit is reported as a corrupt hive with a text for RegistryLastProblem; other
        // read failures count as I/O errors and leave that text alone.
        if (GetLastErrorCode() == kErrorInvalidData) {
            FormatTextCut(lastProblem, sizeof lastProblem, "HKLM.reg: larger than %zu bytes",
                          hiveSizeLimit);
            SetLastErrorCode(kErrorRegistryCorrupt);
        } else {
            SetLastErrorCode(kErrorRegistryIoFailed);
        }
        return nullptr;
    }
    size_t line = 0;
    char problem[200];
    if (!ParseRegistryText(text, &state.hive, &line, problem, sizeof problem)) {
        FormatTextCut(lastProblem, sizeof lastProblem, "HKLM.reg line %zu: %s", line, problem);
        SetLastErrorCode(kErrorRegistryCorrupt);
        return nullptr;
    }
    state.identity = identity;
    state.hiveCached = 1;
    return &state.hive;
}

// Applies one change to the hive under the cross-process lock: the current
// file is re-read, changed and written back atomically. apply returns 1 when it
// changed the hive, 0 when there was nothing to write, -1 on failure (last
// error set). A damaged hive is never written. Caller holds the mutex.
template <typename Apply>
static int ChangeHive(RegistryState &state, Apply apply) {
    char path[PATH_MAX], directory[PATH_MAX], lockPath[PATH_MAX], tempPath[PATH_MAX];
    RegistryHivePath(path, sizeof path);
    FormatTextCut(directory, sizeof directory, "%s/registry", MachineRoot());
    FormatTextCut(lockPath, sizeof lockPath, "%s/registry/HKLM.lock", MachineRoot());
    FormatTextCut(tempPath, sizeof tempPath, "%s/registry/HKLM.reg.new", MachineRoot());
    // Must come before the lock, since the lock file lives in this directory.
    if (!CreateNativeDirectories(directory)) return 0;
    FileLockGuard guard;
    if (!LockFileExclusive(lockPath, &guard)) return 0;
    // Asks for a fresh read even when the cache matches. Writing from an older copy would drop
    // changes another process made before this one got the lock.
    RegistryHive *hive = LoadHive(state, 1);
    if (!hive) return 0;
    int changed = apply(hive);
    if (changed <= 0) {
        state.hiveCached = 0;  // apply may have touched the copy in memory
        // Nothing to do is a success: creating a key that already exists returns 1 without
        // touching the file.
        return changed == 0;
    }
    FileIdentity identity;
    // One fixed temporary name is enough, because the lock admits one writer at a time.
    if (!ReplaceFileAtomically(path, tempPath, FormatRegistryText(*hive), 0644, &identity)) {
        // Memory now holds a change that the file lacks, so the next call has to read the file
        // again.
        state.hiveCached = 0;
        return 0;
    }
    // The copy in memory is what was just written, so it is kept under the new file's identity and
    // later reads can skip the parse.
    state.identity = identity;
    state.hiveCached = 1;
    return 1;
}

// The folded path of an open key. Caller holds the mutex.
static const std::string *KeyOfHandle(RegistryState &state, RegistryKey key) {
    // The pointer returned leads into openKeys. Loading or changing the hive does not disturb it,
    // so callers may use it inside their ChangeHive callback.
    auto found = state.openKeys.find(key);
    if (found == state.openKeys.end()) {
        SetLastErrorCode(kErrorInvalidHandle);
        return nullptr;
    }
    return &found->second;
}

// The record of an open key in hive, or null with kErrorKeyDeleted.
static RegistryKeyRecord *RecordOfKey(RegistryHive *hive, const std::string &folded) {
    // A handle outlives its key, which this or another process may have deleted. If the key is
    // created again at the same path, the old handle works again.
    auto found = hive->find(folded);
    if (found == hive->end()) {
        SetLastErrorCode(kErrorKeyDeleted);
        return nullptr;
    }
    return &found->second;
}

static RegistryValueRecord *FindValue(RegistryKeyRecord *key, std::string_view name) {
    for (RegistryValueRecord &value : key->values)
        if (EqualNoCase(value.name, name)) return &value;
    return nullptr;
}

// Opening the same path twice gives two handles, each closed separately.
static RegistryKey AddHandle(RegistryState &state, std::string folded) {
    RegistryKey key = state.nextKey++;
    state.openKeys[key] = std::move(folded);
    return key;
}

int RegistryOpenKey(const char *path, RegistryKey *key_r) {
    std::string_view p;
    if (!TakeKeyPath(path, &p)) return 0;
    RegistryState &state = State();
    std::lock_guard<std::mutex> hold(state.mutex);
    RegistryHive *hive = LoadHive(state, 0);
    if (!hive) return 0;
    std::string folded = RegistryFoldPath(p);
    // The root is found too, since LoadHive makes sure it has an entry.
    if (hive->find(folded) == hive->end()) {
        SetLastErrorCode(kErrorFileNotFound);
        return 0;
    }
    *key_r = AddHandle(state, std::move(folded));
    return 1;
}

int RegistryCreateKey(const char *path, RegistryKey *key_r, int *created_r) {
    std::string_view p;
    if (!TakeKeyPath(path, &p)) return 0;
    RegistryState &state = State();
    std::lock_guard<std::mutex> hold(state.mutex);
    int created = 0;
    int ok = ChangeHive(state, [&](RegistryHive *hive) {
        RegistryAddKey(hive, p, &created);
        // Says whether the last component was new. That also covers the parents: a stored key has
        // all its parents stored, so when the last component exists nothing was added and no write
        // is needed.
        return created;
    });
    if (!ok) return 0;
    if (created_r) *created_r = created;
    *key_r = AddHandle(state, RegistryFoldPath(p));
    return 1;
}

int RegistryCloseKey(RegistryKey key) {
    RegistryState &state = State();
    std::lock_guard<std::mutex> hold(state.mutex);
    if (state.openKeys.erase(key) == 0) {
        SetLastErrorCode(kErrorInvalidHandle);
        return 0;
    }
    return 1;
}

// Copies a value's data out with the size rules of the query functions.
static int CopyValueData(const RegistryValueRecord &value, uint32_t *type_r, void *data,
                         uint32_t *size_io) {
    // Set before the size checks, so the caller learns the type even when the call ends with
    // kErrorMoreData.
    if (type_r) *type_r = value.type;
    uint32_t size = (uint32_t)value.data.size();
    if (!data) {
        if (size_io) *size_io = size;
        return 1;
    }
    if (!size_io) {
        SetLastErrorCode(kErrorInvalidParameter);
        return 0;
    }
    // A 10-byte value and a 4-byte buffer set *size_io to 10 and copy nothing; the caller can
    // retry with that size.
    if (*size_io < size) {
        *size_io = size;
        SetLastErrorCode(kErrorMoreData);
        return 0;
    }
    if (size) memcpy(data, value.data.data(), size);
    *size_io = size;
    return 1;
}

int RegistryQueryValue(RegistryKey key, const char *name, uint32_t *type_r, void *data,
                       uint32_t *size_io) {
    std::string_view n;
    if (!TakeValueName(name, &n)) return 0;
    RegistryState &state = State();
    std::lock_guard<std::mutex> hold(state.mutex);
    const std::string *folded = KeyOfHandle(state, key);
    if (!folded) return 0;
    RegistryHive *hive = LoadHive(state, 0);
    if (!hive) return 0;
    RegistryKeyRecord *record = RecordOfKey(hive, *folded);
    if (!record) return 0;
    RegistryValueRecord *value = FindValue(record, n);
    if (!value) {
        SetLastErrorCode(kErrorFileNotFound);
        return 0;
    }
    return CopyValueData(*value, type_r, data, size_io);
}

int RegistrySetValue(RegistryKey key, const char *name, uint32_t type, const void *data,
                     uint32_t size) {
    std::string_view n;
    if (!TakeValueName(name, &n)) return 0;
    // Null data is accepted only with size 0, which stores an empty value.
    if (size > kMaxValueData || (size && !data)) {
        SetLastErrorCode(kErrorInvalidParameter);
        return 0;
    }
    RegistryState &state = State();
    std::lock_guard<std::mutex> hold(state.mutex);
    const std::string *folded = KeyOfHandle(state, key);
    if (!folded) return 0;
    std::string bytes((const char *)data, size);
    return ChangeHive(state, [&](RegistryHive *hive) {
        RegistryKeyRecord *record = RecordOfKey(hive, *folded);
        if (!record) return -1;
        RegistryValueRecord *value = FindValue(record, n);
        if (!value) {
            // A new value takes the caller's spelling of the name and goes last; an existing one
            // keeps its spelling and position.
            record->values.push_back(RegistryValueRecord{std::string(n), type, ""});
            value = &record->values.back();
        }
        value->type = type;
        value->data = std::move(bytes);
        // Reports a change even when type and data are the same as before, so each successful call
        // rewrites the file.
        return 1;
    });
}

int RegistryDeleteValue(RegistryKey key, const char *name) {
    std::string_view n;
    if (!TakeValueName(name, &n)) return 0;
    RegistryState &state = State();
    std::lock_guard<std::mutex> hold(state.mutex);
    const std::string *folded = KeyOfHandle(state, key);
    if (!folded) return 0;
    return ChangeHive(state, [&](RegistryHive *hive) {
        RegistryKeyRecord *record = RecordOfKey(hive, *folded);
        if (!record) return -1;
        for (size_t i = 0; i < record->values.size(); i++) {
            if (EqualNoCase(record->values[i].name, n)) {
                // Later values move down one place, so a caller that deletes while enumerating
                // must ask for the same index again.
                record->values.erase(record->values.begin() + (ptrdiff_t)i);
                return 1;
            }
        }
        SetLastErrorCode(kErrorFileNotFound);
        return -1;
    });
}

// Returns 1 when the key folded has a subkey in hive.
static int HasSubkey(const RegistryHive &hive, const std::string &folded) {
    // Folded paths use '\x01' as separator, which sorts below the characters allowed in names. A
    // subkey of "a" therefore comes right after "a" and before "a b", and looking at the one next
    // entry is enough.
    auto next = hive.upper_bound(folded);
    if (next == hive.end()) return 0;
    // The root's folded path is empty and everything else lies below it.
    if (folded.empty()) return 1;
    return next->first.size() > folded.size() && next->first.compare(0, folded.size(), folded) == 0 &&
           next->first[folded.size()] == '\x01';
}

int RegistryDeleteKey(const char *path) {
    std::string_view p;
    if (!TakeKeyPath(path, &p)) return 0;
    // The root has no parent to be removed from and must stay in the hive.
    if (p.empty()) {
        SetLastErrorCode(kErrorAccessDenied);
        return 0;
    }
    std::string folded = RegistryFoldPath(p);
    RegistryState &state = State();
    std::lock_guard<std::mutex> hold(state.mutex);
    return ChangeHive(state, [&](RegistryHive *hive) {
        auto found = hive->find(folded);
        if (found == hive->end()) {
            SetLastErrorCode(kErrorFileNotFound);
            return -1;
        }
        // Refusing here also keeps the rule that a stored key has its parents stored, which
        // RegistryCreateKey relies on.
        if (HasSubkey(*hive, folded)) {
            SetLastErrorCode(kErrorKeyHasChildren);
            return -1;
        }
        hive->erase(found);
        return 1;
    });
}

int RegistryEnumKey(RegistryKey key, uint32_t index, char *name, size_t size) {
    RegistryState &state = State();
    std::lock_guard<std::mutex> hold(state.mutex);
    const std::string *folded = KeyOfHandle(state, key);
    if (!folded) return 0;
    RegistryHive *hive = LoadHive(state, 0);
    if (!hive) return 0;
    if (!RecordOfKey(hive, *folded)) return 0;
    // The separator keeps siblings out: below "soft" the prefix does not match "software". The
    // root takes an empty prefix, which matches everything.
    std::string prefix = folded->empty() ? "" : *folded + '\x01';
    uint32_t seen = 0;
    for (auto it = hive->upper_bound(*folded); it != hive->end(); ++it) {
        const std::string &candidate = it->first;
        // A key's subtree is one unbroken run in the map, so the first mismatch ends it.
        if (candidate.compare(0, prefix.size(), prefix) != 0) break;
        // A further separator marks a deeper descendant: below "a", "a\x01b" counts and
        // "a\x01b\x01c" does not.
        if (candidate.find('\x01', prefix.size()) != std::string::npos) continue;
        // Each call counts from the start in folded-name order, so keys added or deleted between
        // calls shift the indexes.
        if (seen++ < index) continue;
        const std::string &path = it->second.path;
        // The name comes from the stored path, which keeps its spelling; the map key is in lower
        // case.
        size_t slash = path.rfind('\\');
        std::string_view child =
            slash == std::string::npos ? std::string_view(path) : std::string_view(path).substr(slash + 1);
        // The buffer needs room for the NUL: a 5-character name takes 6 bytes.
        if (!name || child.size() >= size) {
            SetLastErrorCode(kErrorMoreData);
            return 0;
        }
        CopyTextCut(name, size, child);
        return 1;
    }
    SetLastErrorCode(kErrorNoMoreItems);
    return 0;
}

int RegistryEnumValue(RegistryKey key, uint32_t index, char *name, size_t nameSize,
                      uint32_t *type_r, void *data, uint32_t *size_io) {
    RegistryState &state = State();
    std::lock_guard<std::mutex> hold(state.mutex);
    const std::string *folded = KeyOfHandle(state, key);
    if (!folded) return 0;
    RegistryHive *hive = LoadHive(state, 0);
    if (!hive) return 0;
    RegistryKeyRecord *record = RecordOfKey(hive, *folded);
    if (!record) return 0;
    if (index >= record->values.size()) {
        SetLastErrorCode(kErrorNoMoreItems);
        return 0;
    }
    const RegistryValueRecord &value = record->values[index];
    // This fails before size_io is touched. When the data is what does not fit, the same error
    // comes with the name already copied and size_io holding the size needed.
    if (!name || value.name.size() >= nameSize) {
        SetLastErrorCode(kErrorMoreData);
        return 0;
    }
    CopyTextCut(name, nameSize, value.name);
    return CopyValueData(value, type_r, data, size_io);
}

int RegistryExport(std::string *text_r) {
    RegistryState &state = State();
    std::lock_guard<std::mutex> hold(state.mutex);
    RegistryHive *hive = LoadHive(state, 0);
    if (!hive) return 0;
    *text_r = FormatRegistryText(*hive);
    return 1;
}
