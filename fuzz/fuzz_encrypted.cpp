// Opening a store in the encrypted format. The first byte chooses how the rest
// becomes data.dat:
//   bit 0 clear: the bytes as they are, opened as at start-up and, when they
//                pass for an encrypted store, unlocked with a key made for their
//                own header (cheap costs only);
//   bit 0 set:   the bytes after a 6-byte edit (where, how, what) are the plain
//                text of a store encrypted here, and the edit is applied to the
//                sealed file before it is opened with the right key. An edit that
//                changed the file must never open, and one that did not must
//                open to exactly that text.
// Either way a failed opening leaves no working file and no unfinished copy,
// and data.dat is never written.

#include "fuzzdir.h"
#include "store/encrypted.h"
#include "store/errors.h"
#include "store/sealedstore.h"

#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <memory>
#include <string>

namespace {

constexpr KdfParams kCheap{1, 8};

std::string readAll(const std::string& path) {
    std::string out;
    FILE* f = std::fopen(path.c_str(), "rb");
    char buf[65536];
    while (const size_t n = f ? std::fread(buf, 1, sizeof buf, f) : 0)
        out.append(buf, n);
    if (f)
        std::fclose(f);
    return out;
}

// Only data.dat (and, after a successful opening, data.tvn) may be there.
void checkFolder(const std::string& dir, bool opened) {
    DIR* d = ::opendir(dir.c_str());
    while (const dirent* e = d ? ::readdir(d) : nullptr) {
        const std::string name = e->d_name;
        if (name == "." || name == ".." || name == "data.dat" || (opened && name == "data.tvn"))
            continue;
        __builtin_trap();
    }
    if (d)
        ::closedir(d);
}

const SealKey& fixedKey() {
    static const std::unique_ptr<SealKey> key = SealKey::Derive("secret", Salt{7}, kCheap);
    return *key;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const std::string& dir = FuzzDir();
    const std::string sealed = dir + "/data.dat";
    std::remove((dir + "/data.tvn").c_str());
    std::remove((dir + "/plain.tvn").c_str());
    const uint8_t mode = data[0];

    std::string plain;
    std::string original;
    if (!(mode & 1)) {
        WriteFuzzFile(sealed, data + 1, size - 1);
    } else {
        if (size < 7)
            return 0;
        plain.assign(reinterpret_cast<const char*>(data + 7), size - 7);
        WriteFuzzFile(dir + "/plain.tvn", reinterpret_cast<const uint8_t*>(plain.data()),
                      plain.size());
        SealFileEncrypted(dir + "/plain.tvn", sealed, fixedKey());
        std::remove((dir + "/plain.tvn").c_str());
        original = readAll(sealed);
        std::string bytes = original;
        const size_t at =
            (size_t(data[1]) | size_t(data[2]) << 8 | size_t(data[3]) << 16) % (bytes.size() + 1);
        switch (data[4] % 5) {
        case 0: // flip bits
            if (at < bytes.size())
                bytes[at] = char(bytes[at] ^ data[5]);
            break;
        case 1: // cut
            bytes.resize(at);
            break;
        case 2: // append
            bytes.append(size_t(data[5] % 40), char(data[6]));
            break;
        case 3: // drop bytes
            bytes.erase(at, size_t(data[5]));
            break;
        default: // move a stretch to the end
            if (at < bytes.size()) {
                const std::string piece = bytes.substr(at, size_t(data[5]) * 64 + 1);
                bytes.erase(at, piece.size());
                bytes += piece;
            }
            break;
        }
        WriteFuzzFile(sealed, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    }
    const std::string onDisk = readAll(sealed);

    StoreState s(dir);
    s.SetKey(DefaultKey());
    bool opened = false;
    bool damaged = false;
    try {
        s.OpenSealed();
        if (s.Encrypted) {
            const SealKey* key = &fixedKey();
            std::unique_ptr<SealKey> own;
            if (!(mode & 1) && s.Header.params.opsLimit <= 2 && s.Header.params.memKiB <= 64) {
                own = SealKey::Derive("secret", s.Header.salt, s.Header.params);
                key = own.get();
            }
            opened = s.OpenEncrypted(*key) == OpenResult::Opened;
        }
    } catch (const EStoreDamaged&) {
        damaged = true;
    } catch (const EInOutError&) {
    } catch (const EConvertError&) {
        // A scrambled store's "PWD" trailer whose digest is no integer.
    }
    if (s.PwdFile.isOpen())
        s.PwdFile.close();
    std::remove((dir + "/pwd.tvn").c_str());
    if (readAll(sealed) != onDisk)
        __builtin_trap(); // data.dat is only ever read
    if (s.Encrypted || damaged)
        checkFolder(dir, opened);
    if (mode & 1) {
        // The store as saved always opens; any change to it never does.
        if (opened != (onDisk == original))
            __builtin_trap();
        if (opened && readAll(dir + "/data.tvn") != plain)
            __builtin_trap();
    }
    std::remove((dir + "/data.tvn").c_str());
    return 0;
}
