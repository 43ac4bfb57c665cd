#include "store/extract.h"

#include "store/errors.h"
#include "store/keystream.h"
#include "store/sysio.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr char kCtrlZ = 0x1A;
// Room for 16-byte loads past the data.
constexpr size_t kPad = 64;

class Output {
public:
    Output(int fd, const std::string& path, size_t capacity)
        : m_fd(fd), m_path(path), m_buf(std::make_unique_for_overwrite<char[]>(capacity)),
          m_capacity(capacity) {}

    void put(const char* p, size_t n) {
        if (n == 0)
            return;
        // Whole clean blocks go straight to the file: copying them through
        // the buffer costs more than the extra write call.
        if (n > m_capacity - m_used || n >= m_capacity / 4) {
            flush();
            if (n >= m_capacity / 4) {
                sysio::writeAll(m_fd, p, n, m_path);
                m_written += n;
                return;
            }
        }
        std::memcpy(m_buf.get() + m_used, p, n);
        m_used += n;
    }
    void flush() {
        if (m_used == 0)
            return;
        const size_t n = m_used;
        m_used = 0;
        sysio::writeAll(m_fd, m_buf.get(), n, m_path);
        m_written += n;
    }
    uint64_t pos() const { return m_written + m_used; }

private:
    int m_fd;
    const std::string& m_path;
    std::unique_ptr<char[]> m_buf;
    size_t m_capacity;
    size_t m_used = 0;
    uint64_t m_written = 0;
};

// Checks that p[0..n) has no Ctrl-Z, every CR is followed by an LF and every
// LF follows a CR. carry: whether the byte before p was a CR. Returns -1 when
// the check fails, otherwise whether the last byte is a CR.
int cleanCarry(const char* p, size_t n, unsigned carry) {
#if defined(__SSE2__)
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i sub = _mm_set1_epi8(kCtrlZ);
    for (size_t i = 0; i < n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const size_t valid = n - i < 16 ? n - i : 16;
        const unsigned keep = valid == 16 ? 0xFFFFu : (1u << valid) - 1;
        const unsigned crs = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, cr))) & keep;
        const unsigned lfs = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, lf))) & keep;
        const unsigned subs =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, sub))) & keep;
        if (subs != 0 || lfs != (((crs << 1) | carry) & keep))
            return -1;
        carry = (crs >> (valid - 1)) & 1;
    }
#else
    for (size_t i = 0; i < n; ++i) {
        const char c = p[i];
        if (c == kCtrlZ || (c == '\n') != (carry == 1))
            return -1;
        carry = c == '\r';
    }
#endif
    return static_cast<int>(carry);
}

// True when p[0..n) is in written form and does not end inside a CR LF.
bool isClean(const char* p, size_t n, bool crBefore) {
    return n == 0 || cleanCarry(p, n, crBefore ? 1 : 0) == 0;
}

} // namespace

