#include "search/contactindex.h"

#include "search/foldcodepage.h"
#include "search/phone.h"
#include "search/pinyin.h"
#include "store/codepage.h"
#include "store/errors.h"
#include "store/record.h"
#include "store/textfile.h"

#include <QCollator>
#include <QHash>
#include <QLocale>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace search {

namespace {

constexpr char kFieldEnd = '\x1f';   // between fields of one contact
constexpr char kDigitsMark = '\x1e'; // before the phone numbers as digits

bool isPlaceholder(const std::string& field) {
    return field == "-";
}

// A field's bytes without control characters, which keeps the separators
// unique. (Code page 936 uses no byte below 0x40 inside a character.)
void appendWithoutControls(std::string& out, const std::string& field) {
    for (char c : field)
        if (static_cast<unsigned char>(c) >= 0x20)
            out.push_back(c);
}

// The digits of a phone number, and after a country code (+86, 0086) the
// national number too.
void appendPhoneField(std::string& out, const std::string& field) {
    const size_t mark = out.size();
    out.push_back(kFieldEnd);
    const size_t national = appendPhoneDigits(out, field);
    if (out.size() == mark + 1) {
        out.resize(mark);
        return;
    }
    if (national > 0) {
        const size_t end = out.size();
        out.push_back(kFieldEnd);
        for (size_t k = mark + 1 + national; k < end; ++k)
            out.push_back(out[k]);
    }
}

// The code point of the UTF-8 text starting at `at`, and its length.
char32_t decodeAt(std::string_view s, size_t at, size_t& length) {
    const auto b = static_cast<unsigned char>(s[at]);
    const int n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    length = std::min<size_t>(size_t(n), s.size() - at);
    char32_t c = n == 1 ? b : b & (0x7F >> n);
    for (size_t k = 1; k < length; ++k)
        c = (c << 6) | (static_cast<unsigned char>(s[at + k]) & 0x3F);
    return c;
}

bool isHan(char32_t c) {
    return (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
           (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x20000 && c <= 0x3134F);
}

// Spaces between two Han characters of the folded text from `begin` to
// `end` left out: a spreadsheet's "张 伟" is found by 张伟.
void dropSpacesBetweenHan(std::string& text, size_t begin, size_t end) {
    if (text.find(' ', begin) >= end)
        return;
    std::string out;
    bool afterHan = false;
    for (size_t i = begin; i < end;) {
        if (text[i] == ' ') {
            size_t j = i;
            while (j < end && text[j] == ' ')
                ++j;
            size_t length = 0;
            const bool beforeHan = j < end && isHan(decodeAt(text, j, length));
            if (!(afterHan && beforeHan))
                out.append(text, i, j - i);
            afterHan = false;
            i = j;
            continue;
        }
        size_t length = 0;
        afterHan = isHan(decodeAt(text, i, length));
        out.append(text, i, length);
        i += length;
    }
    text.replace(begin, end - begin, out);
}

bool memHas(std::string_view hay, std::string_view needle) {
    if (needle.empty())
        return true;
    // A contact's text is short: memchr for the first byte and a compare beat
    // memmem, which first builds a table for the needle.
    if (hay.size() < 1024)
        return hay.find(needle) != std::string_view::npos;
    return memmem(hay.data(), hay.size(), needle.data(), needle.size()) != nullptr;
}

// The distinct names of the file and their ids: open addressing over the
// names' hashes, the names' bytes one after the other. A book's names are
// mostly its own, and a node and a string per name cost more than reading
// the contact.
class NameTable {
public:
    // The name's id, and whether the name is new.
    std::pair<uint32_t, bool> insert(std::string_view name) {
        if ((size() + 1) * 4 > m_slots.size() * 3)
            grow();
        const uint64_t h = std::hash<std::string_view>()(name);
        const size_t mask = m_slots.size() - 1;
        for (size_t i = h & mask;; i = (i + 1) & mask) {
            Slot& s = m_slots[i];
            if (s.id == kEmpty) {
                s = {h, size()};
                m_arena.append(name);
                m_ends.push_back(m_arena.size());
                return {s.id, true};
            }
            if (s.hash == h && this->name(s.id) == name)
                return {s.id, false};
        }
    }
    uint32_t size() const { return uint32_t(m_ends.size()); }
    std::string_view name(uint32_t id) const {
        const size_t begin = id == 0 ? 0 : m_ends[id - 1];
        return std::string_view(m_arena).substr(begin, m_ends[id] - begin);
    }

private:
    static constexpr uint32_t kEmpty = UINT32_MAX;
    struct Slot {
        uint64_t hash = 0;
        uint32_t id = kEmpty;
    };
    void grow() {
        std::vector<Slot> old(std::max<size_t>(1024, m_slots.size() * 2));
        old.swap(m_slots);
        const size_t mask = m_slots.size() - 1;
        for (const Slot& s : old) {
            if (s.id == kEmpty)
                continue;
            size_t i = s.hash & mask;
            while (m_slots[i].id != kEmpty)
                i = (i + 1) & mask;
            m_slots[i] = s;
        }
    }
    std::vector<Slot> m_slots;
    std::string m_arena;
    std::vector<size_t> m_ends;
};

} // namespace

uint64_t RecordContentHash(const TFriendRecord& r) {
    // Fields hashed a word at a time and chained, so that moving bytes from
    // one field to the next changes the result.
    uint64_t h = 0x9E3779B97F4A7C15ULL ^ uint64_t(uint32_t(r.Sex));
    const auto add = [&h](std::string_view bytes) {
        h ^= std::hash<std::string_view>()(bytes) + 0x9E3779B97F4A7C15ULL + (h << 6) + (h >> 2);
    };
    add(r.Name);
    for (auto field : kFieldsAfterSex)
        add(r.*field);
    return h;
}

QString fieldLabel(int field) {
    static const char* const labels[kFieldCount] = {
        "姓名", "昵称",   "生日",     "地址", "电话", "电话", "公司", "业务网站", "邮政编码",
        "手机", "E-mail", "个人主页", "QQ",   "ICQ",  "MSN",  "UC",   "Yahoo",    "备注"};
    return field >= 0 && field < kFieldCount ? QString::fromUtf8(labels[field]) : QString();
}

QString foldText(QStringView text) {
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (u >= 0xFF01 && u <= 0xFF5E)
            c = QChar(char16_t(u - 0xFF01 + 0x21));
        else if (u == 0x3000)
            c = QChar(u' ');
        out.append(c.toLower());
    }
    return out;
}

