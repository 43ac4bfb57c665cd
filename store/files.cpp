#include "store/files.h"

#include "store/errors.h"
#include "store/sysio.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

bool FileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void EraseFile(const std::string& path) {
    if (::unlink(path.c_str()) != 0)
        ThrowIoError(errno, IoOp::Erase, path);
}

bool DeleteFileQuiet(const std::string& path) {
    return ::unlink(path.c_str()) == 0;
}

void WriteWholeFile(const std::string& path, std::string_view bytes) {
    const int fd = sysio::openWrite(path);
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            const int err = errno;
            ::close(fd);
            ThrowIoError(err, IoOp::Write, path);
        }
        done += static_cast<size_t>(n);
    }
    if (::close(fd) != 0)
        ThrowIoError(errno, IoOp::Write, path);
}

void EnsurePrivateFile(const std::string& path, std::string_view bytes) {
    // Only a regular file of that name counts: a link there, even to a
    // picture, is replaced, and a dangling one never makes its target.
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        return;
    WriteWholeFile(path, bytes);
}

uint64_t FileSize(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        ThrowIoError(errno, IoOp::OpenRead, path);
    return static_cast<uint64_t>(st.st_size);
}

bool TruncateFileQuiet(const std::string& path, uint64_t size) {
    return ::truncate(path.c_str(), static_cast<off_t>(size)) == 0;
}
