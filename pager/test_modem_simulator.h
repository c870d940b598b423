// Test support: a Hayes modem with a paging terminal behind it, played on a
// pseudo-terminal that $ORVEX_ROOT/dev/COM<n> links to. It answers AT
// commands, plays the terminal's side of the Telocator Alphanumeric Protocol
// once connected, checks each block's checksum itself, and records every
// byte it receives with the time it came.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/paths.h"

struct ModemScript {
    int echo = 0;                            // echoes what it is sent in command mode (ATE0 ends it)
    const char *otherAnswer = "OK";          // to AT commands other than AT, ATE, ATH and ATD
    int busyDials = 0;                       // the first dials find the line busy
    const char *dialAnswer = "CONNECT 1200"; // then this; one with CONNECT goes on line
    int holdDial = 0;                        // the dial answer waits for ReleaseDial
    int promptAtCr = 1;                      // the terminal prompts at this CR it receives
    const char *prompt = "ID=";              // what it prompts with
    int chatter = 0;                         // the terminal talks on and on and never prompts
    const char *logonAnswer = "\x06\r\x1b[p\r";
    int naks = 0;                            // NAK the first blocks even when their checksum is right
    const char *blockAnswer = "\x06\r";      // to a good block after those
    const char *eotAnswer = "\x1b\x04\r";    // to EOT CR, before the terminal hangs up
};

class ModemSimulator {
public:
    explicit ModemSimulator(const ModemScript &script, unsigned portNumber = 3) : script_(script) {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        EXPECT_GE(master_, 0);
        grantpt(master_);
        unlockpt(master_);
        std::string dev = std::string(MachineRoot()) + "/dev";
        mkdir(dev.c_str(), 0777);
        link_ = dev + "/COM" + std::to_string(portNumber);
        unlink(link_.c_str());
        EXPECT_EQ(symlink(ptsname(master_), link_.c_str()), 0);
        echo_ = script.echo;
        start_ = std::chrono::steady_clock::now();
        thread_ = std::thread([this] { Run(); });
    }
    ~ModemSimulator() {
        stop_ = 1;
        ReleaseDial();
        thread_.join();
        unlink(link_.c_str());
        close(master_);
    }

    // Every byte received so far.
    std::string Received() {
        std::lock_guard<std::mutex> hold(lock_);
        std::string all;
        for (auto &chunk : chunks_) all += chunk.second;
        return all;
    }
    // Milliseconds from the start to the arrival of the chunk where text begins; -1 when it never came.
    long ArrivalOf(const std::string &text) {
        std::lock_guard<std::mutex> hold(lock_);
        std::string all;
        for (auto &chunk : chunks_) {
            all += chunk.second;
            if (all.find(text) != std::string::npos) return chunk.first;
        }
        return -1;
    }
    int Master() { return master_; }
    int BlocksWithBadChecksum() { return badChecksums_; }
    int Dials() { return dials_; }
    void ReleaseDial() {
        std::lock_guard<std::mutex> hold(lock_);
        dialReleased_ = 1;
        dialWait_.notify_all();
    }

private:
    enum Mode { kCommand, kPrompt, kLogon, kBlock, kAfterBlock };

    void Send(const std::string &bytes) {
        size_t sent = 0;
        while (sent < bytes.size() && !stop_) {
            ssize_t n = write(master_, bytes.data() + sent, bytes.size() - sent);
            if (n > 0) {
                sent += (size_t)n;
            } else if (n < 0 && errno != EAGAIN) {
                return;  // no one holds the port
            } else {
                struct pollfd entry = {master_, POLLOUT, 0};
                poll(&entry, 1, 5);
            }
        }
    }
    static std::string Answer(const char *text) { return std::string("\r\n") + text + "\r\n"; }