namespace {

// From the syllable starting at `at` on, does word[p..] read as pieces, each
// the start of one syllable? Syllables are separated by single spaces.
bool readsFrom(std::string_view syl, size_t at, std::string_view word, size_t p) {
    if (p == word.size())
        return true;
    if (at >= syl.size())
        return false;
    const size_t end = std::min(syl.find(' ', at), syl.size());
    const size_t next = end + 1;
    size_t k = 0;
    while (at + k < end && p + k < word.size() && syl[at + k] == word[p + k])
        ++k;
    // The longest piece first: whole syllables are the common case.
    for (; k >= 1; --k)
        if (readsFrom(syl, next, word, p + k))
            return true;
    return false;
}

} // namespace

bool pinyinMatches(std::string_view syllables, std::string_view word) {
    if (word.empty())
        return true;
    for (size_t at = 0; at < syllables.size();) {
        if (syllables[at] == word.front() && readsFrom(syllables, at, word, 0))
            return true;
        const size_t space = syllables.find(' ', at);
        if (space == std::string_view::npos)
            break;
        at = space + 1;
    }
    return false;
}

Query Query::parse(const QString& text) {
    Query q;
    q.source = text;
    QString folded = foldText(text);
    for (QChar& c : folded)
        if (c.unicode() < 0x20)
            c = u' ';
    const auto phoneLike = [](std::string_view t) {
        return !t.empty() && std::all_of(t.begin(), t.end(), [](char c) {
            return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '(' || c == ')';
        });
    };
    QStringList parts = folded.split(u' ', Qt::SkipEmptyParts);
    // A country code typed apart ("+86 138") belongs to the number after it:
    // as a word of its own it would ask for the digits 86 somewhere.
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        if ((parts[i] == u"+86" || parts[i] == u"0086") && phoneLike(parts[i + 1].toStdString())) {
            parts[i] += parts[i + 1];
            parts.removeAt(i + 1);
        }
    }
    for (const QString& part : parts) {
        Word w;
        w.text = part.toStdString();
        w.letters =
            std::all_of(w.text.begin(), w.text.end(), [](char c) { return c >= 'a' && c <= 'z'; });
        if (phoneLike(w.text)) {
            std::string digits;
            for (char c : w.text)
                if (c >= '0' && c <= '9')
                    digits.push_back(c);
            if (!digits.empty()) {
                // The digits alone when the word holds more ("138-0013"), and
                // the national number after a country code.
                if (digits != w.text)
                    w.digitForms.push_back(digits);
                const size_t code = w.text.starts_with("+86")    ? 2
                                    : w.text.starts_with("0086") ? 4
                                                                 : 0;
                if (code > 0 && digits.size() > code) {
                    w.digitForms.push_back(digits.substr(code));
                    w.national = true;
                }
            }
        }
        q.words.push_back(std::move(w));
    }
    return q;
}

