/*
 * Derives keys from passwords and uses them to seal files into the encrypted format and to open
 * them again, chunk by chunk. To open a store, its header is read and vetted first, its salt and
 * cost feed the key derivation, and DecryptStore compares them with the key's own before trying
 * the key-check chunk. An authentication failure at that chunk means a wrong key; at a later one,
 * damage. Sealing takes salt and cost from the key, so header and key agree. Secretstream chains
 * its chunks, so they must be pushed and pulled in file order through one state.
 */
#include "store/encrypted.h"

#include "store/errors.h"
#include "store/sysio.h"

#include <sodium.h>

#include <atomic>
#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>
#include <vector>

namespace {

using Stream = crypto_secretstream_xchacha20poly1305_state;
constexpr size_t kABytes = crypto_secretstream_xchacha20poly1305_ABYTES;
constexpr size_t kStreamHeaderBytes = crypto_secretstream_xchacha20poly1305_HEADERBYTES;
constexpr size_t kKeyBytes = crypto_secretstream_xchacha20poly1305_KEYBYTES;
constexpr uint8_t kTagMessage = crypto_secretstream_xchacha20poly1305_TAG_MESSAGE;
constexpr uint8_t kTagFinal = crypto_secretstream_xchacha20poly1305_TAG_FINAL;

constexpr uint8_t kFormatVersion = 1;
constexpr uint8_t kKdfArgon2id13 = crypto_pwhash_ALG_ARGON2ID13;
// Both the checksum's offset and the count of bytes it covers: 8 + 1 + 1 + 4 + 4 + 4 + 16 + 24 =
// 62.
constexpr size_t kChecksumAt = 62;
constexpr size_t kChecksumBytes = 16;

// Header offsets are literals below, so a library with other sizes must fail the build, not shift
// the fields.
static_assert(kSaltBytes == crypto_pwhash_SALTBYTES);
static_assert(kStreamHeaderBytes == 24);
static_assert(kChecksumAt + kChecksumBytes == kEncryptedHeaderBytes);

// The real cost: libsodium's "moderate" level, about a third of a second here.
constexpr KdfParams kRealCost{3, 256 * 1024};
static_assert(kRealCost.memKiB >= 64 * 1024, "at least 64 MiB");
// What a header may ask for: a damaged or crafted one must not make the
// program spend minutes or gigabytes on one password.
constexpr uint32_t kMaxOps = 10;
constexpr uint32_t kMaxMemKiB = 1024 * 1024;
// These bounds also limit DecryptStore's buffers, which are sized from the header: at most 1 MiB
// plus 17 bytes of cipher text.
constexpr uint32_t kMinChunk = 64;
constexpr uint32_t kMaxChunk = 1024 * 1024;

std::atomic<bool> g_testCostSet{false};
std::atomic<uint32_t> g_testOps{0}, g_testMemKiB{0};

// The static runs sodium_init once, even with several threads; a failure is remembered and raised
// again at each later call. sodium_init returns 1 when already initialised, hence >= 0.
void needSodium() {
    static const bool ready = sodium_init() >= 0;
    if (!ready)
        throw std::runtime_error("The cryptography library could not start");
}

// Low byte first on any host: 262144 (0x00040000) is stored as 00 00 04 00.
void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

// Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more would not fit
// after << 24.
uint32_t get32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Takes no key, so a header can be checked before any password is known. It finds damage, not
// forgery; the key-check chunk binds the header to the key.
void checksum(const uint8_t* header, uint8_t* out) {
    crypto_generichash(out, kChecksumBytes, header, kChecksumAt, nullptr, 0);
}

// Parses a header whose bytes were read whole; EStoreDamaged when it fails.
EncryptedHeader parseHeader(const uint8_t* h, size_t got, const std::string& path) {
    // Must come first: the checksum reads 62 bytes whatever got says. DecryptStore may pass up to
    // 95, of which 78 are looked at here.
    if (got < kEncryptedHeaderBytes)
        throw EStoreDamaged(path);
    uint8_t sum[kChecksumBytes];
    checksum(h, sum);
    if (std::memcmp(h, kEncryptedMagic, sizeof kEncryptedMagic) != 0 ||
        sodium_memcmp(sum, h + kChecksumAt, kChecksumBytes) != 0 || h[8] != kFormatVersion ||
        h[9] != kKdfArgon2id13)
        throw EStoreDamaged(path);
    EncryptedHeader header;
    header.params = {get32(h + 10), get32(h + 14)};
    header.chunkBytes = get32(h + 18);
    std::memcpy(header.salt.data(), h + 22, kSaltBytes);
    const KdfParams& p = header.params;
    // Checked despite the matching checksum, which can be computed without a key. The product
    // needs 64 bits: 4194304 KiB * 1024 is 2^32 and would wrap to 0 in 32.
    if (p.opsLimit < crypto_pwhash_OPSLIMIT_MIN || p.opsLimit > kMaxOps ||
        uint64_t(p.memKiB) * 1024 < crypto_pwhash_MEMLIMIT_MIN || p.memKiB > kMaxMemKiB ||
        header.chunkBytes < kMinChunk || header.chunkBytes > kMaxChunk)
        throw EStoreDamaged(path);
    return header;
}

} // namespace