ExtractedText ExtractText(int inFd, const std::string& inPath, KeystreamCursor* unscramble,
                          int outFd, const std::string& outPath, size_t blockSize) {
    auto block = std::make_unique_for_overwrite<char[]>(blockSize + kPad);
    Output out(outFd, outPath, blockSize);
    ExtractedText result;
    uint64_t inPos = 0;
    bool heldCr = false;    // a CR ended the previous block; written only before an LF
    uint64_t curStart = 0;  // output offset where the current line starts
    uint64_t prevStart = 0; // start of the line ended by the latest LF
    bool anyLf = false;
    bool openLine = false; // bytes, CRs included, after the latest LF: one more line
    bool ended = false;
    while (!ended) {
        const size_t n = sysio::readSome(inFd, block.get(), blockSize, inPath);
        if (n == 0) {
            result.end = inPos;
            break;
        }
        char* p = block.get();
        if (unscramble)
            unscramble->apply(reinterpret_cast<uint8_t*>(p), n);
        const bool trailingCr = p[n - 1] == '\r';
        const size_t body = trailingCr ? n - 1 : n;
        if (isClean(p, body, heldCr)) {
            if (heldCr && body > 0)
                out.put("\r", 1); // isClean saw the LF that follows it
            const uint64_t base = out.pos();
            out.put(p, body);
            if (const char* lastLf = static_cast<const char*>(::memrchr(p, '\n', body))) {
                const auto* before =
                    static_cast<const char*>(::memrchr(p, '\n', size_t(lastLf - p)));
                prevStart = before ? base + uint64_t(before - p) + 1 : curStart;
                curStart = base + uint64_t(lastLf - p) + 1;
                anyLf = true;
                openLine = lastLf + 1 < p + n;
            } else {
                openLine = true;
            }
            heldCr = trailingCr;
        } else {
            // CRs are dropped, each LF becomes CR LF, a Ctrl-Z ends the text.
            const char* q = p;
            const char* const e = p + n;
            while (q < e) {
                const char* s = q;
                while (s < e && *s != '\r' && *s != '\n' && *s != kCtrlZ)
                    ++s;
                out.put(q, size_t(s - q));
                if (s > q)
                    openLine = true;
                if (s == e)
                    break;
                if (*s == kCtrlZ) {
                    result.end = inPos + uint64_t(s - p);
                    ended = true;
                    break;
                }
                if (*s == '\n') {
                    out.put("\r\n", 2);
                    prevStart = curStart;
                    curStart = out.pos();
                    anyLf = true;
                    openLine = false;
                } else {
                    openLine = true; // a CR: dropped, but it makes a line
                }
                q = s + 1;
            }
            heldCr = false;
        }
        inPos += n;
    }

    // The last line: the one still open, which gets its line break now, or
    // the one the last line break ended. The first line is always written.
    uint64_t lastStart, lastEnd;
    if (!anyLf || openLine) {
        lastStart = curStart;
        lastEnd = out.pos();
        out.put("\r\n", 2);
    } else {
        lastStart = prevStart;
        lastEnd = out.pos() - 2;
    }
    out.flush();
    result.lastLine.resize(size_t(lastEnd - lastStart));
    size_t got = 0;
    while (got < result.lastLine.size()) {
        const ssize_t r = ::pread(outFd, result.lastLine.data() + got, result.lastLine.size() - got,
                                  off_t(lastStart + got));
        if (r <= 0) {
            if (r < 0 && errno == EINTR)
                continue;
            ThrowIoError(r < 0 ? errno : EIO, IoOp::Read, outPath);
        }
        got += size_t(r);
    }
    const std::string& last = result.lastLine;
    if (lastStart > 0 && (last == "NOPWD" || last.starts_with("PWD"))) {
        if (::ftruncate(outFd, off_t(lastStart)) != 0)
            ThrowIoError(errno, IoOp::Write, outPath);
    }
    return result;
}

std::optional<ExtractedText> MatchWorkingFile(int inFd, const std::string& inPath,
                                              KeystreamCursor& unscramble,
                                              const std::string& workingPath) {
    constexpr size_t kBlock = 256 * 1024;
    constexpr size_t kMaxTrailer = 4096;
    int work;
    try {
        work = sysio::openReadOwn(workingPath);
    } catch (const EInOutError&) {
        return std::nullopt;
    }
    std::optional<ExtractedText> result;
    try {
        auto in = std::make_unique_for_overwrite<char[]>(kBlock + kPad);
        auto have = std::make_unique_for_overwrite<char[]>(kBlock);
        std::string rest; // what follows the working file's bytes
        uint64_t total = 0;
        unsigned carry = 0;
        char lastTwo[2] = {0, 0};
        bool same = true;
        while (same) {
            const size_t n = sysio::readFull(inFd, in.get(), kBlock, inPath);
            if (n == 0)
                break;
            unscramble.apply(reinterpret_cast<uint8_t*>(in.get()), n);
            total += n;
            const size_t m = sysio::readFull(work, have.get(), n, workingPath);
            const int c = cleanCarry(in.get(), m, carry);
            if (std::memcmp(in.get(), have.get(), m) != 0 || c < 0) {
                same = false;
                break;
            }
            carry = static_cast<unsigned>(c);
            if (m >= 2) {
                lastTwo[0] = in[m - 2];
                lastTwo[1] = in[m - 1];
            } else if (m == 1) {
                lastTwo[0] = lastTwo[1];
                lastTwo[1] = in[0];
            }
            if (m < n) {
                rest.append(in.get() + m, n - m);
                same = rest.size() <= kMaxTrailer;
            }
        }
        // The working file must have ended exactly where the unsealed text
        // goes on with one trailer line.
        char extra;
        const bool workingEnded = same && sysio::readFull(work, &extra, 1, workingPath) == 0;
        if (workingEnded && total > rest.size() && lastTwo[0] == '\r' && lastTwo[1] == '\n' &&
            rest.size() >= 2 && rest.ends_with("\r\n")) {
            std::string line = rest.substr(0, rest.size() - 2);
            const bool plain =
                line.find_first_of(std::string_view("\r\n\x1A", 3)) == std::string::npos;
            if (plain && (line == "NOPWD" || line.starts_with("PWD")))
                result = ExtractedText{std::move(line), total};
        }
    } catch (...) {
        sysio::closeQuietly(work);
        throw;
    }
    sysio::closeQuietly(work);
    return result;
}