bool Query::narrows(const Query& previous) const {
    if (!source.startsWith(previous.source) || words.size() < previous.words.size())
        return false;
    for (size_t i = 0; i < previous.words.size(); ++i) {
        const Word& now = words[i];
        const Word& before = previous.words[i];
        if (!now.text.starts_with(before.text))
            return false;
        // A country code just completed brings in the national number, which
        // can match contacts the shorter text did not.
        if (now.national && !before.national)
            return false;
    }
    return true;
}

void ContactIndex::clear() {
    m_entries.clear();
    m_texts.clear();
    m_chunkFirst.clear();
    m_names.clear();
    m_nameOrder.clear();
}

void ContactIndex::append(IndexChunk&& chunk) {
    for (std::string& n : chunk.newNames)
        m_names.push_back(std::move(n));
    if (chunk.entries.empty())
        return;
    const auto k = uint32_t(m_texts.size());
    m_texts.push_back(std::move(chunk.text));
    m_chunkFirst.push_back(uint32_t(m_entries.size()));
    // push_back alone: reserving the exact sum each chunk would copy every
    // entry again per chunk.
    for (IndexEntry e : chunk.entries) {
        e.chunk = k;
        m_entries.push_back(e);
    }
}

std::vector<std::string_view> ContactIndex::texts() const {
    return {m_texts.begin(), m_texts.end()};
}

std::string_view ContactIndex::segment(uint32_t id) const {
    const IndexEntry& e = m_entries[id];
    const std::string& text = m_texts[e.chunk];
    const uint64_t end = id + 1 < m_entries.size() && m_entries[id + 1].chunk == e.chunk
                             ? m_entries[id + 1].textBegin
                             : text.size();
    return std::string_view(text).substr(e.textBegin, end - e.textBegin);
}

std::string_view ContactIndex::field(uint32_t id, int field) const {
    std::string_view s = segment(id);
    s = s.substr(0, std::min(s.find(kDigitsMark), s.size()));
    for (int i = 0; i < field; ++i) {
        const size_t end = s.find(kFieldEnd);
        if (end == std::string_view::npos)
            return {};
        s.remove_prefix(end + 1);
    }
    return s.substr(0, std::min(s.find(kFieldEnd), s.size()));
}

