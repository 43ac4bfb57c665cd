/*
 * Gathers the digits of a phone number and reports how many of them are country code.
 */
#include "search/phone.h"

#include "search/codepagewalk.h"

namespace search {

namespace {

bool isDigit(unsigned char c) {
    return c >= '0' && c <= '9';
}

} // namespace

size_t appendPhoneDigits(std::string& out, std::string_view bytes) {
    const size_t start = out.size();
    bool plus = false;
    WalkCodePage(bytes, [&](char ascii, const char*, size_t) {
        // A plus counts only before the first digit, so "13+86" sets nothing.
        if (isDigit(static_cast<unsigned char>(ascii)))
            out.push_back(ascii);
        else if (ascii == '+' && out.size() == start)
            plus = true;
    });
    const std::string_view digits = std::string_view(out).substr(start);
    size_t code = 0;
    if (plus && digits.starts_with("86"))
        code = 2;
    else if (digits.starts_with("0086"))
        code = 4;
    // "+86" alone gives 2 digits, not more than 2, hence 0.
    return digits.size() > code ? code : 0;
}

} // namespace search
