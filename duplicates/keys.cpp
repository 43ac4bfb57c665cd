#include "duplicates/keys.h"

#include "search/phone.h"
#include "search/pinyin.h"
#include "store/codepage.h"

#include <array>
#include <vector>

namespace duplicates {

namespace {

// Per second byte of an 0xA3 sequence: the ASCII character of its full-width
// form (U+FF01 to U+FF5E), or 0. Read from the code page itself.
const std::array<char, 256>& fullWidthTable() {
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

const std::string& serverMark() {
    static const std::string mark = ToCodePage(QStringLiteral("服务器"));
    return mark;
}

inline bool isDigit(unsigned char c) {
    return c >= '0' && c <= '9';
}

// Walks GB18030 sequences: calls each(ascii, bytes, length), ascii being the
// character (full-width forms folded) or 0 for any other sequence.
template <class Each> void walk(std::string_view in, Each&& each) {
    const std::array<char, 256>& wide = fullWidthTable();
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
            len = isDigit(c2) ? std::min<size_t>(4, n - i) : 2;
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

// TextKey, noting where each "(" stands in out.
void fold(std::string_view text, std::string& out, std::vector<size_t>* opens) {
    out.clear();
    walk(text, [&](char ascii, const char* bytes, size_t len) {
        if (ascii == 0) {
            out.append(bytes, len);
            return;
        }
        if (ascii == ' ' || ascii == '\t')
            return;
        if (ascii >= 'A' && ascii <= 'Z')
            ascii = char(ascii - 'A' + 'a');
        if (ascii == '(' && opens)
            opens->push_back(out.size());
        out.push_back(ascii);
    });
}

bool isMark(std::string_view inner) {
    if (inner == serverMark())
        return true;
    if (inner.empty())
        return false;
    for (const char c : inner)
        if (!isDigit(static_cast<unsigned char>(c)))
            return false;
    return true;
}

} // namespace

void TextKey(std::string_view text, std::string& out) {
    fold(text, out, nullptr);
    if (out == "-")
        out.clear();
}

void NameKey(std::string_view name, std::string& out) {
    thread_local std::vector<size_t> opens;
    opens.clear();
    fold(name, out, &opens);
    // A ")" byte is always a character of its own: no GB18030 sequence has it
    // as a trail byte.
    while (!opens.empty() && out.size() > 1 && out.back() == ')') {
        const size_t open = opens.back();
        if (open == 0 || !isMark(std::string_view(out).substr(open + 1, out.size() - open - 2)))
            break;
        out.resize(open);
        opens.pop_back();
    }
    if (out == "-")
        out.clear();
}

void PhoneKey(std::string_view number, std::string& out) {
    out.clear();
    out.erase(0, search::appendPhoneDigits(out, number));
    if (out.size() < 5)
        out.clear();
}

void EmailKey(std::string_view address, std::string& out) {
    fold(address, out, nullptr);
    if (out.find('@') == std::string::npos)
        out.clear();
}

void PinyinKey(std::string_view nameKey, std::string& out) {
    out.clear();
    bool wide = false;
    for (const char c : nameKey)
        wide |= static_cast<unsigned char>(c) >= 0x80;
    if (!wide)
        return;
    if (!search::appendNameSyllables(out, nameKey, {}))
        out = search::pinyinKey(FromCodePage(nameKey)).toStdString();
}

} // namespace duplicates