    void Run() {
        while (!stop_) {
            struct pollfd entry = {master_, POLLIN, 0};
            int ready = poll(&entry, 1, 3);
            if (ready > 0 && (entry.revents & POLLIN)) {
                char buffer[4096];
                ssize_t n = read(master_, buffer, sizeof buffer);
                if (n > 0) {
                    std::string chunk(buffer, (size_t)n);
                    {
                        std::lock_guard<std::mutex> hold(lock_);
                        long at = (long)std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::steady_clock::now() - start_)
                                      .count();
                        chunks_.emplace_back(at, chunk);
                    }
                    Take(chunk);
                    continue;
                }
            }
            if (ready > 0 && !(entry.revents & POLLIN)) {
                // No one holds the port: nothing to hear until it is opened again.
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                continue;
            }
            if (mode_ == kPrompt && script_.chatter) Send("PLEASE HOLD FOR AN OPERATOR\r\n");
        }
    }

    void Take(const std::string &chunk) {
        std::string out;
        for (char c : chunk) {
            if (mode_ == kCommand) {
                if (echo_) out += c;
                line_ += c;
                if (c == '\r') {
                    Command(line_, &out);
                    line_.clear();
                }
                continue;
            }
            line_ += c;
            if (line_.size() >= 3 && line_.compare(line_.size() - 3, 3, "+++") == 0) {
                mode_ = kCommand;
                line_.clear();
                out += Answer("OK");
                continue;
            }
            if (mode_ == kPrompt) {
                if (c == '\r' && ++crs_ >= script_.promptAtCr && !script_.chatter) {
                    out += script_.prompt;
                    if (std::string(script_.prompt) == "ID=") mode_ = kLogon;
                }
                if (c == '\r' || c == '\n') line_.clear();
            } else if (mode_ == kLogon) {
                if (c == '\r') {
                    // The LF of the CR LF that brought the prompt comes first.
                    if (line_ == "\x1bPG1\r" || line_ == "\n\x1bPG1\r") {
                        out += script_.logonAnswer;
                        mode_ = kBlock;
                    } else {
                        out += "ID=";
                    }
                    line_.clear();
                }
            } else if (mode_ == kBlock) {
                size_t etx = line_.find('\x03');
                if (line_[0] != '\x02') line_.clear();  // noise before a block
                else if (etx != std::string::npos && line_.size() == etx + 5 && c == '\r') Block(&out);
            } else if (mode_ == kAfterBlock) {
                if (line_ == "\x04\r") {
                    out += script_.eotAnswer;
                    out += Answer("NO CARRIER");
                    mode_ = kCommand;
                    line_.clear();
                }
            }
        }
        if (!out.empty()) Send(out);
    }

    void Block(std::string *out) {
        size_t etx = line_.find('\x03');
        unsigned sum = 0;
        for (size_t i = 0; i <= etx; i++) sum += (unsigned char)line_[i];
        char expect[4] = {(char)('0' + ((sum >> 8) & 15)), (char)('0' + ((sum >> 4) & 15)), (char)('0' + (sum & 15)),
                          0};
        int good = line_.compare(etx + 1, 3, expect) == 0;
        if (!good) badChecksums_++;
        if (!good || naksSent_ < script_.naks) {
            if (good) naksSent_++;
            *out += "\x15\r";
        } else {
            *out += script_.blockAnswer;
            mode_ = kAfterBlock;
            if (std::string(script_.blockAnswer).find('\x04') != std::string::npos) {
                *out += Answer("NO CARRIER");
                mode_ = kCommand;
            }
        }
        line_.clear();
    }

    void Command(const std::string &line, std::string *out) {
        size_t at = line.find("AT");
        if (at == std::string::npos) return;  // "+++" before a command, or a stray line end
        std::string command = line.substr(at, line.size() - at - 1);
        if (command == "AT") {
            *out += Answer("OK");
        } else if (command.rfind("ATE", 0) == 0) {
            echo_ = command != "ATE0";
            *out += Answer("OK");
        } else if (command.rfind("ATH", 0) == 0) {
            *out += Answer("OK");
        } else if (command.rfind("ATD", 0) == 0) {
            dials_++;
            if (dials_ <= script_.busyDials) {
                *out += Answer("BUSY");
                return;
            }
            if (script_.holdDial) {
                Send(*out);
                out->clear();
                std::unique_lock<std::mutex> hold(lock_);
                dialWait_.wait(hold, [this] { return dialReleased_ != 0; });
            }
            *out += Answer(script_.dialAnswer);
            if (std::string(script_.dialAnswer).find("CONNECT") != std::string::npos) {
                mode_ = kPrompt;
                crs_ = 0;
            }
        } else {
            *out += Answer(script_.otherAnswer);
        }
    }

    ModemScript script_;
    int master_ = -1;
    std::string link_;
    std::thread thread_;
    std::atomic<int> stop_{0};
    std::mutex lock_;
    std::condition_variable dialWait_;
    int dialReleased_ = 0;
    std::chrono::steady_clock::time_point start_;
    std::vector<std::pair<long, std::string>> chunks_;
    Mode mode_ = kCommand;
    std::string line_;
    int echo_ = 0;
    int crs_ = 0;
    std::atomic<int> dials_{0};
    int naksSent_ = 0;
    std::atomic<int> badChecksums_{0};
};