bool ContactIndex::segmentHas(std::string_view segment, const Query::Word& w) const {
    if (memHas(segment, w.text))
        return true;
    for (const std::string& d : w.digitForms)
        if (memHas(segment, d))
            return true;
    return false;
}

std::vector<char> ContactIndex::pinyinHits(const Query::Word& w) const {
    std::vector<char> hits;
    if (!w.letters)
        return hits;
    hits.resize(m_names.size());
    for (size_t i = 0; i < m_names.size(); ++i)
        hits[i] = pinyinMatches(m_names[i], w.text);
    return hits;
}

bool ContactIndex::wordMatches(uint32_t id, const Query::Word& w,
                               const std::vector<char>& pinyin) const {
    if (!pinyin.empty() && pinyin[m_entries[id].nameId])
        return true;
    return segmentHas(segment(id), w);
}

std::vector<uint32_t> ContactIndex::match(const Query& q,
                                          const std::vector<uint32_t>* within) const {
    std::vector<uint32_t> result;
    if (q.isEmpty()) {
        if (within)
            return *within;
        result.resize(m_entries.size());
        for (uint32_t i = 0; i < result.size(); ++i)
            result[i] = i;
        return result;
    }
    std::vector<std::vector<char>> pinyin;
    for (const Query::Word& w : q.words)
        pinyin.push_back(pinyinHits(w));
    // One word is scanned for over the whole text; the others are looked for
    // only in the contacts it found. Scanned is the word memmem passes over
    // fastest and that brings the fewest contacts to look at: a word the
    // pinyin cannot match, and then the longest.
    size_t scanned = 0;
    const auto better = [](const Query::Word& a, const Query::Word& b) {
        if (a.letters != b.letters)
            return !a.letters;
        return a.text.size() > b.text.size();
    };
    for (size_t i = 1; i < q.words.size(); ++i)
        if (better(q.words[i], q.words[scanned]))
            scanned = i;
    const auto others = [&](uint32_t id) {
        for (size_t i = 0; i < q.words.size(); ++i)
            if (i != scanned && !wordMatches(id, q.words[i], pinyin[i]))
                return false;
        return true;
    };
    if (within) {
        for (uint32_t id : *within)
            if (id < m_entries.size() && wordMatches(id, q.words[scanned], pinyin[scanned]) &&
                others(id))
                result.push_back(id);
        return result;
    }
    // The scanned word over the text in one pass per form; each hit is mapped
    // to its contact, whose other words are looked for at once, while its
    // text is still in the cache, and whose remaining text is passed over.
    const Query::Word& first = q.words[scanned];
    enum : char { Unseen, Matches, Fails };
    std::vector<char> hit(m_entries.size(), Unseen);
    std::vector<std::string_view> forms{first.text};
    for (const std::string& d : first.digitForms)
        forms.push_back(d);
    for (uint32_t k = 0; k < m_texts.size(); ++k) {
        const std::string& chunk = m_texts[k];
        const uint32_t end = k + 1 < m_chunkFirst.size() ? m_chunkFirst[k + 1] : size();
        for (std::string_view form : forms) {
            uint64_t at = 0;
            uint32_t id = m_chunkFirst[k];
            while (at < chunk.size()) {
                const void* p =
                    memmem(chunk.data() + at, chunk.size() - at, form.data(), form.size());
                if (!p)
                    break;
                const uint64_t off = static_cast<const char*>(p) - chunk.data();
                // Contacts are in text order: move on from the last one found.
                while (id + 1 < end && m_entries[id + 1].textBegin <= off)
                    ++id;
                if (hit[id] == Unseen)
                    hit[id] = others(id) ? Matches : Fails;
                at = id + 1 < end ? m_entries[id + 1].textBegin : chunk.size();
            }
        }
    }
    const std::vector<char>& firstPinyin = pinyin[scanned];
    for (uint32_t id = 0; id < m_entries.size(); ++id) {
        if (hit[id] == Matches || (hit[id] == Unseen && !firstPinyin.empty() &&
                                   firstPinyin[m_entries[id].nameId] && others(id)))
            result.push_back(id);
    }
    return result;
}