KdfParams SealKdfParams() {
    if (g_testCostSet)
        return {g_testOps, g_testMemKiB};
    return kRealCost;
}

void SetKdfParamsForTesting(std::optional<KdfParams> params) {
    if (params) {
        g_testOps = params->opsLimit;
        g_testMemKiB = params->memKiB;
    }
    // Stored after the two values, so a thread that sees the flag turn true also sees them.
    g_testCostSet = params.has_value();
}

// Also runs when Derive throws midway; sodium_free accepts the null pointer a failed allocation
// leaves.
SealKey::~SealKey() {
    sodium_free(m_key); // wipes it first
}

std::unique_ptr<SealKey> SealKey::Derive(std::string_view password, const Salt& salt,
                                         KdfParams params) {
    needSodium();
    // Plain new, because std::make_unique cannot reach the private constructor. Ownership from
    // here on frees the key on either throw below.
    std::unique_ptr<SealKey> key(new SealKey);
    key->m_key = static_cast<uint8_t*>(sodium_malloc(kKeyBytes));
    if (!key->m_key)
        throw std::bad_alloc();
    key->m_salt = salt;
    key->m_params = params;
    if (crypto_pwhash(key->m_key, kKeyBytes, password.data(), password.size(), salt.data(),
                      params.opsLimit, size_t(params.memKiB) * 1024,
                      crypto_pwhash_ALG_ARGON2ID13) != 0)
        throw std::bad_alloc(); // the only way it fails with parameters in range
    return key;
}

Salt SealKey::NewSalt() {
    needSodium();
    Salt salt;
    randombytes_buf(salt.data(), salt.size());
    return salt;
}

SecretBytes::SecretBytes(std::string_view bytes) : m_size(bytes.size()) {
    needSodium();
    // Empty input still gets one byte, so view() has a real pointer; m_size stays 0.
    m_data = static_cast<char*>(sodium_malloc(bytes.empty() ? 1 : bytes.size()));
    if (!m_data)
        throw std::bad_alloc();
    std::memcpy(m_data, bytes.data(), bytes.size());
}

SecretBytes::~SecretBytes() {
    sodium_free(m_data);
}

// sodium_memzero is not optimised away, as a plain fill of a string about to die could be. It
// covers size() bytes, not spare capacity.
void WipeString(std::string& s) noexcept {
    if (!s.empty())
        sodium_memzero(s.data(), s.size());
}

// Two damaged bytes are tolerated: "xxNCRYPT" scores 6 and passes. With n below 6 the answer is
// false.
bool LooksEncrypted(const uint8_t* head, size_t n) {
    int same = 0;
    for (size_t i = 0; i < n && i < sizeof kEncryptedMagic; ++i)
        same += head[i] == uint8_t(kEncryptedMagic[i]);
    return same >= 6;
}

EncryptedHeader ReadEncryptedHeader(const std::string& path) {
    needSodium();
    const int in = sysio::openRead(path);
    uint8_t h[kEncryptedHeaderBytes];
    size_t got = 0;
    try {
        got = sysio::readFull(in, h, sizeof h, path);
    } catch (...) {
        sysio::closeQuietly(in);
        throw;
    }
    sysio::closeQuietly(in);
    // Parsed after the close, so a throw here leaks no descriptor.
    return parseHeader(h, got, path);
}

