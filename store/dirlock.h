#pragma once

#include <string>

// Exclusive advisory lock (flock) on the data directory, held for the whole
// run so that a second copy of the program cannot work on the same files.
// The kernel drops it when the process ends, so no stale lock survives a crash.
class DirLock {
public:
    DirLock() = default;
    ~DirLock();
    DirLock(const DirLock&) = delete;
    DirLock& operator=(const DirLock&) = delete;

    // True once the lock is held; false when another process (or another
    // DirLock) holds it. A directory that cannot be opened raises EInOutError.
    // A lock held on another directory is released first.
    bool tryLock(const std::string& dir);
    void unlock();
    bool isLocked() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};
