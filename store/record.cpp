#include "store/record.h"

#include "store/bits.h"
#include "store/errors.h"
#include "store/sysio.h"

#include <charconv>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// Whether a sex line's text is what writeInt prints for its value: digits,
// no leading zero, short enough not to overflow.
bool canonicalSex(std::string_view text) {
    if (text.empty() || text.size() > 9 || (text.size() > 1 && text.front() == '0'))
        return false;
    for (const char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// Length of the record at the start of `bytes` when copying its bytes gives
// what ReadRecord and the writes would: 21 lines each ending in CR LF with no
// other CR and no Ctrl-Z, and a canonical sex line. 0 otherwise, and when the
// record runs past `bytes`; `numberEnd` gets the length of the number line.
size_t verbatimRecord(std::string_view bytes, size_t& numberEnd) {
    const char* const base = bytes.data();
    const size_t size = bytes.size();
    size_t lineEnd[3] = {}; // offsets of the first three LFs
#if defined(__SSE2__)
    // Sixteen bytes at a time: no Ctrl-Z, and the LFs exactly the bytes after
    // the CRs (carry: the chunk before ended in a CR).
    const __m128i lfs = _mm_set1_epi8('\n');
    const __m128i crs = _mm_set1_epi8('\r');
    const __m128i subs = _mm_set1_epi8(kCtrlZ);
    unsigned carry = 0;
    int lines = 0, found = 0;
    for (size_t at = 0; at < size; at += 16) {
        __m128i v;
        unsigned valid = 0xFFFF;
        if (size - at >= 16) {
            v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + at));
        } else {
            alignas(16) char tail[16] = {};
            std::memcpy(tail, base + at, size - at);
            v = _mm_load_si128(reinterpret_cast<const __m128i*>(tail));
            valid = (1u << (size - at)) - 1;
        }
        unsigned lf = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, lfs))) & valid;
        unsigned cr = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, crs))) & valid;
        unsigned sub = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, subs))) & valid;
        const int count = bits::popcount16(lf);
        const bool last = lines + count >= kRecordLines;
        if (last) {
            // Only the bytes up to the record's last LF.
            const unsigned keep = (2u << bits::nthBit(lf, kRecordLines - lines)) - 1;
            lf &= keep;
            cr &= keep;
            sub &= keep;
        }
        if (sub != 0 || lf != (((cr << 1) | carry) & 0xFFFF))
            return 0;
        for (unsigned m = lf; m != 0 && found < 3; m &= m - 1)
            lineEnd[found++] = at + static_cast<size_t>(__builtin_ctz(m));
        if (last) {
            const size_t sexStart = lineEnd[1] + 1;
            if (!canonicalSex(bytes.substr(sexStart, lineEnd[2] - 1 - sexStart)))
                return 0;
            numberEnd = lineEnd[0] + 1;
            return at + static_cast<size_t>(31 - __builtin_clz(lf)) + 1;
        }
        lines += count;
        carry = cr >> 15;
    }
    return 0;
#else
    size_t p = 0;
    for (int lines = 0; lines < kRecordLines; ++lines) {
        const size_t lf = bytes.find('\n', p);
        if (lf == std::string_view::npos || lf == p || base[lf - 1] != '\r')
            return 0;
        for (size_t q = p; q < lf - 1; ++q)
            if (base[q] == '\r' || base[q] == kCtrlZ)
                return 0;
        if (lines < 3)
            lineEnd[lines] = lf;
        p = lf + 1;
    }
    const size_t sexStart = lineEnd[1] + 1;
    if (!canonicalSex(bytes.substr(sexStart, lineEnd[2] - 1 - sexStart)))
        return 0;
    numberEnd = lineEnd[0] + 1;
    return p;
#endif
}

// "#" n CR LF.
std::string_view numberLine(int32_t n, char (&buf)[16]) {
    buf[0] = '#';
    char* const end = std::to_chars(buf + 1, buf + 14, n).ptr;
    end[0] = '\r';
    end[1] = '\n';
    return std::string_view(buf, static_cast<size_t>(end + 2 - buf));
}

} // namespace

