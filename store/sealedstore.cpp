#include "store/sealedstore.h"

#include "store/errors.h"
#include "store/extract.h"
#include "store/keystream.h"
#include "store/sysio.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#if !defined(TOLVANE_DEFAULT_KEY) || !defined(TOLVANE_DIGEST_OFFSET) ||                            \
    !defined(TOLVANE_DIGEST_MULTIPLIER)
#error "The build defines TOLVANE_DEFAULT_KEY, TOLVANE_DIGEST_OFFSET and TOLVANE_DIGEST_MULTIPLIER"
#endif

namespace {

constexpr int64_t kDefaultKey = TOLVANE_DEFAULT_KEY;
constexpr int64_t kDigestOffset = TOLVANE_DIGEST_OFFSET;
constexpr int64_t kDigestMultiplier = TOLVANE_DIGEST_MULTIPLIER;
// The largest byte sum a password can have: 255 bytes of 0xFF.
constexpr int64_t kMaxByteSum = 255 * 255;

static_assert(kDefaultKey >= 100000 && kDefaultKey <= 999999,
              "TOLVANE_DEFAULT_KEY must have six decimal digits");
static_assert(kDigestOffset > 0 && kDigestOffset <= std::numeric_limits<int32_t>::max(),
              "TOLVANE_DIGEST_OFFSET must be a positive 32-bit integer");
static_assert(kDigestMultiplier > 0 && kDigestMultiplier <= std::numeric_limits<int32_t>::max(),
              "TOLVANE_DIGEST_MULTIPLIER must be a positive 32-bit integer");
static_assert(kDigestOffset - kDigestMultiplier * kMaxByteSum > 0,
              "the digest of a 255-byte password must stay positive");

constexpr size_t kIoBlock = 256 * 1024;
constexpr uint64_t kWritebackStretch = 2 * 1024 * 1024;

} // namespace

int32_t DefaultKey() {
    return static_cast<int32_t>(kDefaultKey);
}

int32_t PasswordDigest(std::string_view passwordBytes) {
    int64_t sum = 0;
    for (const char c : passwordBytes)
        sum += static_cast<unsigned char>(c);
    // Wraps like 32-bit arithmetic; never reached for passwords the dialogs accept.
    return static_cast<int32_t>(static_cast<uint32_t>(kDigestOffset - kDigestMultiplier * sum));
}

std::vector<uint8_t> Keystream(int32_t key, size_t n) {
    std::vector<uint8_t> out(n);
    KeystreamGenerator(key).generate(out.data(), n);
    return out;
}

void ScrambleFile(const std::string& src, const std::string& dst, int32_t key) {
    const int in = sysio::openRead(src);
    int out = -1;
    try {
        // A new file: one truncated in place is flushed at its close by ext4.
        // Where the old one cannot be removed it is truncated after all.
        sysio::eraseQuietly(dst);
        out = sysio::openWrite(dst);
        auto buf = std::make_unique_for_overwrite<uint8_t[]>(kIoBlock);
        KeystreamCursor keystream(key);
        while (const size_t n = sysio::readSome(in, buf.get(), kIoBlock, src)) {
            keystream.apply(buf.get(), n);
            sysio::writeAll(out, buf.get(), n, dst);
        }
        sysio::closeFd(std::exchange(out, -1), dst);
    } catch (...) {
        if (out >= 0)
            sysio::closeQuietly(out);
        sysio::closeQuietly(in);
        throw;
    }
    sysio::closeQuietly(in);
}

