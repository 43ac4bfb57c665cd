#pragma once

// Bit helpers for the vector scans over line ends.

#include <array>
#include <cstdint>

namespace bits {

// Bits set in a byte, by table: __builtin_popcount becomes a libgcc call on
// the default x86-64 target, which has no popcnt instruction.
inline constexpr auto kInByte = [] {
    std::array<uint8_t, 256> count{};
    for (unsigned i = 1; i < 256; ++i)
        count[i] = static_cast<uint8_t>(count[i >> 1] + (i & 1));
    return count;
}();

// Bits set in a 16-bit mask.
inline int popcount16(unsigned mask) {
    return kInByte[mask & 0xFF] + kInByte[(mask >> 8) & 0xFF];
}

// The position of the k-th set bit of mask (k from 1), which must have at
// least k bits set.
inline int nthBit(unsigned mask, int k) {
    while (--k > 0)
        mask &= mask - 1;
    return __builtin_ctz(mask);
}

} // namespace bits
