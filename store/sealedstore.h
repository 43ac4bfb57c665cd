#pragma once

#include "store/encrypted.h"
#include "store/textfile.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class KeystreamCursor;

// The file set, all in the data directory.
inline constexpr const char* kSealedFile = "data.dat";  // the only lasting file
inline constexpr const char* kWorkingFile = "data.tvn"; // records of this run
inline constexpr const char* kUnsealedFile = "pwd.tvn"; // data.dat unscrambled
inline constexpr const char* kTempFile = "tmp.tvn";     // rewrite target
inline constexpr const char* kNoPhotoFile = "nophoto.jpg";

// Key of a store without password (six digits, a build setting).
int32_t DefaultKey();

// C - M * (sum of the bytes, unsigned), in 32-bit signed arithmetic; C and M
// are build settings chosen so every password of 1 to 255 bytes gives a
// positive digest. Only the byte sum matters.
int32_t PasswordDigest(std::string_view passwordBytes);

// Writes dst as src's bytes XORed with the keystream of key (raw bytes, no
// text rules). Applying it twice with one key restores the input; keys with
// the same six lowest decimal digits give the same output. dst is replaced
// by a new file with mode 0600.
void ScrambleFile(const std::string& src, const std::string& dst, int32_t key);

// The first n keystream bytes of key.
std::vector<uint8_t> Keystream(int32_t key, size_t n);

// Scrambles src's bytes followed by `trailer` into dst without touching src,
// and replaces dst only once the new copy is safely on disk: it is written to
// a new file beside dst (mode 0600), flushed, renamed over dst, and the
// directory is flushed. On failure dst and src are as they were and no
// temporary file is left. When dst is a symbolic link, all of that happens
// to the file it leads to, in that file's folder, and the link stays; a link
// that leads nowhere fails the save (EInOutError 2). src, one of the
// program's own files, is not read through a link.
void SealFile(const std::string& src, std::string_view trailer, const std::string& dst,
              int32_t key);

// The keystream of the key in use is cached for the process; this frees it
// (benchmarks use it to time a first scramble).
void DropKeystreamCache();

// Starts making the keystream that opening dir's data.dat without password
// needs, on a thread of its own, so that it is ready by the time the store is
// opened. Does nothing for a small, missing or encrypted data.dat.
void PrepareOpening(const std::string& dir);

// Removes what an interrupted run can leave in dir besides the store: the
// rewrite target tmp.tvn (contacts in plain text) and the unfinished copies
// of data.dat from a save cut short and of data.tvn from a reopening cut
// short, and of the sync's state and settings and of the trash from a write
// cut short (regular files named data.dat, data.tvn, sync.state, sync.conf or
// trash.dat, a dot and six letters or digits), and the trash's plain copy
// trash.tvn. Quietly: a file that cannot be removed stays.
void RemoveLeftovers(const std::string& dir);

// The sealed-store state the main window owns, and the operations on it.
class StoreState {
public:
    // dir: the data directory. The handles are bound to their files.
    explicit StoreState(std::string dir);
    StoreState(const StoreState&) = delete;
    StoreState& operator=(const StoreState&) = delete;

    const std::string& dir() const { return m_dir; }
    std::string path(const char* name) const; // dir + "/" + name

    TextFile DataFile; // data.tvn
    TextFile TempFile; // tmp.tvn
    TextFile PwdFile;  // pwd.tvn
    int32_t CurrentKey = 0;
    int32_t StoredDigest = 0;
    bool NoPassword = false;
    bool Extracted = false;
    std::string LineBuf;

    // data.dat, as last opened or saved, is in the encrypted format; Header is its header.
    bool Encrypted = false;
    EncryptedHeader Header;

    void SetKey(int32_t value) { CurrentKey = value; }
    void SetNoPassword(bool flag) { NoPassword = flag; }

    // The key Saves encrypt with while a password is set: made at unlock or when a password
    // is set, kept in locked memory for the run, wiped when replaced or forgotten.
    void SetSealKey(std::unique_ptr<SealKey> key) { m_sealKey = std::move(key); }
    const SealKey* sealKey() const { return m_sealKey.get(); }
    // The key the next Save encrypts with; nullptr for a store without password.
    const SealKey* saveKey() const { return NoPassword ? nullptr : m_sealKey.get(); }
    void ForgetSealKey() { m_sealKey.reset(); }

    // ::ScrambleFile with CurrentKey.
    void ScrambleFile(const std::string& src, const std::string& dst);

