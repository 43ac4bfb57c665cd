#include "store/record.h"

#include "store/errors.h"
#include "store/sysio.h"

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

// Consumes exactly the bytes ReadRecord would, keeping none of the text.
void skipRecord(TextFile& f) {
    f.skipLines(2);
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

    // Skips one record; returns its start.
    uint64_t skip(TFriendRecord& r) {
        const uint64_t start = m_f.position();
        try {
            skipRecord(m_f);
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

} // namespace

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
