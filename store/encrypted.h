#pragma once

// The sealed format of a store with a password: the working file's bytes
// encrypted and authenticated in chunks with libsodium's secretstream
// (XChaCha20-Poly1305), under a key that Argon2id makes from the password.
//
// Layout (integers little-endian):
//   0   8  magic "TVNCRYPT"
//   8   1  format version, 1
//   9   1  key derivation: 2, Argon2id 1.3 (crypto_pwhash_ALG_ARGON2ID13)
//  10   4  Argon2id passes (opslimit)
//  14   4  Argon2id memory in KiB (memlimit / 1024)
//  18   4  plain bytes in each chunk but the last
//  22  16  salt, new at every password change
//  38  24  secretstream header (its nonce; new at every save)
//  62  16  BLAKE2b-128 of bytes 0..61: tells a damaged header from a wrong password
//  78  17  first chunk: no plain bytes, tag MESSAGE, bytes 0..77 as additional
//          data; it authenticates only with the right key
//  95  ... the working file in chunks of (chunk bytes + 17), the last one
//          shorter or as long, tagged FINAL, and nothing after it.
//
// No password and no digest of it is kept in the file.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// The cost of making a key, as the header records it.
struct KdfParams {
    uint32_t opsLimit = 0;
    uint32_t memKiB = 0;
    bool operator==(const KdfParams&) const = default;
};

// The cost new keys are made with: Argon2id, 3 passes over 256 MiB, unless a
// test set a cheaper one.
KdfParams SealKdfParams();
// Tests make keys cheaply; the header records the cost, so their stores open
// as any other. nullopt: the real cost again.
void SetKdfParamsForTesting(std::optional<KdfParams> params);

inline constexpr size_t kSaltBytes = 16;
using Salt = std::array<uint8_t, kSaltBytes>;

inline constexpr char kEncryptedMagic[8] = {'T', 'V', 'N', 'C', 'R', 'Y', 'P', 'T'};
inline constexpr size_t kEncryptedHeaderBytes = 78;
inline constexpr size_t kEncryptedChunkBytes = 64 * 1024;

// A key in memory of its own (sodium_malloc: locked, fenced), wiped when freed.
class SealKey {
public:
    ~SealKey();
    SealKey(const SealKey&) = delete;
    SealKey& operator=(const SealKey&) = delete;

    // Argon2id of the password's bytes (code page). Raises std::bad_alloc when
    // the memory cost cannot be had.
    static std::unique_ptr<SealKey> Derive(std::string_view password, const Salt& salt,
                                           KdfParams params);
    static Salt NewSalt();

    const Salt& salt() const { return m_salt; }
    KdfParams params() const { return m_params; }
    const uint8_t* bytes() const { return m_key; }

private:
    SealKey() = default;
    uint8_t* m_key = nullptr;
    Salt m_salt{};
    KdfParams m_params;
};

// Bytes in memory of their own, wiped when freed: a password on its way to
// the key derivation.
class SecretBytes {
public:
    explicit SecretBytes(std::string_view bytes);
    ~SecretBytes();
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    std::string_view view() const { return {m_data, m_size}; }

private:
    char* m_data;
    size_t m_size;
};

// Overwrites a string's bytes with zeros (its length stays).
void WipeString(std::string& s) noexcept;

struct EncryptedHeader {
    KdfParams params;
    uint32_t chunkBytes = 0;
    Salt salt{};
};

// Whether a file beginning with these bytes is in the encrypted format, maybe
// damaged: 6 of the magic's 8 bytes in place. A scrambled store never matches
// more than 5: the first four bytes of every scrambled store, "#1" CR LF under
// any key, hold at most one of them, and the first is never 'T'.
bool LooksEncrypted(const uint8_t* head, size_t n);

// Reads and checks the header of the encrypted store at path (followed through
// a link). EStoreDamaged when it is cut short, fails its check or holds values
// no save writes.
EncryptedHeader ReadEncryptedHeader(const std::string& path);

// Encrypts src's bytes (one of the program's own files, not read through a
// link) into dst under key, as SealFile seals: into a new file beside dst or
// the file its link leads to (mode 0600), flushed, renamed over it, the folder
// flushed; on failure dst and src are as they were and no copy is left.
void SealFileEncrypted(const std::string& src, const std::string& dst, const SealKey& key);

enum class OpenResult { Opened, WrongKey };

// Decrypts the store read from inFd (from its start) and hands the plain
// bytes to sink, chunk by chunk, in order. WrongKey when the first chunk does
// not authenticate under key (nothing reaches the sink); EStoreDamaged when
// the header or any later chunk fails, a chunk is missing or out of place,
// or bytes follow the last one. Only a return of Opened means every byte
// handed on is the store's, whole.
OpenResult DecryptStore(int inFd, const std::string& inPath, const SealKey& key,
                        const std::function<void(const uint8_t*, size_t)>& sink);

// The plain text of the encrypted store at path under a password, nullopt for
// a wrong password (tests and the fuzzer; the program keeps its key).
std::optional<std::string> ReadEncryptedStore(const std::string& path, std::string_view password);
