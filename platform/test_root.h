// Test support: every platform test program runs under its own temporary
// machine root on the build's file system (so that extended attributes work),
// removed when the program ends.
#pragma once
#include <fcntl.h>
#include <ftw.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <initializer_list>
#include <string>

#include "platform/paths.h"

// Creates the names below dir: a name ending in '/' is a directory, any other an empty file.
inline void MakeTestTree(const std::string &dir, std::initializer_list<const char *> names) {
    mkdir(dir.c_str(), 0777);
    for (const char *name : names) {
        std::string path = dir + "/" + name;
        if (path.back() == '/') {
            mkdir(path.c_str(), 0777);
        } else {
            int fd = open(path.c_str(), O_CREAT | O_WRONLY, 0666);
            if (fd >= 0) close(fd);
        }
    }
}

inline int RemoveTestEntry(const char *path, const struct stat *, int, struct FTW *) {
    return remove(path);
}

class TestMachineRoot : public ::testing::Environment {
public:
    std::string root;
    void SetUp() override {
        char dir[PATH_MAX];
        size_t n = ProgramDirectory(dir, sizeof dir);
        std::string pattern = std::string(n ? dir : "/tmp") + "/orvex-root-XXXXXX";
        char buffer[PATH_MAX];
        snprintf(buffer, sizeof buffer, "%s", pattern.c_str());
        ASSERT_NE(mkdtemp(buffer), nullptr);
        root = buffer;
        setenv("ORVEX_ROOT", root.c_str(), 1);  // children started by a test inherit it
    }
    void TearDown() override {
        if (!root.empty()) nftw(root.c_str(), RemoveTestEntry, 16, FTW_DEPTH | FTW_PHYS);
    }
};
