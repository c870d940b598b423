// Per-user data protection with authenticated encryption (XChaCha20-Poly1305).
// The key is a random 32-byte file that only the user can read, under a
// folder that only the user can enter, in the user's home, mixed with the
// machine's identity and the user id, so that a copy of the key file and a
// value taken to another machine or another account open nothing.
#include <fcntl.h>
#include <pwd.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/data_protection.h"
#include "platform/errors.h"
#include "platform/text.h"

namespace {

constexpr size_t kFileKeyBytes = 32;
constexpr char kKeyFolder[] = ".orvex-keys";
constexpr char kKeyFile[] = "user.key";
constexpr char kKeyContext[] = "orvex user data protection 1";
constexpr size_t kNonceBytes = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr size_t kTagBytes = crypto_aead_xchacha20poly1305_ietf_ABYTES;
constexpr int kBase64Variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;

int Fail(uint32_t code) {
    SetLastErrorCode(code);
    return 0;
}

// The calling user's home folder into out. Returns 1 on success.
int HomeFolder(char *out, size_t size) {
    const char *home = getenv("HOME");
    if (home && *home == '/') return CopyTextCut(out, size, home) == strlen(home);
    struct passwd entry, *found = nullptr;
    char scratch[4096];
    if (getpwuid_r(geteuid(), &entry, scratch, sizeof scratch, &found) != 0 || !found || !found->pw_dir)
        return 0;
    return CopyTextCut(out, size, found->pw_dir) == strlen(found->pw_dir);
}

// Returns 1 when st belongs to the calling user and grants nothing to group or others.
int PrivateToUser(const struct stat &st) {
    return st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

// The machine's identity: the system's machine id, else its host name.
int MachineIdentity(char *out, size_t size) {
    for (const char *path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
        int fd = open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        ssize_t n = read(fd, out, size - 1);
        close(fd);
        while (n > 0 && (out[n - 1] == '\n' || out[n - 1] == ' ')) n--;
        if (n > 0) {
            out[n] = '\0';
            return 1;
        }
    }
    if (gethostname(out, size - 1) != 0) return 0;
    out[size - 1] = '\0';
    return out[0] != '\0';
}

// Reads the key file at path into key_r. Returns 1 when it holds a key, 0 when
// it does not exist (errno ENOENT), -1 when it exists but cannot be trusted or read.
int ReadKeyFile(const char *path, unsigned char *key_r) {
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? 0 : -1;
    struct stat st;
    int good = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && PrivateToUser(st) &&
               st.st_size == (off_t)kFileKeyBytes && read(fd, key_r, kFileKeyBytes) == (ssize_t)kFileKeyBytes;
    close(fd);
    return good ? 1 : -1;
}

// Creates a new random key file at path, unless another call made one first,
// and reads back the key that holds. Returns 1 on success.
int MakeKeyFile(const char *folder, const char *path, unsigned char *key_r) {
    char temporary[PATH_MAX];
    FormatTextCut(temporary, sizeof temporary, "%s/new.XXXXXX", folder);
    int fd = mkstemp(temporary);  // mode 0600
    if (fd < 0) return 0;
    unsigned char key[kFileKeyBytes];
    randombytes_buf(key, sizeof key);
    int written = write(fd, key, sizeof key) == (ssize_t)sizeof key && fsync(fd) == 0;
    sodium_memzero(key, sizeof key);
    close(fd);
    // link never replaces: when two calls race, both end with the first one's key.
    int linked = written && (link(temporary, path) == 0 || errno == EEXIST);
    unlink(temporary);
    return linked && ReadKeyFile(path, key_r) == 1;
}

// The user's key on this machine. Returns 1, or 0 with the last error set.
int UserKey(unsigned char key_r[crypto_aead_xchacha20poly1305_ietf_KEYBYTES]) {
    if (sodium_init() < 0) return Fail(kErrorGenFailure);
    char home[PATH_MAX], folder[PATH_MAX], path[PATH_MAX], machine[256];
    if (!HomeFolder(home, sizeof home) || !MachineIdentity(machine, sizeof machine))
        return Fail(kErrorPathNotFound);
    FormatTextCut(folder, sizeof folder, "%s/%s", home, kKeyFolder);
    FormatTextCut(path, sizeof path, "%s/%s", folder, kKeyFile);
    if (mkdir(folder, 0700) != 0 && errno != EEXIST) return Fail(SetLastErrorFromErrno());
    struct stat st;
    if (lstat(folder, &st) != 0) return Fail(SetLastErrorFromErrno());
    if (!S_ISDIR(st.st_mode) || !PrivateToUser(st)) return Fail(kErrorAccessDenied);

    unsigned char fileKey[kFileKeyBytes];
    int found = ReadKeyFile(path, fileKey);
    if (found == 0) found = MakeKeyFile(folder, path, fileKey) ? 1 : -1;
    if (found != 1) {
        sodium_memzero(fileKey, sizeof fileKey);
        return Fail(kErrorAccessDenied);
    }
    char binding[400];
    size_t bindingLength =
        FormatTextCut(binding, sizeof binding, "%s|%s|%u", kKeyContext, machine, (unsigned)geteuid());
    crypto_generichash(key_r, crypto_aead_xchacha20poly1305_ietf_KEYBYTES, (const unsigned char *)binding,
                       bindingLength, fileKey, sizeof fileKey);
    sodium_memzero(fileKey, sizeof fileKey);
    return 1;
}

}  // namespace

int IsProtectedUserData(std::string_view value) {
    return value.substr(0, kProtectedPrefix.size()) == kProtectedPrefix;
}

size_t ProtectedUserDataSize(size_t length) {
    return kProtectedPrefix.size() + sodium_base64_ENCODED_LEN(kNonceBytes + length + kTagBytes, kBase64Variant);
}

int ProtectUserData(std::string_view secret, char *out, size_t size) {
    if (size) out[0] = '\0';
    if (size < ProtectedUserDataSize(secret.size())) return Fail(kErrorInsufficientBuffer);
    unsigned char key[crypto_aead_xchacha20poly1305_ietf_KEYBYTES];
    if (!UserKey(key)) return 0;
    size_t sealedLength = kNonceBytes + secret.size() + kTagBytes;
    unsigned char *sealed = (unsigned char *)malloc(sealedLength);
    if (!sealed) {
        sodium_memzero(key, sizeof key);
        return Fail(kErrorNotEnoughMemory);
    }
    randombytes_buf(sealed, kNonceBytes);
    // The prefix is the associated data, so a value cannot pass for another form.
    crypto_aead_xchacha20poly1305_ietf_encrypt(sealed + kNonceBytes, nullptr, (const unsigned char *)secret.data(),
                                               secret.size(), (const unsigned char *)kProtectedPrefix.data(),
                                               kProtectedPrefix.size(), nullptr, sealed, key);
    sodium_memzero(key, sizeof key);
    memcpy(out, kProtectedPrefix.data(), kProtectedPrefix.size());
    sodium_bin2base64(out + kProtectedPrefix.size(), size - kProtectedPrefix.size(), sealed, sealedLength,
                      kBase64Variant);
    free(sealed);
    return 1;
}

int UnprotectUserData(std::string_view value, char *out, size_t size) {
    if (size) out[0] = '\0';
    if (!IsProtectedUserData(value)) {
        if (size <= value.size()) return Fail(kErrorInsufficientBuffer);
        memcpy(out, value.data(), value.size());
        out[value.size()] = '\0';
        return 1;
    }
    std::string_view text = value.substr(kProtectedPrefix.size());
    size_t room = text.size();  // base64 never decodes to more bytes than it has characters
    unsigned char *sealed = (unsigned char *)malloc(room ? room : 1);
    if (!sealed) return Fail(kErrorNotEnoughMemory);
    size_t sealedLength = 0;
    const char *end = nullptr;
    int decoded = sodium_base642bin(sealed, room, text.data(), text.size(), nullptr, &sealedLength, &end,
                                    kBase64Variant) == 0 &&
                  end == text.data() + text.size() && sealedLength >= kNonceBytes + kTagBytes;
    if (!decoded) {
        free(sealed);
        return Fail(kErrorInvalidData);
    }
    size_t secretLength = sealedLength - kNonceBytes - kTagBytes;
    if (size <= secretLength) {
        free(sealed);
        return Fail(kErrorInsufficientBuffer);
    }
    unsigned char key[crypto_aead_xchacha20poly1305_ietf_KEYBYTES];
    if (!UserKey(key)) {
        free(sealed);
        return 0;
    }
    int opened = crypto_aead_xchacha20poly1305_ietf_decrypt(
                     (unsigned char *)out, nullptr, nullptr, sealed + kNonceBytes, sealedLength - kNonceBytes,
                     (const unsigned char *)kProtectedPrefix.data(), kProtectedPrefix.size(), sealed, key) == 0;
    sodium_memzero(key, sizeof key);
    free(sealed);
    if (!opened) {
        out[0] = '\0';
        return Fail(kErrorInvalidData);
    }
    out[secretLength] = '\0';
    return 1;
}