int32_t CopyRecords(TextFile& in, TextFile& out, int32_t count, CopyNumbering mode,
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
    int32_t number = numberBefore;
    // Wraps as the callers' own ++n does, without overflow.
    const auto next = [](int32_t n) {
        return static_cast<int32_t>(static_cast<uint32_t>(n) + 1u);
    };
    int32_t i = 0;
    while (count < 0 ? !in.eof() : i < count) {
        // As many records as the buffer holds whole and canonical, written
        // in runs of untouched bytes between rewritten number lines.
        const std::string_view bytes = in.buffered();
        const uint64_t bytesStart = in.position();
        size_t done = 0, runStart = 0;
        char buf[16];
        while (count < 0 || i < count) {
            size_t numberEnd = 0;
            const size_t len = verbatimRecord(bytes.substr(done), numberEnd);
            if (len == 0)
                break;
            std::string_view line = bytes.substr(done, numberEnd);
            int32_t n = number;
            if (mode == CopyNumbering::Renumber) {
                n = next(number);
            } else if (mode == CopyNumbering::OwnNumber) {
                std::string_view text = line.substr(0, line.size() - 2);
                if (!text.empty() && text.front() == '#')
                    text.remove_prefix(1);
                try {
                    n = StrToInt(text);
                } catch (const EConvertError&) {
                    break; // the plain read raises it
                }
            }
            if (mode != CopyNumbering::AsRead) {
                const std::string_view wanted = numberLine(n, buf);
                if (wanted != line) {
                    out.write(bytes.substr(runStart, done - runStart));
                    out.write(wanted);
                    runStart = done + numberEnd;
                }
            }
            number = n;
            pendingStart = bytesStart + done;
            pending = true;
            done += len;
            ++i;
        }
        out.write(bytes.substr(runStart, done - runStart));
        in.consume(done);
        if (done != 0)
            continue;
        // A record that is not canonical, or runs past the buffer.
        settle();
        ReadRecord(in, r);
        if (mode == CopyNumbering::AsRead) {
            out.writeLine(r.Num);
        } else {
            if (mode == CopyNumbering::Renumber) {
                number = next(number);
            } else {
                std::string_view text = r.Num;
                if (!text.empty() && text.front() == '#')
                    text.remove_prefix(1);
                number = StrToInt(text);
            }
            WriteNumberLine(out, number);
        }
        WriteRecordBody(out, r);
        ++i;
    }
    settle();
    return number;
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

int32_t SkipRecordsWithout(TextFile& f, std::string_view needle) {
    int32_t skipped = 0;
    for (;;) {
        const std::string_view bytes = f.buffered();
        // The first occurrence in the buffer: every record before it is skipped.
        const size_t hit = bytes.find(needle);
        size_t done = 0, numberEnd = 0;
        while (const size_t len = verbatimRecord(bytes.substr(done), numberEnd)) {
            if (hit != std::string_view::npos && hit < done + len)
                break;
            done += len;
            ++skipped;
        }
        f.consume(done);
        if (done == 0)
            return skipped;
    }
}

bool ProbeAtEnd(TextFile& f) {
    std::string scratch;
    f.readLn(scratch);
    return f.eof();
}

bool PeekAtEnd(TextFile& f) {
    const uint64_t here = f.position();
    const bool atEnd = ProbeAtEnd(f);
    f.seek(here);
    return atEnd;
}

void SwapTempFile(TextFile& temp, TextFile& data) {
    temp.close();
    data.close();
    const std::string dataPath = data.path();
    sysio::swapOver(temp.path(), dataPath);
    data.assign(dataPath);
    data.reset();
}

int32_t ForEachRecord(const std::string& path,
                      const std::function<void(int32_t, TFriendRecord&)>& each) {
    TextFile f(path);
    f.reset();
    TFriendRecord r;
    int32_t n = 0;
    while (!f.eof()) {
        ReadRecord(f, r);
        each(n++, r);
    }
    f.close();
    return n;
}
