#pragma once

// The scrambler's keystream. It depends on the key alone (its six lowest
// decimal digits), so one stream serves every file scrambled with a key.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

// Generates the keystream from its start.
class KeystreamGenerator {
public:
    explicit KeystreamGenerator(int32_t key);
    explicit KeystreamGenerator(const std::array<uint8_t, 6>& digits);
    void generate(uint8_t* out, size_t n);
    // The six lowest decimal digits of a key, units first: the stream's seed.
    static std::array<uint8_t, 6> seed(int32_t key);

private:
    // The last six keystream bytes (at first the key's digits), oldest first.
    // Kept in 32-bit words; only the low byte of each is meaningful.
    uint32_t m_w[6];
};

// XORs successive keystream bytes into data, from the first keystream byte on.
// The stream of the key in use is cached for the process: the program
// scrambles with one key at start-up and twice on every save, and generating
// the stream is a serial chain that costs more than the file I/O around it.
class KeystreamCursor {
public:
    explicit KeystreamCursor(int32_t key);

    void apply(uint8_t* data, size_t n);
    // Frees the cached stream.
    static void dropCache();
    // Starts making key's first `bytes` stream bytes on a thread of their own,
    // so a scramble that follows finds them made. Replaces a cached stream of
    // another key.
    static void prefetch(int32_t key, uint64_t bytes);

private:
    std::array<uint8_t, 6> m_seed;
    uint64_t m_offset = 0;
    // Used past the cache's limit.
    std::unique_ptr<KeystreamGenerator> m_own;
    std::unique_ptr<uint8_t[]> m_scratch;
};

// XORs n bytes of ks into data.
void XorBytes(uint8_t* data, const uint8_t* ks, size_t n);
