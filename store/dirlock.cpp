#include "store/dirlock.h"

#include "store/errors.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

DirLock::~DirLock() {
    unlock();
}

bool DirLock::tryLock(const std::string& dir) {
    unlock();
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        ThrowIoError(errno, IoOp::OpenRead, dir);
    // The lock belongs to this open file description: a second open of the
    // same directory, even in this process, does not share it.
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const int err = errno;
        ::close(fd);
        if (err == EWOULDBLOCK)
            return false;
        ThrowIoError(err, IoOp::OpenRead, dir);
    }
    m_fd = fd;
    return true;
}

void DirLock::unlock() {
    if (m_fd < 0)
        return;
    // Closing the only descriptor releases the lock.
    ::close(m_fd);
    m_fd = -1;
}
