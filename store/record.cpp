#include "store/record.h"

#include "store/errors.h"
#include "store/sysio.h"

#include <cstring>

void ReadRecord(TextFile& f, TFriendRecord& r) {
    f.readLn(r.Num);
    f.readLn(r.Name);
    r.Sex = f.readInt();
    f.skipLine();
    for (auto field : kFieldsAfterSex)
        f.readLn(r.*field);
}

void WriteRecordBody(TextFile& f, const TFriendRecord& r) {
    f.writeLine(r.Name);
    f.writeInt(r.Sex);
    f.writeLn();
    for (auto field : kFieldsAfterSex)
        f.writeLine(r.*field);
}

void WriteNumberLine(TextFile& f, int32_t n) {
    f.write("#");
    f.writeInt(n);
    f.writeLn();
}

namespace {

constexpr char kCtrlZ = 0x1A;

// Consumes exactly the bytes ReadRecord would, keeping none of the text but
// the name when `name` is given.
void skipRecord(TextFile& f, std::string* name) {
    if (name) {
        f.skipLines(1);
        f.readLn(*name);
    } else {
        f.skipLines(2);
    }
    f.readInt();
    f.skipLines(kRecordLines - 2);
}

// Walks over records without copying their fields: every ReadRecord fills
// all 21 fields, so only the last record read matters for r. The caller
// reads that one in full. When a record cannot be read (a bad sex line),
// the previous record and the failing one are read again in full, so r and
// the position end exactly as plain ReadRecord calls would leave them.
class Skimmer {
public:
    explicit Skimmer(TextFile& f) : m_f(f) {}

    // Skips one record, keeping its name in *name when given; returns its start.
    uint64_t skip(TFriendRecord& r, std::string* name = nullptr) {
        const uint64_t start = m_f.position();
        try {
            skipRecord(m_f, name);
        } catch (const EInOutError&) {
            replay(start, r);
            throw;
        }
        m_previous = start;
        m_hasPrevious = true;
        return start;
    }

    // Reads one record in full.
    void read(TFriendRecord& r) {
        const uint64_t start = m_f.position();
        try {
            ReadRecord(m_f, r);
        } catch (const EInOutError&) {
            replay(start, r);
            throw;
        }
    }

private:
    // Leaves r as plain reads would have when the record at `start` failed.
    void replay(uint64_t start, TFriendRecord& r) {
        try {
            if (m_hasPrevious) {
                m_f.seek(m_previous);
                ReadRecord(m_f, r);
            }
            m_f.seek(start);
            ReadRecord(m_f, r); // fails again, at the same byte
        } catch (const EInOutError&) {
        }
    }

    TextFile& m_f;
    uint64_t m_previous = 0;
    bool m_hasPrevious = false;
};

// Length of the record at the start of `bytes` when copying its bytes gives
// what ReadRecord and the writes would: 21 lines each ending in CR LF with no
// other CR and no Ctrl-Z, and a sex line writeInt prints back the same
// (digits, no leading zero). 0 otherwise, and when the record runs past the
// buffered bytes; `firstLineEnd` gets the length of the number line.
size_t verbatimRecord(std::string_view bytes, size_t& firstLineEnd) {
    if (bytes.empty())
        return 0; // nothing buffered: and memchr must not see a null pointer
    const char* const base = bytes.data();
    const char* const end = base + bytes.size();
    const char* p = base;
    for (int line = 0; line < kRecordLines; ++line) {
        const auto* lf =
            static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
        if (lf == nullptr || lf == p || lf[-1] != '\r')
            return 0;
        const char* const textEnd = lf - 1;
        for (const char* q = p; q < textEnd; ++q)
            if (*q == '\r' || *q == kCtrlZ)
                return 0;
        if (line == 2) {
            const size_t len = static_cast<size_t>(textEnd - p);
            if (len == 0 || len > 9 || (len > 1 && *p == '0'))
                return 0;
            for (const char* q = p; q < textEnd; ++q)
                if (*q < '0' || *q > '9')
                    return 0;
        }
        if (line == 0)
            firstLineEnd = static_cast<size_t>(lf + 1 - base);
        p = lf + 1;
    }
    return static_cast<size_t>(p - base);
}

} // namespace

