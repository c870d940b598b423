"""What the server's files rest on, tried across two mounts of one volume:
open-file-description locks, exclusive creation, a replacing rename seen from
the other mount, and how soon the other mount sees a file grow. Each check
prints one line; the exit code is the number of checks that failed.

    python3 tests/cluster/fs_checks.py MOUNT_A MOUNT_B
"""

import errno
import fcntl
import os
import struct
import sys
import threading
import time

F_OFD_SETLK = getattr(fcntl, "F_OFD_SETLK", 37)
F_OFD_GETLK = getattr(fcntl, "F_OFD_GETLK", 36)


def ofd_lock(fd, kind, start, length, command=F_OFD_SETLK):
    # struct flock on x86-64 and arm64: short, short, off_t, off_t, pid_t; l_pid must be 0 here.
    data = struct.pack("hhxxxxqqixxxx", kind, os.SEEK_SET, start, length, 0)
    return struct.unpack("hhxxxxqqixxxx", fcntl.fcntl(fd, command, data))


def check_ofd_locks(a, b):
    path_a, path_b = os.path.join(a, "ofd-check"), os.path.join(b, "ofd-check")
    with open(path_a, "wb") as f:
        f.write(b"x")
    fa = os.open(path_a, os.O_RDWR)
    fb = os.open(path_b, os.O_RDWR)
    try:
        ofd_lock(fa, fcntl.F_WRLCK, 1 << 40, 1)
        try:
            ofd_lock(fb, fcntl.F_WRLCK, 1 << 40, 1)
            return "a write lock taken on one mount was granted again on the other"
        except OSError as error:
            if error.errno not in (errno.EAGAIN, errno.EACCES):
                return "the second lock failed with %s, not as held" % errno.errorcode[error.errno]
        probe = ofd_lock(fb, fcntl.F_WRLCK, 1 << 40, 1, F_OFD_GETLK)
        if probe[0] == fcntl.F_UNLCK:
            return "F_OFD_GETLK on the other mount does not see the lock"
        # Two read locks share; a write lock then waits for both.
        ofd_lock(fa, fcntl.F_UNLCK, 1 << 40, 1)
        ofd_lock(fa, fcntl.F_RDLCK, 2 << 40, 1)
        ofd_lock(fb, fcntl.F_RDLCK, 2 << 40, 1)
        ofd_lock(fa, fcntl.F_UNLCK, 2 << 40, 1)
        ofd_lock(fb, fcntl.F_UNLCK, 2 << 40, 1)
        # Closing the description (as a killed process does) frees its lock for the other mount.
        ofd_lock(fa, fcntl.F_WRLCK, 3 << 40, 1)
        os.close(fa)
        fa = -1
        deadline = time.monotonic() + 5
        while True:
            try:
                ofd_lock(fb, fcntl.F_WRLCK, 3 << 40, 1)
                break
            except OSError:
                if time.monotonic() > deadline:
                    return "a lock stayed held after its description was closed"
                time.sleep(0.01)
        return None
    finally:
        if fa >= 0:
            os.close(fa)
        os.close(fb)
        os.remove(path_a)


