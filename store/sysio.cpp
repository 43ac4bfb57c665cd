#include "store/sysio.h"

#include "store/errors.h"
#include "store/faults.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace sysio {

namespace {

int openChecked(const std::string& path, int flags, IoOp op) {
    int fd;
    do {
        fd = ::open(path.c_str(), flags | O_CLOEXEC, kPrivateMode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        ThrowIoError(errno, op, path);
    return fd;
}

bool isLink(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// A folder opens fine for reading on Linux but is no file to read.
int refuseFolder(int fd, const std::string& path) {
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        closeQuietly(fd);
        throw EInOutError(IoCode::AccessDenied, path);
    }
    return fd;
}

// Opens one of the program's own files for writing without following a link
// at its name. A missing file is made when `create`, or when a link stood in
// its place.
int openOwnForWriting(const std::string& path, int flags, bool create) {
    // Each round either opens or removes what stood in the way; another
    // process racing us for the name ends it after a few rounds.
    for (int round = 0; round < 8; ++round) {
        int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0)
            return fd;
        int err = errno;
        if (err == EINTR)
            continue;
        if (err == ELOOP && isLink(path)) {
            if (::unlink(path.c_str()) != 0 && errno != ENOENT)
                ThrowIoError(errno, IoOp::OpenWrite, path);
            create = true;
            err = ENOENT;
        }
        if (err != ENOENT || !create)
            ThrowIoError(err, IoOp::OpenWrite, path);
        fd = ::open(path.c_str(), flags | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kPrivateMode);
        if (fd >= 0)
            return fd;
        if (errno != EEXIST && errno != EINTR)
            ThrowIoError(errno, IoOp::OpenWrite, path);
    }
    ThrowIoError(EACCES, IoOp::OpenWrite, path);
}

} // namespace

int openRead(const std::string& path) {
    return refuseFolder(openChecked(path, O_RDONLY, IoOp::OpenRead), path);
}

int openReadOwn(const std::string& path) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        ThrowIoError(errno == ELOOP && isLink(path) ? ENOENT : errno, IoOp::OpenRead, path);
    return refuseFolder(fd, path);
}

int openWrite(const std::string& path) {
    return openOwnForWriting(path, O_WRONLY | O_TRUNC, true);
}

int openReadWrite(const std::string& path) {
    return openOwnForWriting(path, O_RDWR | O_TRUNC, true);
}

int openAppend(const std::string& path) {
    return openOwnForWriting(path, O_WRONLY | O_APPEND, false);
}

int openUnique(const std::string& base, std::string& path) {
    path = base + ".XXXXXX";
    // mkostemp creates the file with mode 0600.
    const int fd = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0)
        ThrowIoError(errno, IoOp::OpenWrite, base);
    return fd;
}

size_t readSome(int fd, void* buf, size_t n, const std::string& path) {
    for (;;) {
        const ssize_t got = ::read(fd, buf, n);
        if (got >= 0)
            return static_cast<size_t>(got);
        if (errno != EINTR)
            ThrowIoError(errno, IoOp::Read, path);
    }
}

size_t readFull(int fd, void* buf, size_t n, const std::string& path) {
    char* p = static_cast<char*>(buf);
    size_t got = 0;
    while (got < n) {
        const size_t r = readSome(fd, p + got, n - got, path);
        if (r == 0)
            break;
        got += r;
    }
    return got;
}

void writeAll(int fd, const void* buf, size_t n, const std::string& path) {
    const char* p = static_cast<const char*>(buf);
    const size_t allowed = faults::allowWrite(n);
    size_t left = allowed;
    while (left > 0) {
        const ssize_t put = ::write(fd, p, left);
        if (put < 0) {
            if (errno == EINTR)
                continue;
            ThrowIoError(errno, IoOp::Write, path);
        }
        p += put;
        left -= static_cast<size_t>(put);
    }
    if (allowed < n)
        ThrowIoError(ENOSPC, IoOp::Write, path);
}