void CopyRecords(TextFile& in, TextFile& out, int32_t count, CopyNumbering mode,
                 int32_t numberBefore, TFriendRecord& r) {
    // r must end as the loop leaves it: the last record copied verbatim is
    // read into r only when a plain read follows (it may fail part way and
    // keep fields of the record before) or when the copy ends.
    bool pending = false;
    uint64_t pendingStart = 0;
    const auto settle = [&] {
        if (!pending)
            return;
        const uint64_t here = in.position();
        in.seek(pendingStart);
        ReadRecord(in, r);
        in.seek(here);
        pending = false;
    };
    for (int32_t i = 0; count < 0 ? !in.eof() : i < count; ++i) {
        // Wraps as the callers' own ++n does, without overflow.
        const auto number = static_cast<int32_t>(static_cast<uint32_t>(numberBefore) +
                                                 static_cast<uint32_t>(i) + 1u);
        const std::string_view bytes = in.buffered();
        size_t numberEnd = 0;
        if (const size_t len = verbatimRecord(bytes, numberEnd); len != 0) {
            pendingStart = in.position();
            pending = true;
            if (mode == CopyNumbering::AsRead) {
                out.write(bytes.substr(0, len));
            } else {
                WriteNumberLine(out, number);
                out.write(bytes.substr(numberEnd, len - numberEnd));
            }
            in.consume(len);
        } else {
            settle();
            ReadRecord(in, r);
            if (mode == CopyNumbering::AsRead)
                out.writeLine(r.Num);
            else
                WriteNumberLine(out, number);
            WriteRecordBody(out, r);
        }
    }
    settle();
}

void ResetAndRead(TextFile& f, TFriendRecord& r, int32_t k) {
    f.reset();
    if (k <= 0)
        return;
    Skimmer skimmer(f);
    for (int32_t i = 1; i < k; ++i)
        skimmer.skip(r);
    skimmer.read(r);
}

int32_t CountRecords(TextFile& f, TFriendRecord& r) {
    f.reset();
    Skimmer skimmer(f);
    int32_t n = 0;
    uint64_t last = 0;
    do {
        last = skimmer.skip(r);
        ++n;
    } while (!f.eof());
    // Read the last record again, in full: it ends where the skim ended.
    f.seek(last);
    skimmer.read(r);
    return n;
}

namespace {

// The loop `while (!f.eof()) { ReadRecord(f, r); ... }` from f's position,
// stopping after a record named *name when one is given. Returns the number
// of records read; *found tells whether the loop stopped at the name.
int32_t scanRecords(TextFile& f, const std::string_view* name, TFriendRecord& r, bool* found) {
    Skimmer skimmer(f);
    std::string scratch;
    int32_t n = 0;
    uint64_t last = 0;
    *found = false;
    while (!f.eof()) {
        last = skimmer.skip(r, name ? &scratch : nullptr);
        ++n;
        if (name && scratch == *name) {
            *found = true;
            break;
        }
    }
    if (n > 0) {
        // r must hold the last record read, in full; it ends where the skim did.
        f.seek(last);
        skimmer.read(r);
    }
    return n;
}

} // namespace

int32_t ReadToEnd(TextFile& f, TFriendRecord& r) {
    bool found = false;
    return scanRecords(f, nullptr, r, &found);
}

bool FindName(TextFile& f, std::string_view name, TFriendRecord& r) {
    bool found = false;
    scanRecords(f, &name, r, &found);
    return found;
}

bool ProbeAtEnd(TextFile& f) {
    std::string scratch;
    f.readLn(scratch);
    return f.eof();
}

void SwapTempFile(TextFile& temp, TextFile& data) {
    temp.close();
    data.close();
    const std::string dataPath = data.path();
    sysio::renameOver(temp.path(), dataPath);
    data.assign(dataPath);
    data.reset();
}
