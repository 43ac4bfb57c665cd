#include "store/keystream.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr size_t kBlock = 256 * 1024;
// Enough for a store far beyond any real contact book; longer files go on
// generating past it without caching.
constexpr size_t kCacheLimit = 64 * 1024 * 1024;

// Next keystream byte from the last six (w5 newest):
//   s = w0 + w1 + w2, d = |w4 - w5| mod 255, t = w3 - d, k = low byte of s xor t.
// Only low bytes matter for s and t, so the words carry garbage above bit 7
// and are never masked. With a = w4, b = w5, t = c - a + b when b <= a and
// c + a - b otherwise; d is 255 (and becomes 0) only for {a, b} = {0, 255}.
// The compare-and-select keeps the chain from b to the result at three
// instructions; the rare fix-up is a well-predicted branch.
inline uint32_t nextByte(uint32_t w0, uint32_t w1, uint32_t w2, uint32_t c, uint32_t a,
                         uint32_t b) {
    const uint32_t s = w0 + w1 + w2;
    uint32_t t = c - a + b;
    const uint32_t other = c + a - b;
#if defined(__x86_64__) || defined(__i386__)
    // GCC turns the plain ternary into a branch, which mispredicts half the time.
    asm("cmpb %b[a], %b[b]\n\tcmova %[other], %[t]"
        : [t] "+r"(t)
        : [a] "q"(a), [b] "q"(b), [other] "r"(other)
        : "cc");
#else
    if (static_cast<uint8_t>(b) > static_cast<uint8_t>(a))
        t = other;
#endif
    if (__builtin_expect(static_cast<uint8_t>(a ^ b) == 0xFF && static_cast<uint8_t>(a + 1) <= 1,
                         0))
        t = c;
    return s ^ t;
}

struct CacheEntry {
    std::array<uint8_t, 6> seed{};
    std::vector<std::unique_ptr<uint8_t[]>> blocks;
    std::unique_ptr<KeystreamGenerator> generator; // stands at the end of blocks
};

// One key at a time: a session uses one key until the password changes.
thread_local CacheEntry t_cache;

CacheEntry& cacheFor(const std::array<uint8_t, 6>& seed) {
    if (!t_cache.generator || t_cache.seed != seed) {
        t_cache.blocks.clear();
        t_cache.seed = seed;
        t_cache.generator = std::make_unique<KeystreamGenerator>(seed);
    }
    return t_cache;
}

} // namespace

std::array<uint8_t, 6> KeystreamGenerator::seed(int32_t key) {
    std::array<uint8_t, 6> digits{};
    for (auto& d : digits) {
        // Truncating division, as the stored keys were made; keys are
        // positive anyway.
        d = static_cast<uint8_t>(key % 10);
        key /= 10;
    }
    return digits;
}

KeystreamGenerator::KeystreamGenerator(int32_t key) : KeystreamGenerator(seed(key)) {}

KeystreamGenerator::KeystreamGenerator(const std::array<uint8_t, 6>& digits) {
    std::copy(digits.begin(), digits.end(), m_w);
}

void KeystreamGenerator::generate(uint8_t* out, size_t n) {
    uint32_t a = m_w[0], b = m_w[1], c = m_w[2], d = m_w[3], e = m_w[4], f = m_w[5];
    size_t i = 0;
    // Unrolled by the window's width so the window never moves in memory.
    for (; i + 6 <= n; i += 6) {
        const uint32_t g = nextByte(a, b, c, d, e, f);
        const uint32_t h = nextByte(b, c, d, e, f, g);
        const uint32_t j = nextByte(c, d, e, f, g, h);
        const uint32_t k = nextByte(d, e, f, g, h, j);
        const uint32_t l = nextByte(e, f, g, h, j, k);
        const uint32_t m = nextByte(f, g, h, j, k, l);
        out[i] = static_cast<uint8_t>(g);
        out[i + 1] = static_cast<uint8_t>(h);
        out[i + 2] = static_cast<uint8_t>(j);
        out[i + 3] = static_cast<uint8_t>(k);
        out[i + 4] = static_cast<uint8_t>(l);
        out[i + 5] = static_cast<uint8_t>(m);
        a = g, b = h, c = j, d = k, e = l, f = m;
    }
    for (; i < n; ++i) {
        const uint32_t g = nextByte(a, b, c, d, e, f);
        out[i] = static_cast<uint8_t>(g);
        a = b, b = c, c = d, d = e, e = f, f = g;
    }
    // Back to clean bytes so the state is comparable and portable.
    m_w[0] = a & 0xFF, m_w[1] = b & 0xFF, m_w[2] = c & 0xFF;
    m_w[3] = d & 0xFF, m_w[4] = e & 0xFF, m_w[5] = f & 0xFF;
}

void XorBytes(uint8_t* data, const uint8_t* ks, size_t n) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t x, y;
        std::memcpy(&x, data + i, 8);
        std::memcpy(&y, ks + i, 8);
        x ^= y;
        std::memcpy(data + i, &x, 8);
    }
    for (; i < n; ++i)
        data[i] ^= ks[i];
}

KeystreamCursor::KeystreamCursor(int32_t key) : m_seed(KeystreamGenerator::seed(key)) {}

void KeystreamCursor::apply(uint8_t* data, size_t n) {
    while (n > 0) {
        if (m_offset >= kCacheLimit) {
            if (!m_own) {
                // The cache stops exactly at its limit, so its generator
                // stands where this cursor goes on.
                auto& cache = cacheFor(m_seed);
                while (cache.blocks.size() * kBlock < kCacheLimit) {
                    cache.blocks.push_back(std::make_unique_for_overwrite<uint8_t[]>(kBlock));
                    cache.generator->generate(cache.blocks.back().get(), kBlock);
                }
                m_own = std::make_unique<KeystreamGenerator>(*cache.generator);
                m_scratch = std::make_unique_for_overwrite<uint8_t[]>(kBlock);
            }
            const size_t len = std::min(n, kBlock);
            m_own->generate(m_scratch.get(), len);
            XorBytes(data, m_scratch.get(), len);
            data += len;
            n -= len;
            m_offset += len;
            continue;
        }
        auto& cache = cacheFor(m_seed);
        const size_t block = static_cast<size_t>(m_offset / kBlock);
        while (cache.blocks.size() <= block) {
            cache.blocks.push_back(std::make_unique_for_overwrite<uint8_t[]>(kBlock));
            cache.generator->generate(cache.blocks.back().get(), kBlock);
        }
        const size_t within = static_cast<size_t>(m_offset % kBlock);
        const size_t len = std::min(n, kBlock - within);
        XorBytes(data, cache.blocks[block].get() + within, len);
        data += len;
        n -= len;
        m_offset += len;
    }
}

void KeystreamCursor::dropCache() {
    t_cache.blocks.clear();
    t_cache.blocks.shrink_to_fit();
    t_cache.generator.reset();
}
