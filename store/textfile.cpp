#include "store/textfile.h"

#include "store/bits.h"
#include "store/errors.h"
#include "store/sysio.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <unistd.h>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr size_t kBufSize = 256 * 1024;
// Room after the data for the sentinel and for 16-byte loads past it.
constexpr size_t kPad = 64;
constexpr char kCtrlZ = 0x1A;
constexpr size_t kMaxIntRun = 32;

// Scans from p to the first byte that is LF, Ctrl-Z or (when withCr) CR.
// The input buffer always holds an LF sentinel right after its data, so the
// scan needs no bound.
template <bool withCr> const char* scanStop(const char* p) {
#if defined(__SSE2__)
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i sub = _mm_set1_epi8(kCtrlZ);
    for (;; p += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, sub));
        if constexpr (withCr)
            hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, cr));
        if (const int mask = _mm_movemask_epi8(hit))
            return p + __builtin_ctz(static_cast<unsigned>(mask));
    }
#else
    while (*p != '\n' && *p != kCtrlZ && (!withCr || *p != '\r'))
        ++p;
    return p;
#endif
}

} // namespace

TextFile::TextFile() = default;

TextFile::TextFile(std::string path) : m_path(std::move(path)) {}

TextFile::~TextFile() {
    if (isOpen()) {
        try {
            close();
        } catch (...) {
        }
    }
}

TextFile::TextFile(TextFile&& other) noexcept
    : m_path(std::move(other.m_path)), m_mode(std::exchange(other.m_mode, Mode::Closed)),
      m_fd(std::exchange(other.m_fd, -1)), m_buf(std::move(other.m_buf)),
      m_pos(std::exchange(other.m_pos, 0)), m_end(std::exchange(other.m_end, 0)),
      m_bufStart(std::exchange(other.m_bufStart, 0)) {}

TextFile& TextFile::operator=(TextFile&& other) noexcept {
    if (this != &other) {
        if (isOpen()) {
            try {
                close();
            } catch (...) {
            }
        }
        m_path = std::move(other.m_path);
        m_mode = std::exchange(other.m_mode, Mode::Closed);
        m_fd = std::exchange(other.m_fd, -1);
        m_buf = std::move(other.m_buf);
        m_pos = std::exchange(other.m_pos, 0);
        m_end = std::exchange(other.m_end, 0);
        m_bufStart = std::exchange(other.m_bufStart, 0);
    }
    return *this;
}

void TextFile::assign(const std::string& path) {
    if (isOpen())
        close();
    m_path = path;
}

void TextFile::open(Mode mode, int fd) {
    m_fd = fd;
    m_mode = mode;
    m_pos = 0;
    m_end = 0;
    m_bufStart = 0;
    if (mode == Mode::Input)
        placeSentinel(0);
}

void TextFile::reset() {
    if (isOpen())
        close();
    // The buffer is kept from open to open: navigation resets the working
    // file on every step.
    if (!m_buf)
        m_buf = std::make_unique_for_overwrite<char[]>(kBufSize + kPad);
    open(Mode::Input, sysio::openReadOwn(m_path));
}

void TextFile::rewrite() {
    if (isOpen())
        close();
    if (!m_buf)
        m_buf = std::make_unique_for_overwrite<char[]>(kBufSize + kPad);
    open(Mode::Output, sysio::openWrite(m_path));
}

void TextFile::append() {
    if (isOpen())
        close();
    if (!m_buf)
        m_buf = std::make_unique_for_overwrite<char[]>(kBufSize + kPad);
    open(Mode::Output, sysio::openAppend(m_path));
}

void TextFile::releaseFd() noexcept {
    sysio::closeQuietly(m_fd);
    m_fd = -1;
    m_mode = Mode::Closed;
    m_pos = 0;
    m_end = 0;
}

void TextFile::close() {
    if (m_mode == Mode::Closed)
        throw EInOutError(IoCode::FileNotOpen, m_path);
    if (m_mode == Mode::Input) {
        releaseFd();
        return;
    }
    try {
        flushBuffer();
    } catch (...) {
        releaseFd();
        throw;
    }
    const int fd = std::exchange(m_fd, -1);
    m_mode = Mode::Closed;
    m_end = 0;
    // Some file systems report a failed delayed write only here.
    sysio::closeFd(fd, m_path);
}

