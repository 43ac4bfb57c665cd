#include "duplicates/keys.h"

#include "search/codepagewalk.h"
#include "search/phone.h"
#include "search/pinyin.h"
#include "store/codepage.h"

#include <algorithm>
#include <vector>

namespace duplicates {

namespace {

const std::string& serverMark() {
    static const std::string mark = ToCodePage(QStringLiteral("服务器"));
    return mark;
}

inline bool isDigit(unsigned char c) {
    return c >= '0' && c <= '9';
}

// TextKey, noting where each "(" stands in out.
void fold(std::string_view text, std::string& out, std::vector<size_t>* opens) {
    out.clear();
    search::WalkCodePage(text, [&](char ascii, const char* bytes, size_t len) {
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

std::vector<std::string> ContactKeys(const TFriendRecord& r) {
    std::vector<std::string> keys;
    std::string key;
    for (const std::string* number : {&r.Phone1, &r.Phone2, &r.Mobile}) {
        PhoneKey(*number, key);
        if (!key.empty())
            keys.push_back('t' + key);
    }
    EmailKey(r.Email, key);
    if (!key.empty())
        keys.push_back('e' + key);
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    return keys;
}

} // namespace duplicates
