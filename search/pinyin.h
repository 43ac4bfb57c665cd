#pragma once
// Pinyin of contact names through ICU's "Han-Latin/Names" transliteration, so
// surnames read as surnames (单 shan, 曾 zeng, 解 xie, 仇 qiu). ICU takes tens
// of microseconds a character, so every reading is computed once per character
// and kept; the functions are safe to call from any thread.

#include <QString>
#include <QStringList>
#include <QStringView>

#include <string>
#include <string_view>

namespace search {

// The name's pinyin, one entry per Han character (its toneless lowercase
// syllable: "zhang") and one per run of other letters or digits (lowercase,
// full-width folded to ASCII: "Tom" and "Ｔｏｍ" give "tom"). Spaces and
// punctuation only separate entries. The first Han character, or a compound
// surname such as 万俟, takes its surname reading.
QStringList nameSyllables(QStringView name);

// The entries of nameSyllables joined, for sorting and for telling names that
// sound alike: 刘洋 and 柳阳 both give "liuyang".
QString pinyinKey(QStringView name);

// What nameSyllables(FromCodePage(bytes)) gives, its entries joined by
// `separator`, appended to `out` straight from the code page's bytes: one
// table lookup a character, no QString. Returns false and appends nothing
// for what only the decoded way reads (letters beyond ASCII, four-byte
// sequences, broken bytes). For the index and the duplicate finder, which
// read the names of a million contacts.
bool appendNameSyllables(std::string& out, std::string_view codePageBytes,
                         std::string_view separator);

// The toneless syllable of one Han character read inside a name (not as its
// surname), or an empty string when the character has no reading.
QString syllableOf(char32_t ch);

// True for the characters that nameSyllables reads as Han.
bool isHan(char32_t ch);

} // namespace search
