// The text-file layer and the record reader on arbitrary working-file bytes,
// and the skims and the block copy against the plain loops they replace: any
// difference in the bytes written, the record left, the position or the error
// is a finding.

#include "fuzzdir.h"
#include "store/errors.h"
#include "store/record.h"
#include "support/plainloops.h"

#include <functional>

namespace {

struct Outcome {
    int64_t result = 0;
    std::string error;
    uint64_t position = 0;
    std::string fields;
    bool operator==(const Outcome&) const = default;
};

// Runs `step` on a fresh reader of the file and notes how it ended.
Outcome outcome(const std::string& path, const std::function<int64_t(TextFile&, TFriendRecord&)>& step) {
    TextFile f(path);
    f.reset();
    TFriendRecord r;
    r.Num = "before";
    Outcome o;
    try {
        o.result = step(f, r);
    } catch (const EInOutError& e) {
        o.error = "io " + std::to_string(e.code());
    } catch (const EConvertError& e) {
        o.error = std::string("convert ") + e.what();
    }
    o.position = f.position();
    o.fields = r.Num + '|' + r.Name + '|' + std::to_string(r.Sex);
    for (auto field : kFieldsAfterSex)
        o.fields += '|' + r.*field;
    return o;
}

void same(const Outcome& fast, const Outcome& plain) {
    if (!(fast == plain))
        __builtin_trap();
}

// The skims, the copy in its three numberings, and the record skipping of a
// search, each against its plain loop.
void compareWithPlainLoops(const std::string& path, const uint8_t* data, size_t size) {
    same(outcome(path, [](TextFile& f, TFriendRecord& r) { return ReadToEnd(f, r); }),
         outcome(path, [](TextFile& f, TFriendRecord& r) { return plainloops::ToEnd(f, r); }));

    // A name from the input itself, so it is found now and then.
    const std::string name(reinterpret_cast<const char*>(data), size < 3 ? size : 3);
    same(outcome(path, [&](TextFile& f, TFriendRecord& r) { return FindName(f, name, r); }),
         outcome(path,
                 [&](TextFile& f, TFriendRecord& r) { return plainloops::FindName(f, name, r); }));

    const std::string out = path + ".out";
    for (const CopyNumbering mode :
         {CopyNumbering::AsRead, CopyNumbering::Renumber, CopyNumbering::OwnNumber}) {
        std::string written[2];
        Outcome ends[2];
        for (const bool fast : {true, false}) {
            TextFile o(out);
            o.rewrite();
            ends[fast] = outcome(path, [&](TextFile& f, TFriendRecord& r) {
                return fast ? CopyRecords(f, o, -1, mode, 7, r)
                            : plainloops::Copy(f, o, -1, mode, 7, r);
            });
            o.close();
            FILE* in = std::fopen(out.c_str(), "rb");
            char buf[4096];
            while (const size_t n = std::fread(buf, 1, sizeof buf, in))
                written[fast].append(buf, n);
            std::fclose(in);
        }
        same(ends[1], ends[0]);
        if (written[1] != written[0])
            __builtin_trap();
    }

    // Skipped records hold no line with the bytes, and the skim ends where
    // reading that many records ends.
    const std::string needle(reinterpret_cast<const char*>(data + size / 2),
                             size - size / 2 < 2 ? size - size / 2 : 2);
    TextFile f(path), g(path);
    f.reset();
    g.reset();
    const int32_t skipped = SkipRecordsWithout(f, needle);
    TFriendRecord r;
    try {
        for (int32_t i = 0; i < skipped; ++i) {
            ReadRecord(g, r);
            if (!needle.empty() && plainloops::Holds(r, needle))
                __builtin_trap();
        }
    } catch (const EInOutError&) {
        __builtin_trap(); // a skipped record cannot fail to read
    }
    if (f.position() != g.position())
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = FuzzDir() + "/data.tvn";
    WriteFuzzFile(path, data, size);
    TextFile f(path);
    TFriendRecord r;
    try {
        const int32_t count = CountRecords(f, r);
        // Every record position a command can come back to, then the probe after it.
        for (int32_t k = 0; k <= count && k < 16; ++k) {
            ResetAndRead(f, r, k);
            const uint64_t at = f.position();
            ProbeAtEnd(f);
            f.seek(at);
            ReadRecord(f, r);
        }
    } catch (const EInOutError&) {
        // A sex line that is no integer: the one error ReadRecord raises.
    }
    try {
        // The raw readers, byte and integer, to the end.
        f.reset();
        for (int i = 0; i < 4096 && !f.eof(); ++i) {
            switch (i % 3) {
            case 0:
                f.readChar();
                break;
            case 1:
                f.readInt();
                break;
            default:
                f.readLn();
                break;
            }
        }
    } catch (const EInOutError&) {
    }
    compareWithPlainLoops(path, data, size);
    return 0;
}