void SealFileEncrypted(const std::string& src, const std::string& dst, const SealKey& key) {
    needSodium();
    // As SealFile: a linked data.dat keeps its link, and its target gets the new store.
    const std::string target = sysio::finalTarget(dst);
    const int in = sysio::openReadOwn(src);
    // -1, the empty path and the null state mean "not acquired yet"; the catch block relies on
    // them to release just what exists.
    int out = -1;
    std::string tempPath;
    Stream* state = nullptr;
    try {
        // The state holds key material, so it gets locked memory that is wiped when freed.
        state = static_cast<Stream*>(sodium_malloc(sizeof(Stream)));
        if (!state)
            throw std::bad_alloc();
        out = sysio::openUnique(target, tempPath);

        // Room for the 17-byte key check too, so all 95 bytes go out in one write.
        uint8_t header[kEncryptedHeaderBytes + kABytes];
        std::memcpy(header, kEncryptedMagic, sizeof kEncryptedMagic);
        header[8] = kFormatVersion;
        header[9] = kKdfArgon2id13;
        put32(header + 10, key.params().opsLimit);
        put32(header + 14, key.params().memKiB);
        put32(header + 18, uint32_t(kEncryptedChunkBytes));
        std::memcpy(header + 22, key.salt().data(), kSaltBytes);
        // Fills bytes 38..61 with the stream header, so it must precede the checksum over them;
        // the checksum must precede the push, which authenticates all 78 bytes.
        crypto_secretstream_xchacha20poly1305_init_push(state, header + 38, key.bytes());
        checksum(header, header + kChecksumAt);
        // The key check: an empty chunk bound to the whole header.
        crypto_secretstream_xchacha20poly1305_push(state, header + kEncryptedHeaderBytes, nullptr,
                                                   nullptr, 0, header, kEncryptedHeaderBytes,
                                                   kTagMessage);
        sysio::writeAll(out, header, sizeof header, tempPath);

        // Read one chunk ahead, so the last one is known when it is pushed and
        // no empty chunk follows a file that fills its chunks exactly.
        std::vector<uint8_t> plain(kEncryptedChunkBytes), next(kEncryptedChunkBytes);
        std::vector<uint8_t> cipher(kEncryptedChunkBytes + kABytes);
        size_t n = sysio::readFull(in, plain.data(), plain.size(), src);
        uint64_t written = sizeof header, flushed = 0;
        // 70000 bytes give a MESSAGE chunk of 65536 and a FINAL one of 4464; exactly 65536 give
        // one FINAL chunk. An empty file still gets a FINAL chunk, 17 bytes long, without which
        // the store would read as cut short.
        for (;;) {
            size_t m = 0;
            if (n == plain.size())
                m = sysio::readFull(in, next.data(), next.size(), src);
            const bool last = m == 0;
            unsigned long long clen = 0;
            crypto_secretstream_xchacha20poly1305_push(state, cipher.data(), &clen, plain.data(), n,
                                                       nullptr, 0, last ? kTagFinal : kTagMessage);
            sysio::writeAll(out, cipher.data(), size_t(clen), tempPath);
            written += clen;
            // The disk writes each stretch while the next is encrypted.
            if (written - flushed >= 2 * 1024 * 1024) {
                sysio::startWriteback(out, flushed, written - flushed);
                flushed = written;
            }
            if (last)
                break;
            plain.swap(next);
            n = m;
        }
        sodium_memzero(plain.data(), plain.size());
        sodium_memzero(next.data(), next.size());
        // state and out are reset before the calls that may throw, so the catch block cannot free
        // or close them a second time.
        sodium_free(std::exchange(state, nullptr));
        // Flushed before the rename; otherwise a crash could leave the store's name on a file
        // whose bytes never reached the disk.
        sysio::syncFile(out, tempPath);
        sysio::closeFd(std::exchange(out, -1), tempPath);
        sysio::renameOverFreeingLater(tempPath, target);
    } catch (...) {
        sodium_free(state);
        if (out >= 0)
            sysio::closeQuietly(out);
        sysio::closeQuietly(in);
        if (!tempPath.empty())
            sysio::eraseQuietly(tempPath);
        throw;
    }
    sysio::closeQuietly(in);
    sysio::syncDir(sysio::dirOf(target));
}

