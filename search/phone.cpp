#include "search/phone.h"

#include <algorithm>

namespace search {

namespace {

bool isDigit(unsigned char c) {
    return c >= '0' && c <= '9';
}

} // namespace

size_t appendPhoneDigits(std::string& out, std::string_view bytes) {
    const size_t start = out.size();
    bool plus = false;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t n = bytes.size();
    for (size_t i = 0; i < n;) {
        const unsigned char c = p[i];
        char ascii = 0;
        size_t length = 1;
        if (c < 0x80) {
            ascii = char(c);
        } else if (c != 0x80 && c != 0xFF && i + 1 < n) {
            const unsigned char c2 = p[i + 1];
            length = isDigit(c2) ? std::min<size_t>(4, n - i) : 2;
            // Full-width forms: U+FF01 to U+FF5E are 0xA3 0xA1 to 0xA3 0xFE.
            if (length == 2 && c == 0xA3 && (c2 == 0xAB || (c2 >= 0xB0 && c2 <= 0xB9)))
                ascii = char(c2 - 0xA3 + 0x23);
        }
        if (isDigit(static_cast<unsigned char>(ascii)))
            out.push_back(ascii);
        else if (ascii == '+' && out.size() == start)
            plus = true;
        i += length;
    }
    const std::string_view digits = std::string_view(out).substr(start);
    size_t code = 0;
    if (plus && digits.starts_with("86"))
        code = 2;
    else if (digits.starts_with("0086"))
        code = 4;
    return digits.size() > code ? code : 0;
}

} // namespace search