def check_exclusive_creation(a, b, rounds=200):
    """Two threads, one per mount, race to create the same names."""
    wins = [[0, 0] for _ in range(rounds)]
    barrier = threading.Barrier(2)

    def race(side, root):
        for n in range(rounds):
            barrier.wait()
            try:
                os.close(os.open(os.path.join(root, "excl-%d" % n), os.O_CREAT | os.O_EXCL | os.O_WRONLY))
                wins[n][side] = 1
            except FileExistsError:
                pass

    threads = [threading.Thread(target=race, args=(0, a)), threading.Thread(target=race, args=(1, b))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for n in range(rounds):
        os.remove(os.path.join(a, "excl-%d" % n))
    both = sum(1 for w in wins if w == [1, 1])
    none = sum(1 for w in wins if w == [0, 0])
    if both or none:
        return "of %d races %d had two winners and %d none" % (rounds, both, none)
    return None


def check_rename(a, b, rounds=300):
    """One mount replaces a file by rename again and again; the other must
    always find the name, with one whole version or the other."""
    target_a, target_b = os.path.join(a, "rename-target"), os.path.join(b, "rename-target")
    with open(target_a, "wb") as f:
        f.write(b"0" * 4096)
    done = threading.Event()
    faults = []

    def reader():
        while not done.is_set():
            try:
                with open(target_b, "rb") as f:
                    data = f.read()
            except OSError as error:
                # ESTALE here means a read of the replaced file failed, not the name.
                faults.append("open or read failed with %s" % errno.errorcode.get(error.errno, error.errno))
                continue
            if len(data) != 4096 or len(set(data)) != 1:
                faults.append("read %d bytes of %d kinds" % (len(data), len(set(data))))

    thread = threading.Thread(target=reader)
    thread.start()
    try:
        for n in range(rounds):
            temp = os.path.join(a, "rename-temp")
            with open(temp, "wb") as f:
                f.write(str(n % 10).encode() * 4096)
            os.rename(temp, target_a)
    finally:
        done.set()
        thread.join()
        os.remove(target_a)
    if faults:
        return "%d reads went wrong, first: %s" % (len(faults), faults[0])
    return None


def check_growth_seen(a, b, rounds=200):
    """A file appended to on one mount: the other sees the new size and the
    new bytes at once (the index's validation compares sizes and times)."""
    path_a, path_b = os.path.join(a, "growth"), os.path.join(b, "growth")
    with open(path_a, "wb"):
        pass
    reader = open(path_b, "rb")
    lagged = 0
    try:
        for n in range(rounds):
            with open(path_a, "ab") as f:
                f.write(b"%07d\n" % n)
            size = os.stat(path_b).st_size
            reader.seek(0)
            data = reader.read()
            if size != 8 * (n + 1) or len(data) != size:
                lagged += 1
    finally:
        reader.close()
        os.remove(path_a)
    if lagged:
        return "%d of %d appends were not yet seen on the other mount" % (lagged, rounds)
    return None


def check_rewrite_seen(a, b, rounds=200):
    """Bytes rewritten in place on one mount (a flag in an index record, a
    page of the user store): the other mount reads the new bytes, through a
    file it keeps open as much as through one it opens anew."""
    path_a, path_b = os.path.join(a, "rewrite"), os.path.join(b, "rewrite")
    with open(path_a, "wb") as f:
        f.write(b"0" * 8192)
    writer = os.open(path_a, os.O_RDWR)
    kept = os.open(path_b, os.O_RDONLY)
    stale = [0, 0]
    try:
        for n in range(rounds):
            data = str(n % 10).encode() * 100
            os.pwrite(writer, data, 4096)
            stale[0] += os.pread(kept, 100, 4096) != data
            fresh = os.open(path_b, os.O_RDONLY)
            stale[1] += os.pread(fresh, 100, 4096) != data
            os.close(fresh)
    finally:
        os.close(writer)
        os.close(kept)
        os.remove(path_a)
    if stale[0] or stale[1]:
        return "of %d rewrites %d read old bytes through a kept file and %d through a new one" % (
            rounds, stale[0], stale[1])
    return None


CHECKS = (("open-file-description locks", check_ofd_locks),
          ("exclusive creation", check_exclusive_creation),
          ("replacing rename", check_rename),
          ("growth seen at once", check_growth_seen),
          ("rewrite in place seen at once", check_rewrite_seen))


def main(argv):
    a, b = argv[1], argv[2]
    failed = 0
    for name, check in CHECKS:
        try:
            fault = check(a, b)
        except OSError as error:
            fault = "%s" % error
        print("fs check %s: %s" % (name, "held" if fault is None else "FAILED: " + fault))
        failed += fault is not None
    return failed


if __name__ == "__main__":
    sys.exit(main(sys.argv))