OpenResult DecryptStore(int inFd, const std::string& inPath, const SealKey& key,
                        const std::function<void(const uint8_t*, size_t)>& sink) {
    needSodium();
    uint8_t header[kEncryptedHeaderBytes + kABytes];
    const size_t got = sysio::readFull(inFd, header, sizeof header, inPath);
    const EncryptedHeader parsed = parseHeader(header, got, inPath);
    // A key made for another header cannot be this store's.
    if (parsed.salt != key.salt() || parsed.params != key.params())
        return OpenResult::WrongKey;
    // Reached with 78 to 94 bytes: the header is whole but its key check is cut.
    if (got < sizeof header)
        throw EStoreDamaged(inPath);

    struct State {
        Stream* s = static_cast<Stream*>(sodium_malloc(sizeof(Stream)));
        ~State() { sodium_free(s); }
    } state;
    if (!state.s)
        throw std::bad_alloc();
    if (crypto_secretstream_xchacha20poly1305_init_pull(state.s, header + 38, key.bytes()) != 0)
        throw EStoreDamaged(inPath);
    unsigned char tag = 0;
    unsigned long long mlen = 0;
    // The header's checksum has already matched, so a failure here is put down to the key.
    if (crypto_secretstream_xchacha20poly1305_pull(state.s, nullptr, &mlen, &tag,
                                                   header + kEncryptedHeaderBytes, kABytes, header,
                                                   kEncryptedHeaderBytes) != 0)
        return OpenResult::WrongKey;
    if (tag != kTagMessage || mlen != 0)
        throw EStoreDamaged(inPath);

    // Taken from the header, not kEncryptedChunkBytes, so stores with another chunk size within
    // the limits open too.
    const size_t chunk = parsed.chunkBytes;
    std::vector<uint8_t> cipher(chunk + kABytes), plain(chunk);
    // Declared after plain, so it is destroyed first and wipes the buffer on each way out, a
    // throwing sink included.
    struct Wipe {
        std::vector<uint8_t>& v;
        ~Wipe() { sodium_memzero(v.data(), v.size()); }
    } wipe{plain};
    for (;;) {
        const size_t n = sysio::readFull(inFd, cipher.data(), cipher.size(), inPath);
        // Ended without the last chunk: cut short.
        if (n < kABytes)
            throw EStoreDamaged(inPath);
        if (crypto_secretstream_xchacha20poly1305_pull(state.s, plain.data(), &mlen, &tag,
                                                       cipher.data(), n, nullptr, 0) != 0)
            throw EStoreDamaged(inPath);
        if (tag == kTagFinal) {
            // Looks for trailing bytes before the last chunk is handed on, so the sink does not
            // get that chunk if the store runs on.
            uint8_t extra;
            if (sysio::readFull(inFd, &extra, 1, inPath) != 0)
                throw EStoreDamaged(inPath);
            sink(plain.data(), size_t(mlen));
            return OpenResult::Opened;
        }
        // Only the last chunk may be short.
        if (tag != kTagMessage || n != cipher.size())
            throw EStoreDamaged(inPath);
        sink(plain.data(), size_t(mlen));
    }
}

// The file is opened twice, with the slow derivation in between. If a store with another salt
// replaces it meanwhile, DecryptStore's comparison yields WrongKey and the result is nullopt.
std::optional<std::string> ReadEncryptedStore(const std::string& path, std::string_view password) {
    const EncryptedHeader header = ReadEncryptedHeader(path);
    const std::unique_ptr<SealKey> key = SealKey::Derive(password, header.salt, header.params);
    const int in = sysio::openRead(path);
    std::string text;
    OpenResult result;
    try {
        result = DecryptStore(in, path, *key, [&text](const uint8_t* p, size_t n) {
            text.append(reinterpret_cast<const char*>(p), n);
        });
    } catch (...) {
        sysio::closeQuietly(in);
        throw;
    }
    sysio::closeQuietly(in);
    if (result != OpenResult::Opened)
        return std::nullopt;
    return text;
}
