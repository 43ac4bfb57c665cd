#pragma once
// The contact list's index of the working file: per contact the text of the
// searched fields folded for matching, the phone numbers as digits, the
// pinyin of the name, and where the record stands in the file. Built off the
// window's thread in chunks, so a list can show rows while it builds; a
// keystroke's filter is one substring scan over the folded text.

#include <QString>
#include <QStringView>

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct TFriendRecord;

namespace search {

// The searched fields, in the order a contact's folded text holds them.
inline constexpr int kFieldCount = 18;
// Their names as the main window labels them.
QString fieldLabel(int field);
// Index of some fields in that order.
enum Field {
    FieldName = 0,
    FieldPhone1 = 4,
    FieldPhone2 = 5,
    FieldCompany = 6,
    FieldMobile = 9,
    FieldEmail = 10
};

// Text as the index compares it: lowercase, full-width forms as their ASCII
// twins (Ａ and A, ０ and 0, the ideographic space and a space).
QString foldText(QStringView text);

// Whether the word (lowercase ASCII letters) reads as the name's pinyin
// (syllables separated by spaces): whole syllables, initials or a mix, each
// piece the start of one syllable, over consecutive syllables: "zhangwei",
// "zw", "zhangw" and "zwei" all read as "zhang wei".
bool pinyinMatches(std::string_view syllables, std::string_view word);

// A search text: words separated by spaces, all of which must match.
struct Query {
    struct Word {
        std::string text;                    // folded, UTF-8
        bool letters = false;                // a-z only: also tried as pinyin
        std::vector<std::string> digitForms; // a phone number's digits, with and without +86
        bool national = false;               // digitForms holds the number without +86
    };
    QString source;
    std::vector<Word> words;

    static Query parse(const QString& text);
    bool isEmpty() const { return words.empty(); }
    // True when every contact this query matches also matches `previous`, so
    // filtering the previous result is enough (the text was extended).
    bool narrows(const Query& previous) const;
};

// One contact of the index.
struct IndexEntry {
    uint64_t fileOffset = 0;  // where its number line starts in the working file
    uint32_t textBegin = 0;   // its folded text in its chunk's text
    uint32_t chunk = 0;       // the chunk it came in
    int32_t number = -1;      // its number; -1 when the number line holds no integer
    uint32_t nameId = 0;      // its name among the distinct names
    uint64_t contentHash = 0; // RecordContentHash of the record as read
};

// A hash of everything a record holds but its number (which a delete before
// it changes): tells whether the record at a place is still the contact a
// list row was read from, and finds that contact again in a newer file.
uint64_t RecordContentHash(const TFriendRecord& r);

// Contacts read in one go by the builder, for ContactIndex::append.
struct IndexChunk {
    std::vector<IndexEntry> entries; // textBegin relative to `text`
    std::string text;
    std::vector<std::string> newNames; // pinyin (spaced syllables) of names first seen here
};

// How a contact matched one word.
struct MatchReason {
    int field = -1;      // the field holding the word, or -1
    bool pinyin = false; // the name's pinyin
};

class ContactIndex {
public:
    void clear();
    void append(IndexChunk&& chunk);
    // Contacts in name order (pinyin order of ICU's collation for Chinese).
    void setNameOrder(std::vector<uint32_t> order) { m_nameOrder = std::move(order); }
    const std::vector<uint32_t>& nameOrder() const { return m_nameOrder; }

    uint32_t size() const { return uint32_t(m_entries.size()); }
    const IndexEntry& entry(uint32_t id) const { return m_entries[id]; }
    // A field's folded text; a field holding only the placeholder "-" is empty.
    std::string_view field(uint32_t id, int field) const;
    const std::string& namePinyin(uint32_t id) const { return m_names[m_entries[id].nameId]; }

    // The contacts matching every word, ascending; among `within` only, when given.
    std::vector<uint32_t> match(const Query& q,
                                const std::vector<uint32_t>* within = nullptr) const;
    MatchReason reason(uint32_t id, const Query::Word& w) const;

    // The contacts' folded text, chunk by chunk in file order (for the benchmarks).
    std::vector<std::string_view> texts() const;
    // Bytes the index holds (for the benchmarks).
    size_t memoryBytes() const;

private:
    std::string_view segment(uint32_t id) const;
    bool segmentHas(std::string_view segment, const Query::Word& w) const;
    bool wordMatches(uint32_t id, const Query::Word& w, const std::vector<char>& pinyinHits) const;
    std::vector<char> pinyinHits(const Query::Word& w) const;

    std::vector<IndexEntry> m_entries;
    // The text stays in the chunks it was built in: appending one moves it in
    // without a copy, and the index never holds a half-grown copy of itself.
    std::vector<std::string> m_texts;
    std::vector<uint32_t> m_chunkFirst; // the first contact of each chunk
    std::vector<std::string> m_names;
    std::vector<uint32_t> m_nameOrder;
};

// Reads the working file at path from start to end, delivering chunks of
// `chunkSize` contacts; returns the contacts in name order, or nothing when
// `cancel` was set. Throws the store's errors (a missing file reads as empty).
std::optional<std::vector<uint32_t>> BuildIndex(const std::string& path,
                                                const std::function<void(IndexChunk&&)>& deliver,
                                                const std::atomic_bool& cancel,
                                                size_t chunkSize = 16384);

// The file's identity as last written: a rename, an append or a rewrite
// changes it. Lets the list skip a rebuild when nothing changed.
struct FileStamp {
    uint64_t device = 0, inode = 0, size = 0;
    int64_t mtimeNs = 0;
    bool exists = false;
    static FileStamp of(const std::string& path);
    bool operator==(const FileStamp&) const = default;
};

} // namespace search