void SealFile(const std::string& src, std::string_view trailer, const std::string& dst,
              int32_t key) {
    // dst may be the user's link to a store kept elsewhere (a synced
    // folder): the new store replaces the link's target and the link stays.
    const std::string target = sysio::finalTarget(dst);
    const int in = sysio::openReadOwn(src);
    int out = -1;
    std::string tempPath;
    try {
        out = sysio::openUnique(target, tempPath);
        auto buf = std::make_unique_for_overwrite<uint8_t[]>(kIoBlock);
        KeystreamCursor keystream(key);
        // The disk writes each stretch while the next one is scrambled,
        // which leaves the final fsync little to wait for.
        uint64_t written = 0, flushed = 0;
        while (const size_t n = sysio::readSome(in, buf.get(), kIoBlock, src)) {
            keystream.apply(buf.get(), n);
            sysio::writeAll(out, buf.get(), n, tempPath);
            written += n;
            if (written - flushed >= kWritebackStretch) {
                sysio::startWriteback(out, flushed, written - flushed);
                flushed = written;
            }
        }
        std::vector<uint8_t> tail(trailer.begin(), trailer.end());
        keystream.apply(tail.data(), tail.size());
        sysio::writeAll(out, tail.data(), tail.size(), tempPath);
        sysio::syncFile(out, tempPath);
        sysio::closeFd(std::exchange(out, -1), tempPath);
        sysio::renameOverFreeingLater(tempPath, target);
    } catch (...) {
        if (out >= 0)
            sysio::closeQuietly(out);
        sysio::closeQuietly(in);
        if (!tempPath.empty())
            sysio::eraseQuietly(tempPath);
        throw;
    }
    sysio::closeQuietly(in);
    // The rename itself is durable only once the directory is.
    sysio::syncDir(sysio::dirOf(target));
}

void DropKeystreamCache() {
    KeystreamCursor::dropCache();
}

