// The alphanumeric paging transaction fed modem replies on a pseudo-terminal.
// The input is the replies, separated by NUL bytes: each time the transaction
// writes to the modem, the next reply is sent back. Waits are shortened so
// that a transaction whose replies run out ends quickly.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "pager/exports.h"
#include "pager/serial_line.h"

namespace {

const char *const kTarget = "fuzz_modem_replies";
int master = -1;

// Answers each write of the transaction with the next reply until told to stop.
void PlayModem(const std::vector<std::string> &replies, std::atomic<int> *stop) {
    size_t next = 0;
    while (!*stop) {
        struct pollfd entry = {master, POLLIN, 0};
        int ready = poll(&entry, 1, 2);
        if (ready <= 0) continue;
        if (!(entry.revents & POLLIN)) {
            usleep(1000);  // no one holds the port yet
            continue;
        }
        char buffer[4096];
        if (read(master, buffer, sizeof buffer) <= 0) continue;
        if (next < replies.size()) {
            const std::string &reply = replies[next++];
            if (!reply.empty() && write(master, reply.data(), reply.size()) < 0) {
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    std::string root = MakeScratchRoot(kTarget);
    // Every wait of the transaction shortened a thousand times.
    setenv("ORVEX_TIME_SCALE", "1000", 1);
    master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) FuzzFail(kTarget, "no pseudo-terminal");
    std::string dev = root + "/dev";
    mkdir(dev.c_str(), 0777);
    if (symlink(ptsname(master), (dev + "/COM3").c_str()) != 0) FuzzFail(kTarget, "no COM3");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<std::string> replies;
    std::string text((const char *)data, size);
    size_t start = 0;
    while (start <= text.size() && replies.size() < 64) {
        size_t end = text.find('\0', start);
        if (end == std::string::npos) end = text.size();
        replies.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    // Whatever the last input left unread is dropped.
    char buffer[4096];
    while (read(master, buffer, sizeof buffer) > 0) {
    }
    std::atomic<int> stop{0};
    std::thread modem(PlayModem, std::cref(replies), &stop);
    SendAlphaMessage(0, "ATE0", "5551234", "123", "HI", 3, 1);
    stop = 1;
    modem.join();
    if (portInUse.load() != 0) FuzzFail(kTarget, "the port stayed marked in use");
    return 0;
}
