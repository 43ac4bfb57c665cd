#include "search/codepagewalk.h"

#include "store/codepage.h"

namespace search {

const std::array<char, 256>& FullWidthAscii() {
    static const std::array<char, 256> table = [] {
        std::array<char, 256> t{};
        for (int b = 0xA1; b <= 0xFE; ++b) {
            const char bytes[2] = {char(0xA3), char(b)};
            const QString s = FromCodePage(std::string_view(bytes, 2));
            if (s.size() == 1 && s[0].unicode() >= 0xFF01 && s[0].unicode() <= 0xFF5E)
                t[size_t(b)] = char(s[0].unicode() - 0xFEE0);
        }
        return t;
    }();
    return table;
}

} // namespace search