void PrepareOpening(const std::string& dir) {
    struct stat st {};
    if (::stat((dir + "/" + kSealedFile).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return;
    // Below a few blocks a thread would not finish ahead of the reader.
    if (uint64_t(st.st_size) <= 4 * kIoBlock)
        return;
    // An encrypted store is not unscrambled at all.
    uint8_t head[sizeof kEncryptedMagic] = {};
    size_t got = 0;
    try {
        const int in = sysio::openRead(dir + "/" + kSealedFile);
        got = sysio::readSome(in, head, sizeof head, dir);
        sysio::closeQuietly(in);
    } catch (const EInOutError&) {
        return;
    }
    if (!LooksEncrypted(head, got))
        KeystreamCursor::prefetch(DefaultKey(), uint64_t(st.st_size));
}

void RemoveLeftovers(const std::string& dir) {
    sysio::eraseQuietly(dir + "/" + kTempFile);
    // The plain copy of 最近删除 (trash/) being sealed: contacts in plain text.
    sysio::eraseQuietly(dir + "/trash.tvn");
    // Unfinished copies of data.dat (SealFile), of data.tvn (ReopenStore),
    // the latter contacts in plain text, of the sync's state and settings and
    // of the trash are named by mkostemp: the base, a dot and six characters
    // from [A-Za-z0-9]. The files themselves stay.
    const auto isCopy = [](std::string_view name) {
        for (const std::string_view base :
             {kSealedFile, kWorkingFile, "sync.state", "sync.conf", "trash.dat"}) {
            if (name.size() != base.size() + 7 || !name.starts_with(base) ||
                name[base.size()] != '.')
                continue;
            bool suffix = true;
            for (const char c : name.substr(base.size() + 1))
                suffix = suffix && std::isalnum(static_cast<unsigned char>(c));
            if (suffix)
                return true;
        }
        return false;
    };
    DIR* d = ::opendir(dir.c_str());
    if (!d)
        return;
    std::vector<std::string> stale;
    while (const dirent* e = ::readdir(d))
        if (isCopy(e->d_name))
            stale.emplace_back(e->d_name);
    ::closedir(d);
    for (const std::string& name : stale) {
        struct stat st {};
        if (::lstat((dir + "/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode))
            sysio::eraseQuietly(dir + "/" + name);
    }
}

StoreState::StoreState(std::string dir) : m_dir(std::move(dir)) {
    DataFile.assign(path(kWorkingFile));
    TempFile.assign(path(kTempFile));
    PwdFile.assign(path(kUnsealedFile));
}

std::string StoreState::path(const char* name) const {
    return m_dir + "/" + name;
}

void StoreState::ScrambleFile(const std::string& src, const std::string& dst) {
    ::ScrambleFile(src, dst, CurrentKey);
}

void StoreState::UnsealStore() {
    ScrambleFile(path(kSealedFile), path(kUnsealedFile));
    FinishUnseal();
}

void StoreState::OpenSealed() {
    const std::string sealed = path(kSealedFile);
    const int in = sysio::openRead(sealed);
    try {
        uint8_t raw[sizeof kEncryptedMagic];
        size_t got = sysio::readFull(in, raw, sizeof raw, sealed);
        if (LooksEncrypted(raw, got)) {
            // Nothing to unscramble and nothing to write before the password is known.
            sysio::closeQuietly(in);
            if (PwdFile.isOpen())
                PwdFile.close();
            Header = ReadEncryptedHeader(sealed);
            Encrypted = true;
            NoPassword = false;
            Extracted = false;
            return;
        }
        Encrypted = false;
        uint8_t head[2] = {raw[0], raw[1]};
        got = std::min(got, sizeof head);
        KeystreamCursor keystream(CurrentKey);
        keystream.apply(head, got);
        if (got < 2 || head[0] != '#' || head[1] != '1') {
            // Another key's store, or no store: pwd.tvn, as UnsealStore makes it.
            sysio::closeQuietly(in);
            UnsealStore();
            return;
        }
        if (::lseek(in, 0, SEEK_SET) != 0)
            ThrowIoError(errno, IoOp::Read, sealed);
        // Unscrambled straight into the working file: one plain-text copy and
        // two passes fewer than through pwd.tvn.
        if (PwdFile.isOpen())
            PwdFile.close();
        KeystreamCursor fromStart(CurrentKey);
        extractFrom(in, sealed, &fromStart, true);
    } catch (...) {
        sysio::closeQuietly(in);
        throw;
    }
    sysio::closeQuietly(in);
    if (!trailerFitsKey()) {
        // Not this key's store after all: left as UnsealStore leaves it.
        ScrambleFile(sealed, path(kUnsealedFile));
        PwdFile.reset();
        return;
    }
    StoredDigest = 0;
    Extracted = true;
    readTrailer();
}

OpenResult StoreState::OpenEncrypted(const SealKey& key) {
    if (PwdFile.isOpen())
        PwdFile.close();
    const OpenResult result = decryptIntoWorkingFile(key);
    if (result == OpenResult::Opened) {
        Extracted = true;
        NoPassword = false;
        StoredDigest = CurrentKey;
    }
    return result;
}

OpenResult StoreState::decryptIntoWorkingFile(const SealKey& key) {
    if (DataFile.isOpen())
        DataFile.close();
    const std::string sealed = path(kSealedFile);
    const int in = sysio::openRead(sealed);
    std::string fresh;
    int out = -1;
    OpenResult result;
    try {
        // The plain text reaches data.tvn only once every chunk has authenticated: until
        // then it is an unfinished copy, erased on failure and by the next start after a kill.
        out = sysio::openUnique(DataFile.path(), fresh);
        result = DecryptStore(in, sealed, key, [&](const uint8_t* p, size_t n) {
            sysio::writeAll(out, p, n, fresh);
        });
        sysio::closeFd(std::exchange(out, -1), fresh);
        if (result == OpenResult::Opened)
            sysio::renameOverFreeingLater(fresh, DataFile.path());
        else
            sysio::eraseQuietly(fresh);
    } catch (...) {
        if (out >= 0)
            sysio::closeQuietly(out);
        sysio::closeQuietly(in);
        if (!fresh.empty())
            sysio::eraseQuietly(fresh);
        throw;
    }
    sysio::closeQuietly(in);
    return result;
}

void StoreState::FinishUnseal() {
    PwdFile.reset();
    LineBuf.clear();
    LineBuf += PwdFile.readChar();
    LineBuf += PwdFile.readChar();
    // A store unsealed with the right key begins with record 1's number line.
    if (LineBuf != "#1")
        return;
    const uint64_t end = extractUnsealedCopy(true);
    if (!trailerFitsKey())
        return; // a wrong key gave "#1" by chance; PwdFile stays open for reading
    PwdFile.seek(end);
    StoredDigest = 0;
    Extracted = true;
    readTrailer();
}

bool StoreState::trailerFitsKey() const {
    // About forty password digests begin their keystream as the default key
    // does, so their stores, and each other's, unscramble to "#1" with the
    // wrong key. Only the trailer tells: a save writes "NOPWD" with the
    // default key and "PWD" with the key itself otherwise.
    if (CurrentKey == DefaultKey())
        return LineBuf == "NOPWD";
    return LineBuf == "PWD" + std::to_string(CurrentKey);
}

void StoreState::readTrailer() {
    if (LineBuf.starts_with("PWD")) {
        StoredDigest = StrToInt(std::string_view(LineBuf).substr(3));
        NoPassword = false;
    }
    if (LineBuf == "NOPWD")
        NoPassword = true;
}

uint64_t StoreState::extractFrom(int in, const std::string& inPath, KeystreamCursor* unscramble,
                                 bool keyMustFit) {
    if (DataFile.isOpen())
        DataFile.close();
    // Built beside data.tvn and renamed into place whole: a kill in the middle leaves an
    // unfinished copy the next start removes, never a cut working file that would pass for
    // one with unsaved changes.
    std::string fresh;
    int out = -1;
    ExtractedText text;
    try {
        out = sysio::openUnique(DataFile.path(), fresh);
        text = ExtractText(in, inPath, unscramble, out, fresh);
        sysio::closeFd(std::exchange(out, -1), fresh);
        LineBuf = std::move(text.lastLine);
        if (keyMustFit && !trailerFitsKey())
            sysio::eraseQuietly(fresh);
        else
            sysio::renameOver(fresh, DataFile.path());
    } catch (...) {
        if (out >= 0)
            sysio::closeQuietly(out);
        if (!fresh.empty())
            sysio::eraseQuietly(fresh);
        throw;
    }
    return text.end;
}

uint64_t StoreState::extractUnsealedCopy(bool keyMustFit) {
    PwdFile.reset();
    const int in = sysio::openReadOwn(PwdFile.path());
    uint64_t end = 0;
    try {
        end = extractFrom(in, PwdFile.path(), nullptr, keyMustFit);
    } catch (...) {
        sysio::closeQuietly(in);
        throw;
    }
    sysio::closeQuietly(in);
    return end;
}

void StoreState::ExtractWorkingFile() {
    StoredDigest = 0;
    PwdFile.seek(extractUnsealedCopy());
    Extracted = true;
    readTrailer();
}

void StoreState::SealStore() {
    if (DataFile.isOpen())
        DataFile.close();
    // The program never seals a store without record 1. A working file that
    // does not begin with it was emptied or cut behind the program's back;
    // sealing it would replace a good data.dat by one that never opens.
    TextFile check(DataFile.path());
    check.reset();
    const char first = check.readChar();
    const char second = check.readChar();
    check.close();
    if (first != '#' || second != '1')
        throw EInOutError(IoCode::DiskRead, DataFile.path());
    if (!NoPassword) {
        // A store with a password is only ever written encrypted; the key is made before
        // the password counts as set.
        if (!m_sealKey)
            throw std::logic_error("No key to seal the store with");
        m_sealedFrom.reset();
        const std::optional<FileStamp> read = stampOf(DataFile.path());
        SealFileEncrypted(DataFile.path(), path(kSealedFile), *m_sealKey);
        Encrypted = true;
        const std::optional<FileStamp> readAfter = stampOf(DataFile.path());
        const std::optional<FileStamp> written = stampOf(path(kSealedFile));
        if (read && read == readAfter && written)
            m_sealedFrom.emplace(*read, *written);
        return;
    }
    SealFile(DataFile.path(), "NOPWD\r\n", path(kSealedFile), CurrentKey);
    Encrypted = false;
}

void StoreState::ReopenStore() {
    PwdFile.assign(path(kUnsealedFile));
    DataFile.assign(path(kWorkingFile));
    StoredDigest = 0;
    if (!NoPassword && m_sealKey) {
        reopenEncrypted();
        return;
    }
    // data.dat is unscrambled straight into the extraction instead of
    // through pwd.tvn: the same working file, with one plain-text copy and
    // two passes fewer.
    const std::string sealed = path(kSealedFile);
    const int in = sysio::openRead(sealed);
    std::string fresh;
    int out = -1;
    try {
        // Right after a save data.dat holds data.tvn and the trailer, and
        // data.tvn would come back unchanged: reading both is enough.
        KeystreamCursor keystream(CurrentKey);
        std::optional<ExtractedText> text =
            MatchWorkingFile(in, sealed, keystream, DataFile.path());
        if (!text) {
            // Otherwise the new working file is built beside the old one and
            // renamed over it, so a failure leaves data.tvn whole.
            if (::lseek(in, 0, SEEK_SET) != 0)
                ThrowIoError(errno, IoOp::Read, sealed);
            KeystreamCursor fromStart(CurrentKey);
            out = sysio::openUnique(DataFile.path(), fresh);
            text = ExtractText(in, sealed, &fromStart, out, fresh);
            sysio::closeFd(std::exchange(out, -1), fresh);
            sysio::renameOver(fresh, DataFile.path());
            fresh.clear();
        }
        LineBuf = std::move(text->lastLine);
    } catch (...) {
        if (out >= 0)
            sysio::closeQuietly(out);
        sysio::closeQuietly(in);
        if (!fresh.empty())
            sysio::eraseQuietly(fresh);
        throw;
    }
    sysio::closeQuietly(in);
    Extracted = true;
    readTrailer();
    // An unsealed copy left from start-up or an unlock goes as well.
    if (PwdFile.isOpen())
        PwdFile.close();
    sysio::eraseIfExists(path(kUnsealedFile));
}

std::optional<StoreState::FileStamp> StoreState::stampOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    return FileStamp{uint64_t(st.st_dev), uint64_t(st.st_ino), uint64_t(st.st_size),
                     int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                     int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec};
}

void StoreState::reopenEncrypted() {
    const std::string sealed = path(kSealedFile);
    // Right after a save data.dat holds data.tvn's bytes under the key in use, written and
    // flushed a moment ago from this very file: while neither has changed since, the
    // working file stands as extraction would leave it.
    std::optional<std::pair<FileStamp, FileStamp>> sealedFrom;
    sealedFrom.swap(m_sealedFrom);
    bool same = false;
    if (sealedFrom) {
        const std::optional<FileStamp> working = stampOf(DataFile.path());
        const std::optional<FileStamp> store = stampOf(sealed);
        same = working == sealedFrom->first && store == sealedFrom->second;
    }
    // Otherwise decrypting and comparing tells, and checks the store opens.
    int work = -1;
    if (!same) {
        try {
            work = sysio::openReadOwn(DataFile.path());
        } catch (const EInOutError&) {
        }
    }
    if (work >= 0) {
        const int in = sysio::openRead(sealed);
        try {
            std::vector<uint8_t> have(kEncryptedChunkBytes);
            bool equal = true;
            const OpenResult result =
                DecryptStore(in, sealed, *m_sealKey, [&](const uint8_t* p, size_t n) {
                    if (!equal)
                        return;
                    if (have.size() < n)
                        have.resize(n);
                    const size_t got = sysio::readFull(work, have.data(), n, DataFile.path());
                    equal = got == n && std::memcmp(have.data(), p, n) == 0;
                });
            if (result != OpenResult::Opened)
                throw EStoreDamaged(sealed); // not the key it was saved with a moment ago
            uint8_t extra;
            same = equal && sysio::readSome(work, &extra, 1, DataFile.path()) == 0;
        } catch (...) {
            sysio::closeQuietly(in);
            sysio::closeQuietly(work);
            throw;
        }
        sysio::closeQuietly(in);
        sysio::closeQuietly(work);
    }
    if (!same && decryptIntoWorkingFile(*m_sealKey) != OpenResult::Opened)
        throw EStoreDamaged(sealed);
    Extracted = true;
    NoPassword = false;
    Encrypted = true;
    StoredDigest = CurrentKey;
    if (PwdFile.isOpen())
        PwdFile.close();
    sysio::eraseIfExists(path(kUnsealedFile));
}
