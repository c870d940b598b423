// A child process for the tests of what the store shares between processes:
// it takes something (a lock, an open file), tells the parent, holds it until
// the parent's word or for a time, releases it and ends.
#pragma once
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <functional>

struct ChildProcess {
    pid_t pid = -1;
    int toChild = -1;
    int fromChild = -1;
};

// holdMs 0: hold until ReleaseChild; otherwise hold that many real milliseconds.
inline ChildProcess StartChild(const std::function<int()> &take, const std::function<void()> &release,
                               unsigned holdMs) {
    int down[2], up[2];
    ChildProcess child;
    if (pipe(down) != 0 || pipe(up) != 0) return child;
    child.pid = fork();
    if (child.pid == 0) {
        close(down[1]);
        close(up[0]);
        char word = take() ? 'y' : 'n';
        if (write(up[1], &word, 1) != 1) _exit(2);
        if (holdMs) {
            struct timespec wait = {(time_t)(holdMs / 1000), (long)(holdMs % 1000) * 1000000L};
            nanosleep(&wait, nullptr);
        } else {
            char go;
            if (read(down[0], &go, 1) != 1) _exit(3);
        }
        release();
        _exit(0);
    }
    close(down[0]);
    close(up[1]);
    child.toChild = down[1];
    child.fromChild = up[0];
    return child;
}

// Returns 1 when the child took what it was to take.
inline int ChildReady(const ChildProcess &child) {
    char word = 0;
    return read(child.fromChild, &word, 1) == 1 && word == 'y';
}

inline void ReleaseChild(const ChildProcess &child) {
    char go = 'g';
    if (write(child.toChild, &go, 1) != 1) return;
}

// Returns the child's exit status (0 when it released cleanly).
inline int FinishChild(ChildProcess &child) {
    int status = -1;
    if (child.pid > 0) waitpid(child.pid, &status, 0);
    close(child.toChild);
    close(child.fromChild);
    child.pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Milliseconds of real time since an arbitrary start.
inline double RealMs() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000.0 + now.tv_nsec / 1e6;
}