void TextFile::requireInput() {
    if (m_mode == Mode::Input)
        return;
    throw EInOutError(m_mode == Mode::Closed ? IoCode::FileNotOpen : IoCode::NotOpenForInput,
                      m_path);
}

void TextFile::requireOutput() {
    if (m_mode == Mode::Output)
        return;
    throw EInOutError(m_mode == Mode::Closed ? IoCode::FileNotOpen : IoCode::NotOpenForOutput,
                      m_path);
}

void TextFile::placeSentinel(size_t at) {
    // The scans stop at this LF without a bound; their 16-byte loads past it
    // read defined bytes. The rest of the buffer is never zero-filled.
    m_buf[at] = '\n';
    std::memset(m_buf.get() + at + 1, 0, kPad - 1);
}

bool TextFile::fill() {
    if (m_pos < m_end)
        return true;
    const size_t got = sysio::readSome(m_fd, m_buf.get(), kBufSize, m_path);
    m_bufStart += m_end;
    m_pos = 0;
    m_end = got;
    placeSentinel(got);
    return got > 0;
}

bool TextFile::eof() {
    requireInput();
    if (m_pos == m_end && !fill())
        return true;
    return m_buf[m_pos] == kCtrlZ;
}

void TextFile::readLine(std::string& out) {
    requireInput();
    out.clear();
    for (;;) {
        if (m_pos == m_end && !fill())
            return;
        const char* start = m_buf.get() + m_pos;
        const char* stop = scanStop<true>(start);
        out.append(start, static_cast<size_t>(stop - start));
        m_pos = static_cast<size_t>(stop - m_buf.get());
        if (m_pos == m_end)
            continue; // the sentinel: the line goes on in the next block
        if (*stop != '\r')
            return; // LF or Ctrl-Z, left for skipLine and eof
        ++m_pos;    // CRs are never part of the text
    }
}

std::string TextFile::readLine() {
    std::string line;
    readLine(line);
    return line;
}

void TextFile::skipLine() {
    requireInput();
    for (;;) {
        if (m_pos == m_end && !fill())
            return;
        const char* start = m_buf.get() + m_pos;
        const char* stop = scanStop<false>(start);
        m_pos = static_cast<size_t>(stop - m_buf.get());
        if (m_pos == m_end)
            continue;
        if (*stop == '\n')
            ++m_pos;
        return; // a Ctrl-Z stays: the file ends there
    }
}

void TextFile::readLn(std::string& out) {
    requireInput();
    // The common case: the whole line is in the buffer and ends in CR LF or LF.
    if (m_pos < m_end) {
        const char* start = m_buf.get() + m_pos;
        const char* stop = scanStop<true>(start);
        const size_t at = static_cast<size_t>(stop - m_buf.get());
        if (at < m_end) {
            const size_t lineEnd =
                *stop == '\n' ? 1 : (*stop == '\r' && at + 1 < m_end && stop[1] == '\n' ? 2 : 0);
            if (lineEnd != 0) {
                out.assign(start, static_cast<size_t>(stop - start));
                m_pos = at + lineEnd;
                return;
            }
        }
    }
    readLine(out);
    if (m_pos < m_end && m_buf[m_pos] == '\n')
        ++m_pos;
    else
        skipLine();
}

void TextFile::skipLines(int n) {
    requireInput();
    while (n > 0) {
        if (m_pos == m_end && !fill())
            return;
        const char* const base = m_buf.get();
        const char* p = base + m_pos;
        const char* const end = base + m_end;
#if defined(__SSE2__)
        // Counts line ends sixteen bytes at a time; the sentinel and the
        // padding make the loads past the data safe, and the masks ignore them.
        const __m128i lf = _mm_set1_epi8('\n');
        const __m128i sub = _mm_set1_epi8(kCtrlZ);
        for (; p < end; p += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            const size_t valid = static_cast<size_t>(end - p);
            const unsigned keep = valid >= 16 ? 0xFFFFu : (1u << valid) - 1;
            unsigned lfs = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, lf))) & keep;
            const unsigned subs =
                static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, sub))) & keep;
            if (subs != 0)
                lfs &= (subs & -subs) - 1; // only the line ends before the Ctrl-Z
            const int count = bits::popcount16(lfs);
            if (count >= n) {
                m_pos = static_cast<size_t>(p - base) + bits::nthBit(lfs, n) + 1;
                return;
            }
            n -= count;
            if (subs != 0) {
                m_pos = static_cast<size_t>(p - base) + __builtin_ctz(subs);
                return; // the file ends at the Ctrl-Z
            }
        }
        m_pos = m_end;
