#pragma once
// The normalised keys that duplicates share, on the working file's bytes
// (code page 936, read as GB18030 sequences so a trail byte is never taken
// for a character of its own). Each function writes the key into out and
// leaves it empty when the field gives none.

#include "store/record.h"

#include <string>
#include <string_view>
#include <vector>

namespace duplicates {

// Spaces (half and full width) removed, full-width letters, digits and signs
// folded to ASCII, ASCII letters in lower case.
void TextKey(std::string_view text, std::string& out);

// TextKey, then the marks that copies of a contact carry at the end removed:
// "(2)", "(3)", ... and "(服务器)" (full-width brackets too), repeatedly, as
// long as something is left. "张伟 (2)", "张 伟" and "张伟（服务器）" give one key.
void NameKey(std::string_view name, std::string& out);

// The digits of a telephone number (full-width ones too) without a leading
// "+86" or "0086"; none for fewer than five digits, which no real number has
// and which would tie together every record holding "0" or "110".
void PhoneKey(std::string_view number, std::string& out);

// TextKey of an address that has an "@"; none otherwise.
void EmailKey(std::string_view address, std::string& out);

// The pinyin of a name key (search's whole-name key): names in different
// characters that sound alike (刘洋, 柳阳) give one. None for a name without
// Chinese characters, whose NameKey already says everything.
void PinyinKey(std::string_view nameKey, std::string& out);

// The keys of a record's telephone, mobile and e-mail fields (a number's
// digits marked 't', an address marked 'e'), sorted, each once.
std::vector<std::string> ContactKeys(const TFriendRecord& r);

// Whether the contact keys of two records (each sorted, of any key type) let
// them be one person: a number or an address in common, or neither has any.
template <class Key> bool ContactsAgree(const std::vector<Key>& a, const std::vector<Key>& b) {
    if (a.empty() && b.empty())
        return true;
    // Both sorted: one walk finds a key in common.
    for (auto i = a.begin(), j = b.begin(); i != a.end() && j != b.end();) {
        if (*i == *j)
            return true;
        if (*i < *j)
            ++i;
        else
            ++j;
    }
    return false;
}

} // namespace duplicates
