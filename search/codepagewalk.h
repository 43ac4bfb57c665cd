#pragma once
// Walking the working file's bytes (code page 936, read as GB18030 sequences)
// a character at a time, so a trail byte is never taken for a character of its
// own, with the full-width forms read as their ASCII twins. For the keys of
// the duplicate finder and the index's telephone digits.

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

namespace search {

// Per second byte of an 0xA3 sequence: the ASCII character of its full-width
// form (U+FF01 to U+FF5E), or 0. Read from the code page itself.
const std::array<char, 256>& FullWidthAscii();

// Calls each(ascii, bytes, length) for every sequence of `in`, ascii being the
// character (full-width forms and the ideographic space folded) or 0 for any
// other sequence.
template <class Each> void WalkCodePage(std::string_view in, Each&& each) {
    const std::array<char, 256>& wide = FullWidthAscii();
    const size_t n = in.size();
    for (size_t i = 0; i < n;) {
        const auto c = static_cast<unsigned char>(in[i]);
        if (c < 0x80) {
            each(char(c), in.data() + i, size_t(1));
            ++i;
            continue;
        }
        size_t len = 1;
        if (c != 0x80 && c != 0xFF && i + 1 < n) {
            const auto c2 = static_cast<unsigned char>(in[i + 1]);
            len = c2 >= '0' && c2 <= '9' ? std::min<size_t>(4, n - i) : 2;
        }
        char ascii = 0;
        if (len == 2) {
            const auto c2 = static_cast<unsigned char>(in[i + 1]);
            if (c == 0xA1 && c2 == 0xA1)
                ascii = ' '; // the ideographic space
            else if (c == 0xA3)
                ascii = wide[c2];
        }
        each(ascii, in.data() + i, len);
        i += len;
    }
}

} // namespace search