#else
        for (; p < end && n > 0; ++p) {
            if (*p == kCtrlZ) {
                m_pos = static_cast<size_t>(p - base);
                return;
            }
            if (*p == '\n')
                --n;
        }
        m_pos = static_cast<size_t>(p - base);
#endif
    }
}

uint64_t TextFile::position() {
    requireInput();
    return m_bufStart + m_pos;
}

void TextFile::seek(uint64_t offset) {
    requireInput();
    if (offset >= m_bufStart && offset <= m_bufStart + m_end) {
        m_pos = static_cast<size_t>(offset - m_bufStart);
        return;
    }
    if (::lseek(m_fd, static_cast<off_t>(offset), SEEK_SET) < 0)
        ThrowIoError(errno, IoOp::Read, m_path);
    m_bufStart = offset;
    m_pos = 0;
    m_end = 0;
    placeSentinel(0);
}

std::string_view TextFile::buffered() {
    requireInput();
    if (m_pos == m_end && !fill())
        return {};
    return std::string_view(m_buf.get() + m_pos, m_end - m_pos);
}

void TextFile::consume(size_t n) {
    requireInput();
    m_pos += n < m_end - m_pos ? n : m_end - m_pos;
}

std::string TextFile::readLn() {
    std::string line;
    readLn(line);
    return line;
}

char TextFile::readChar() {
    requireInput();
    if (m_pos == m_end && !fill())
        return kCtrlZ;
    return m_buf[m_pos++];
}

int32_t TextFile::readInt() {
    requireInput();
    for (;;) {
        if (m_pos == m_end && !fill())
            return 0;
        const auto c = static_cast<unsigned char>(m_buf[m_pos]);
        if (c == kCtrlZ)
            return 0;
        if (c > 32)
            break;
        ++m_pos;
    }
    char run[kMaxIntRun];
    size_t n = 0;
    while (n < kMaxIntRun) {
        if (m_pos == m_end && !fill())
            break;
        const char c = m_buf[m_pos];
        if (static_cast<unsigned char>(c) <= 32)
            break;
        run[n++] = c;
        ++m_pos;
    }
    const char* first = run;
    const char* last = run + n;
    if (first != last && *first == '+' && last - first > 1 && first[1] != '-')
        ++first;
    int32_t value = 0;
    const auto [ptr, ec] = std::from_chars(first, last, value, 10);
    if (ec != std::errc() || ptr != last)
        throw EInOutError(IoCode::InvalidNumericInput, m_path);
    return value;
}

void TextFile::flushBuffer() {
    if (m_end == 0)
        return;
    // Whatever happens, these bytes are handed over once; a failed write
    // must not be repeated by the close that follows.
    const size_t n = std::exchange(m_end, 0);
    sysio::writeAll(m_fd, m_buf.get(), n, m_path);
}

void TextFile::write(std::string_view bytes) {
    requireOutput();
    if (bytes.empty())
        return; // its data may be null, which memcpy must not see
    // Large pieces (runs of copied records) go straight to the file; copying
    // them through the buffer would cost more than the extra write call.
    if (bytes.size() > kBufSize - m_end || bytes.size() >= kBufSize / 8) {
        flushBuffer();
        if (bytes.size() >= kBufSize / 8) {
            sysio::writeAll(m_fd, bytes.data(), bytes.size(), m_path);
            return;
        }
    }
    std::memcpy(m_buf.get() + m_end, bytes.data(), bytes.size());
    m_end += bytes.size();
}

void TextFile::writeLine(std::string_view bytes) {
    write(bytes);
    writeLn();
}

void TextFile::writeInt(int32_t value) {
    char digits[16];
    const auto res = std::to_chars(digits, digits + sizeof digits, value);
    write(std::string_view(digits, static_cast<size_t>(res.ptr - digits)));
}

void TextFile::writeLn() {
    write("\r\n");
}
