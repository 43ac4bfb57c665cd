// Unsealing and extraction on arbitrary sealed bytes. The first byte chooses
// how the rest becomes data.dat: as it is, or scrambled with the default key
// first, so the fuzzer also works on the plain text the extraction reads.

#include "fuzzdir.h"
#include "store/errors.h"
#include "store/sealedstore.h"

#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const uint8_t mode = data[0];
    std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    if (mode & 1) {
        const std::vector<uint8_t> ks = Keystream(DefaultKey(), bytes.size());
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = char(uint8_t(bytes[i]) ^ ks[i]);
    }
    const std::string& dir = FuzzDir();
    WriteFuzzFile(dir + "/data.dat", reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    StoreState s(dir);
    s.SetKey(DefaultKey());
    // Start-up's direct opening must end as unsealing through pwd.tvn does.
    if (mode & 4) {
        std::remove((dir + "/pwd.tvn").c_str());
        std::remove((dir + "/data.tvn").c_str());
        std::string opened[2];
        for (const bool direct : {true, false}) {
            StoreState t(dir);
            t.SetKey(DefaultKey());
            std::string& o = opened[direct];
            try {
                direct ? t.OpenSealed() : t.UnsealStore();
            } catch (const EInOutError& e) {
                o = "io " + std::to_string(e.code());
            } catch (const EConvertError& e) {
                o = std::string("convert ") + e.what();
            }
            o += "|" + t.LineBuf + "|" + std::to_string(t.Extracted) + std::to_string(t.NoPassword) +
                 "|" + std::to_string(t.StoredDigest);
            if (t.Extracted) {
                FILE* in = std::fopen((dir + "/data.tvn").c_str(), "rb");
                char buf[4096];
                while (const size_t n = in ? std::fread(buf, 1, sizeof buf, in) : 0)
                    o.append(buf, n);
                if (in)
                    std::fclose(in);
            }
            if (t.PwdFile.isOpen())
                t.PwdFile.close();
            std::remove((dir + "/pwd.tvn").c_str());
            std::remove((dir + "/data.tvn").c_str());
        }
        if (opened[0] != opened[1])
            __builtin_trap();
        return 0;
    }
    try {
        s.UnsealStore();
        if (mode & 2) {
            if (s.PwdFile.isOpen())
                s.PwdFile.close();
            s.ReopenStore();
        }
    } catch (const EInOutError&) {
    } catch (const EConvertError&) {
        // A "PWD" trailer whose digest is no integer.
    }
    return 0;
}