    // Unscrambles data.dat into pwd.tvn with CurrentKey, then FinishUnseal.
    // PwdFile must be closed.
    void UnsealStore();
    // UnsealStore, except that when data.dat opens with CurrentKey the
    // working file is extracted straight from data.dat and no pwd.tvn is
    // written; PwdFile is then closed. Otherwise pwd.tvn is written and left
    // open as FinishUnseal leaves it. A data.dat in the encrypted format is
    // not unscrambled at all: its header is read into Header, Encrypted set,
    // NoPassword and Extracted cleared, and no file is written (EStoreDamaged
    // when the header is damaged).
    void OpenSealed();
    // Unlocks the encrypted data.dat with key: decrypts it into a new file
    // beside data.tvn that replaces data.tvn only once the whole store has
    // authenticated. Opened: Extracted set, NoPassword cleared, StoredDigest
    // set to CurrentKey. WrongKey: nothing is written. EStoreDamaged: nothing
    // is written either; data.dat is never touched.
    OpenResult OpenEncrypted(const SealKey& key);
    // Opens pwd.tvn and extracts the working file when CurrentKey opens it:
    // the text begins with "#1" and ends on the trailer the key implies
    // ("NOPWD" for DefaultKey, "PWD" and the key in decimal for any other).
    // Otherwise Extracted, StoredDigest and NoPassword keep their values,
    // PwdFile stays open for reading, and data.tvn is not touched, or removed
    // when a wrong key's "#1" had it extracted.
    void FinishUnseal();
    // Copies pwd.tvn to data.tvn without the trailer line (the last line, when
    // it is "NOPWD" or begins with "PWD"; such a line elsewhere is data) and
    // reads the trailer: "PWD" n sets StoredDigest = n (EConvertError when n
    // is no integer) and NoPassword false, "NOPWD" sets NoPassword. Sets
    // Extracted. PwdFile is left open at its end.
    void ExtractWorkingFile();
    // Without password: seals data.tvn plus the trailer "NOPWD" into
    // data.dat with CurrentKey (the default key), through SealFile. With a
    // password: encrypts data.tvn into data.dat with the seal key, through
    // SealFileEncrypted (std::logic_error when there is no key). Either way
    // data.tvn itself gets no trailer and a failed save leaves data.dat and
    // data.tvn as they were. A data.tvn that does not begin with "#1" raises
    // EInOutError 100 before data.dat is touched. DataFile is closed afterwards.
    void SealStore();
    // Extracts data.tvn again from data.dat as unsealed with CurrentKey and
    // reads the trailer, as unsealing into pwd.tvn and ExtractWorkingFile
    // would, but streaming: no pwd.tvn is written. data.tvn is left alone
    // when it already holds exactly what extraction would write (the case
    // right after SealStore); otherwise a new working file replaces it by a
    // rename. A store with a password and a seal key is decrypted instead,
    // data.tvn compared with and replaced the same way, and StoredDigest set
    // to CurrentKey; right after SealStore, when neither data.tvn nor data.dat
    // has changed since, there is nothing to decrypt. Afterwards DataFile and PwdFile are bound and
    // closed and no pwd.tvn exists.
    void ReopenStore();

private:
    // Reads the trailer from LineBuf.
    void readTrailer();
    // Whether LineBuf, the last line extracted, is the trailer CurrentKey
    // implies.
    bool trailerFitsKey() const;
    // Extracts the working file from pwd.tvn, reopened for reading in
    // PwdFile; returns where its text ends. Reads no trailer.
    uint64_t extractUnsealedCopy(bool keyMustFit = false);
    // Extracts the working file in place from the open `in`, unscrambled with
    // `unscramble` when given, and keeps the last line read in LineBuf.
    // Returns the input offset where the text ends; `in` stays open.
    // keyMustFit: the new working file replaces data.tvn only when the trailer fits
    // CurrentKey; otherwise data.tvn is left alone.
    uint64_t extractFrom(int in, const std::string& inPath, KeystreamCursor* unscramble,
                         bool keyMustFit = false);

    // ReopenStore of an encrypted data.dat.
    void reopenEncrypted();
    // Decrypts data.dat into a new file beside data.tvn, renamed over it when whole.
    OpenResult decryptIntoWorkingFile(const SealKey& key);

    std::string m_dir;
    std::unique_ptr<SealKey> m_sealKey;
    // What an encrypted save read and wrote (data.tvn, data.dat), as the file
    // system saw them just after it; empty when nothing is known.
    struct FileStamp {
        uint64_t dev = 0, ino = 0, size = 0;
        int64_t mtimeNs = 0, ctimeNs = 0;
        bool operator==(const FileStamp&) const = default;
    };
    static std::optional<FileStamp> stampOf(const std::string& path);
    std::optional<std::pair<FileStamp, FileStamp>> m_sealedFrom;
};