void syncFile(int fd, const std::string& path) {
    if (faults::syncFails())
        ThrowIoError(EIO, IoOp::Write, path);
    if (::fsync(fd) != 0)
        ThrowIoError(errno, IoOp::Write, path);
}

void startWriteback(int fd, uint64_t offset, uint64_t n) noexcept {
#if defined(SYNC_FILE_RANGE_WRITE)
    ::sync_file_range(fd, static_cast<off_t>(offset), static_cast<off_t>(n), SYNC_FILE_RANGE_WRITE);
#else
    (void)fd, (void)offset, (void)n;
#endif
}

void syncDir(const std::string& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        ThrowIoError(errno, IoOp::OpenRead, dir);
    const bool failed = faults::syncFails() || ::fsync(fd) != 0;
    const int err = faults::syncFails() ? EIO : errno;
    closeQuietly(fd);
    if (failed)
        ThrowIoError(err, IoOp::Write, dir);
}

void closeFd(int fd, const std::string& path) {
    // Linux releases the descriptor even when close reports an error, so
    // retrying on EINTR could close someone else's file.
    if (::close(fd) != 0 && errno != EINTR)
        ThrowIoError(errno, IoOp::Write, path);
}

void closeQuietly(int fd) noexcept {
    ::close(fd);
}

void renameOver(const std::string& from, const std::string& to) {
    if (std::rename(from.c_str(), to.c_str()) != 0)
        ThrowIoError(errno, IoOp::Rename, from);
}

namespace {

// Closes a descriptor on a thread of its own: when it holds the last
// reference to an unlinked file, the close frees the file, which for a large
// one takes milliseconds.
void closeInBackground(int fd) noexcept {
    if (fd < 0)
        return;
    try {
        std::thread([fd] { ::close(fd); }).detach();
    } catch (const std::system_error&) {
        ::close(fd);
    }
}

} // namespace

void renameOverFreeingLater(const std::string& from, const std::string& to) {
    // Held open, the replaced file is freed by our close, not by the rename.
    const int old = ::open(to.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    try {
        renameOver(from, to);
    } catch (...) {
        if (old >= 0)
            ::close(old);
        throw;
    }
    closeInBackground(old);
}

void swapOver(const std::string& from, const std::string& to) {
    // Exchanging the names leaves the old file at `from`; with a descriptor
    // kept open, unlinking it only drops the name and the last close frees it.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE) != 0) {
        renameOver(from, to); // no `to` yet, or a file system without exchange
        return;
    }
    const int old = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    ::unlink(from.c_str());
    closeInBackground(old);
}

std::string finalTarget(const std::string& path) {
    if (!isLink(path))
        return path;
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved)
        ThrowIoError(errno, IoOp::OpenWrite, path);
    std::string target = resolved;
    std::free(resolved);
    return target;
}

void erase(const std::string& path) {
    if (::unlink(path.c_str()) != 0)
        ThrowIoError(errno, IoOp::Erase, path);
}

void eraseQuietly(const std::string& path) noexcept {
    ::unlink(path.c_str());
}

void eraseIfExists(const std::string& path) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        ThrowIoError(errno, IoOp::Erase, path);
}

std::string dirOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

bool replaceFile(const std::string& path, const std::function<bool(int fd)>& write) {
    std::string temp;
    const int fd = openUnique(path, temp);
    try {
        if (!write(fd)) {
            closeQuietly(fd);
            eraseQuietly(temp);
            return false;
        }
        syncFile(fd, path);
    } catch (...) {
        closeQuietly(fd);
        eraseQuietly(temp);
        throw;
    }
    try {
        closeFd(fd, path);
        renameOver(temp, path);
    } catch (...) {
        eraseQuietly(temp);
        throw;
    }
    syncDir(dirOf(path));
    return true;
}

void replaceFile(const std::string& path, std::string_view bytes) {
    replaceFile(path, [&](int fd) {
        writeAll(fd, bytes.data(), bytes.size(), path);
        return true;
    });
}

} // namespace sysio
