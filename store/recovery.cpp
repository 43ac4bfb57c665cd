#include "store/recovery.h"

#include "store/errors.h"
#include "store/record.h"
#include "store/sealedstore.h"
#include "store/sysio.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr size_t kBlock = 256 * 1024;

} // namespace

bool KeepLeftoverWorkingFile(const std::string& dir) {
    const std::string working = dir + "/" + kWorkingFile;
    const std::string kept = dir + "/" + kRecoveryFile;
    struct stat st {};
    if (::lstat(working.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        sysio::renameOver(working, kept);
    return ::lstat(kept.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

uint64_t WholeRecordsLength(const std::string& path) {
    const int fd = sysio::openRead(path);
    auto buf = std::make_unique_for_overwrite<char[]>(kBlock);
    uint64_t offset = 0, wholeEnd = 0;
    int lines = 0;
    bool first = true;
    try {
        while (const size_t n = sysio::readSome(fd, buf.get(), kBlock, path)) {
            if (first) {
                // A working file always begins with record 1; anything else is not one.
                if (n < 2 || buf[0] != '#' || buf[1] != '1')
                    break;
                first = false;
            }
            for (const char* p = buf.get(); const void* lf = std::memchr(p, '\n', size_t(buf.get() + n - p));) {
                p = static_cast<const char*>(lf) + 1;
                if (++lines == kRecordLines) {
                    lines = 0;
                    wholeEnd = offset + uint64_t(p - buf.get());
                }
            }
            offset += n;
        }
    } catch (...) {
        sysio::closeQuietly(fd);
        throw;
    }
    sysio::closeQuietly(fd);
    return wholeEnd;
}

bool SameContents(const std::string& a, uint64_t length, const std::string& b) {
    struct stat st {};
    if (::stat(b.c_str(), &st) != 0 || uint64_t(st.st_size) != length)
        return false;
    const int fa = sysio::openRead(a);
    int fb = -1;
    bool same = true;
    try {
        fb = sysio::openRead(b);
        auto ba = std::make_unique_for_overwrite<char[]>(kBlock);
        auto bb = std::make_unique_for_overwrite<char[]>(kBlock);
        for (uint64_t left = length; same && left > 0;) {
            const size_t want = size_t(std::min<uint64_t>(left, kBlock));
            const size_t na = sysio::readFull(fa, ba.get(), want, a);
            const size_t nb = sysio::readFull(fb, bb.get(), want, b);
            same = na == want && nb == want && std::memcmp(ba.get(), bb.get(), want) == 0;
            left -= want;
        }
    } catch (...) {
        sysio::closeQuietly(fa);
        if (fb >= 0)
            sysio::closeQuietly(fb);
        throw;
    }
    sysio::closeQuietly(fa);
    sysio::closeQuietly(fb);
    return same;
}

void RestoreLeftoverWorkingFile(const std::string& dir, uint64_t length) {
    const std::string kept = dir + "/" + kRecoveryFile;
    if (::truncate(kept.c_str(), off_t(length)) != 0)
        ThrowIoError(errno, IoOp::Write, kept);
    sysio::renameOver(kept, dir + "/" + kWorkingFile);
}
