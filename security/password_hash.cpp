#include "security/password_hash.h"

#include <crypt.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <semaphore>
#include <thread>

#include "platform/text.h"

// crypt_data is large (tens of kilobytes); kept off the connection threads' stacks.
struct CryptWork {
    crypt_data data;
};

void WipeSecret(void *buffer, size_t size) {
    volatile unsigned char *bytes = (volatile unsigned char *)buffer;
    for (size_t i = 0; i < size; i++) bytes[i] = 0;
}

// Each yescrypt hash takes several megabytes for its duration. Letting at
// most one hash per core run at once keeps a burst of logins from taking
// memory in proportion to the connections, and costs no throughput: the
// hashes are bound by the processor anyway.
static std::counting_semaphore<1024> &HashSlots() {
    static std::counting_semaphore<1024> slots(
        std::thread::hardware_concurrency() > 0 && std::thread::hardware_concurrency() < 1024
            ? (ptrdiff_t)std::thread::hardware_concurrency()
            : 4);
    return slots;
}

// Hashes password with setting into output (kPasswordHashSize bytes, zero
// padded). Returns 1 on success.
static int ComputeHash(const char *password, const char *setting, char *output) {
    memset(output, 0, kPasswordHashSize);
    CryptWork *work = (CryptWork *)calloc(1, sizeof(CryptWork));
    if (!work) return 0;
    HashSlots().acquire();
    const char *result = crypt_r(password, setting, &work->data);
    HashSlots().release();
    // A failed hash is returned as a text beginning with '*'.
    int ok = result && result[0] && result[0] != '*';
    if (ok) CopyTextCut(output, kPasswordHashSize, result);
    WipeSecret(work, sizeof(CryptWork));
    free(work);
    return ok;
}

int HashPassword(const char *password, char *hash_r, size_t size) {
    if (size > 0) hash_r[0] = '\0';
    char setting[CRYPT_GENSALT_OUTPUT_SIZE];
    // No random bytes of our own: libcrypt draws them from the kernel.
    if (!crypt_gensalt_rn("$y$", 0, nullptr, 0, setting, sizeof setting)) return 0;
    char output[kPasswordHashSize];
    if (!ComputeHash(password, setting, output)) return 0;
    size_t length = strlen(output);
    int ok = length < size;
    if (ok) CopyTextCut(hash_r, size, output);
    WipeSecret(output, sizeof output);
    return ok;
}

int CheckPasswordHash(const char *password, const char *storedHash) {
    char expected[kPasswordHashSize], actual[kPasswordHashSize];
    memset(expected, 0, sizeof expected);
    CopyTextCut(expected, sizeof expected, storedHash);
    int computed = ComputeHash(password, expected, actual);
    unsigned char difference = computed ? 0 : 1;
    for (size_t i = 0; i < kPasswordHashSize; i++)
        difference |= (unsigned char)(expected[i] ^ actual[i]);
    WipeSecret(actual, sizeof actual);
    return difference == 0;
}

static char throwawaySetting[CRYPT_GENSALT_OUTPUT_SIZE];
static std::once_flag throwawayOnce;

static void MakeThrowawaySetting() {
    if (!crypt_gensalt_rn("$y$", 0, nullptr, 0, throwawaySetting, sizeof throwawaySetting))
        throwawaySetting[0] = '\0';
}

void SpendPasswordCheck(const char *password) {
    std::call_once(throwawayOnce, MakeThrowawaySetting);
    char output[kPasswordHashSize];
    ComputeHash(password, throwawaySetting, output);
    WipeSecret(output, sizeof output);
}
