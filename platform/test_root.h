// A temporary machine root for a test program, removed when it exits.
#pragma once
#include <ftw.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

inline std::string &TestRootPath() {
    static std::string path;
    return path;
}

inline int RemoveTestRootEntry(const char *path, const struct stat *, int, struct FTW *) {
    remove(path);
    return 0;
}

// Points ORVEX_ROOT at a fresh directory (once per process) and returns it.
inline const char *UseTestRoot() {
    static std::once_flag once;
    static pid_t owner;
    std::call_once(once, [] {
        const char *tmp = getenv("TMPDIR");
        std::string pattern = std::string(tmp && tmp[0] ? tmp : "/tmp") + "/orvex-test-XXXXXX";
        if (!mkdtemp(&pattern[0])) abort();
        TestRootPath() = pattern;
        setenv("ORVEX_ROOT", pattern.c_str(), 1);
        owner = getpid();
        atexit([] {
            if (getpid() == owner)
                nftw(TestRootPath().c_str(), RemoveTestRootEntry, 16, FTW_DEPTH | FTW_PHYS);
        });
    });
    return TestRootPath().c_str();
}