MatchReason ContactIndex::reason(uint32_t id, const Query::Word& w) const {
    // The name first, then its pinyin, then the other fields in file order.
    MatchReason r;
    if (memHas(field(id, FieldName), w.text)) {
        r.field = FieldName;
        return r;
    }
    if (w.letters && pinyinMatches(namePinyin(id), w.text)) {
        r.pinyin = true;
        return r;
    }
    for (int f = FieldName + 1; f < kFieldCount; ++f) {
        if (memHas(field(id, f), w.text)) {
            r.field = f;
            return r;
        }
    }
    // The digits of a phone field.
    std::vector<std::string> forms = w.digitForms;
    if (!w.text.empty() &&
        std::all_of(w.text.begin(), w.text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        forms.push_back(w.text);
    for (int f : {FieldMobile, FieldPhone1, FieldPhone2}) {
        std::string digits;
        for (char c : field(id, f))
            if (c >= '0' && c <= '9')
                digits.push_back(c);
        for (const std::string& d : forms)
            if (memHas(digits, d)) {
                r.field = f;
                return r;
            }
    }
    return r;
}

size_t ContactIndex::memoryBytes() const {
    size_t n = m_entries.capacity() * sizeof(IndexEntry) +
               m_texts.capacity() * sizeof(std::string) +
               m_chunkFirst.capacity() * sizeof(uint32_t) +
               m_nameOrder.capacity() * sizeof(uint32_t) + m_names.capacity() * sizeof(std::string);
    for (const std::string& t : m_texts)
        n += t.capacity();
    for (const std::string& s : m_names)
        if (s.capacity() > 15)
            n += s.capacity() + 1;
    return n;
}

std::optional<std::vector<uint32_t>> BuildIndex(const std::string& path,
                                                const std::function<void(IndexChunk&&)>& deliver,
                                                const std::atomic_bool& cancel, size_t chunkSize) {
    TextFile f(path);
    try {
        f.reset();
    } catch (const EInOutError& e) {
        if (e.code() != 2)
            throw;
        return std::vector<uint32_t>();
    }
    // Distinct names: their ids, and their text for the name order.
    NameTable names;
    std::vector<char> letters; // the first letter of each name's pinyin
    std::vector<uint32_t> nameOfContact;

    IndexChunk chunk;
    TFriendRecord r;
    std::string raw;
    uint32_t count = 0;
    size_t lastText = 0;
    const auto flush = [&] {
        if (!chunk.entries.empty()) {
            lastText = chunk.text.size();
            deliver(std::move(chunk));
        }
        // The next chunk's text in one allocation, as long as the last one's.
        chunk = IndexChunk();
        chunk.text.reserve(lastText + lastText / 8);
        chunk.entries.reserve(std::min<size_t>(chunkSize, 65536));
    };
    while (!f.eof()) {
        if (cancel.load(std::memory_order_relaxed))
            return std::nullopt;
        IndexEntry e;
        e.fileOffset = f.position();
        ReadRecord(f, r);
        std::string_view num(r.Num);
        if (num.starts_with('#'))
            num.remove_prefix(1);
        try {
            e.number = StrToInt(num);
        } catch (const EConvertError&) {
            e.number = -1;
        }
        const auto [nameId, isNew] = names.insert(r.Name);
        if (isNew) {
            std::string syllables;
            if (!appendNameSyllables(syllables, r.Name, " "))
                syllables = nameSyllables(FromCodePage(r.Name)).join(u' ').toStdString();
            chunk.newNames.push_back(std::move(syllables));
            const char first = chunk.newNames.back().empty() ? 0 : chunk.newNames.back().front();
            letters.push_back(first >= 'a' && first <= 'z' ? first : '{');
        }
        e.nameId = nameId;
        e.contentHash = RecordContentHash(r);
        nameOfContact.push_back(e.nameId);

        e.textBegin = uint32_t(chunk.text.size());
        // Field by field by table; a contact with anything the table does not
        // cover is decoded whole instead, its fields joined first, as a pair
        // may stand across a control character that is left out.
        bool byTable = true;
        for (size_t i = 0; i < kSearchedFields.size() && byTable; ++i) {
            if (i > 0)
                chunk.text.push_back(kFieldEnd);
            const std::string& value = r.*kSearchedFields[i];
            if (!isPlaceholder(value))
                byTable = appendFoldedCodePage(chunk.text, value);
        }
        if (!byTable) {
            chunk.text.resize(e.textBegin);
            raw.clear();
            for (size_t i = 0; i < kSearchedFields.size(); ++i) {
                if (i > 0)
                    raw.push_back(kFieldEnd);
                const std::string& value = r.*kSearchedFields[i];
                if (!isPlaceholder(value))
                    appendWithoutControls(raw, value);
            }
            chunk.text += foldText(FromCodePage(raw)).toStdString();
        }
        dropSpacesBetweenHan(chunk.text, e.textBegin,
                             std::min(chunk.text.find(kFieldEnd, e.textBegin), chunk.text.size()));
        chunk.text.push_back(kDigitsMark);
        for (auto phone : {&TFriendRecord::Mobile, &TFriendRecord::Phone1, &TFriendRecord::Phone2})
            if (!isPlaceholder(r.*phone))
                appendPhoneField(chunk.text, r.*phone);
        chunk.entries.push_back(e);
        ++count;
        // A chunk's offsets are 32-bit: a book of long notes ends one early.
        if (chunk.entries.size() >= chunkSize || chunk.text.size() >= (size_t(1) << 30))
            flush();
    }
    flush();
    f.close();

    // Name order as Chinese phone books have it: grouped by the first letter
    // of the name's pinyin (surname readings, so 曾 under Z; Latin names by
    // their own first letter; anything else after Z), and within a letter by
    // ICU's collation for Chinese. ICU alone would put every Han name before
    // every Latin one and file 曾 under C.
    QCollator collator{QLocale(QLocale::Chinese, QLocale::China)};
    struct NameKey {
        char letter;
        QCollatorSortKey key;
        uint32_t id;
    };
    std::vector<NameKey> keys;
    keys.reserve(names.size());
    for (uint32_t i = 0; i < names.size(); ++i) {
        if (cancel.load(std::memory_order_relaxed))
            return std::nullopt;
        keys.push_back({letters[i], collator.sortKey(FromCodePage(names.name(i))), i});
    }
    std::sort(keys.begin(), keys.end(), [](const NameKey& a, const NameKey& b) {
        if (a.letter != b.letter)
            return a.letter < b.letter;
        return a.key.compare(b.key) < 0;
    });
    std::vector<uint32_t> rankOfName(names.size());
    for (uint32_t rank = 0; rank < keys.size(); ++rank)
        rankOfName[keys[rank].id] = rank;
    // A counting sort by rank keeps file order among equal names.
    std::vector<uint32_t> start(names.size() + 1);
    for (uint32_t id = 0; id < count; ++id)
        ++start[rankOfName[nameOfContact[id]] + 1];
    for (size_t i = 1; i < start.size(); ++i)
        start[i] += start[i - 1];
    std::vector<uint32_t> order(count);
    for (uint32_t id = 0; id < count; ++id)
        order[start[rankOfName[nameOfContact[id]]]++] = id;
    return order;
}

FileStamp FileStamp::of(const std::string& path) {
    FileStamp s;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return s;
    s.exists = true;
    s.device = st.st_dev;
    s.inode = st.st_ino;
    s.size = uint64_t(st.st_size);
    s.mtimeNs = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return s;
}

} // namespace search
