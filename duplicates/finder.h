#pragma once
// Finding probable duplicates among the records of a working file: records
// that share a normalised key (the same name, the same pinyin together with
// the same company or birthday, the same telephone or mobile number, the same
// e-mail address) are joined, and what is joined forms one group. One pass
// hashes each record's keys into a table, so no two records are ever compared
// with each other; the few records that met another are then read again and
// their groups checked on the keys themselves.

#include "store/record.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QSettings;

namespace duplicates {

enum class ReasonKind { Name, PinyinCompany, PinyinBirthday, Phone, Email };

// Why records were grouped: the kind and the key they share, as text.
struct Reason {
    ReasonKind kind = ReasonKind::Name;
    QString value;  // the name, number or address; for pinyin the company or birthday
    QString pinyin; // for the pinyin kinds
    bool operator==(const Reason&) const = default;
};

struct Group {
    std::vector<int32_t> numbers;    // record numbers, ascending
    std::vector<Reason> reasons;     // each kind and key once
    std::vector<QByteArray> digests; // RecordDigest of each record, as numbers
};

// "同名：张伟" or "same name: 张伟", and all of a group's reasons in one line.
QString ReasonText(const Reason& r, bool chinese);
QString ReasonsText(const std::vector<Reason>& reasons, bool chinese);

// What a record says, as a digest of its lines 2 to 21: tells a record again
// whatever its number.
QByteArray RecordDigest(const TFriendRecord& r);

// Pairs of records the user said are no duplicates, kept as the digests of
// the two records: a digest tells a record whatever its number (numbers move
// when a record before it is deleted), and a record that changes (and so its
// digest) is looked at afresh. In hash sets of the digests' bytes, so a
// search takes no longer with a hundred thousand pairs than with none, and
// reading them costs no allocation a pair.
class NotDuplicates {
public:
    using Pair = std::pair<QByteArray, QByteArray>; // the smaller digest first
    static constexpr size_t kDigestBytes = 16;      // RecordDigest's

    // Reads the pairs from the settings. An entry of more than two digests (as
    // groups were kept before) stands for every pair of them.
    void Load(QSettings& settings);
    // Writes every pair as an entry of its own, in the order marked.
    void Save(QSettings& settings) const;
    // Marks every two of the records apart (the same digest twice: two
    // records alike to the byte).
    void Add(const std::vector<QByteArray>& digests);
    // Marks the two apart; false when they already were (or a digest is not one of
    // RecordDigest's).
    bool AddPair(const QByteArray& a, const QByteArray& b);
    // Takes the mark off; false when there was none.
    bool Remove(const QByteArray& a, const QByteArray& b);
    bool Apart(const QByteArray& a, const QByteArray& b) const;
    // Whether the record is in any pair.
    bool Has(const QByteArray& digest) const;
    // The pairs in the order marked.
    std::vector<Pair> Pairs() const;
    size_t Count() const { return m_pairs.size(); }

private:
    using Digest = std::array<unsigned char, kDigestBytes>;
    struct Key {
        Digest a, b; // a <= b
        bool operator==(const Key&) const = default;
    };
    // Open addressing, linear probing; an all-zero slot is free (no digest is all zeros).
    template <class T> struct FlatSet {
        std::vector<T> cells;
        size_t count = 0;
        bool insert(const T& k);
        bool contains(const T& k) const;
        void clear();
        void reserve(size_t n);
    };
    static std::optional<Digest> digestOf(const QByteArray& bytes);
    bool addKey(const Key& k);
    void addDigests(const std::vector<Digest>& digests);
    void rebuild();

    std::vector<Key> m_pairs; // in the order marked, for the settings and the window
    FlatSet<Key> m_pairSet;
    FlatSet<Digest> m_held; // the digests in any pair
};

// How far the work has come (bytes of the file) of the total; false cancels.
using Progress = std::function<bool(int64_t done, int64_t total)>;

// The groups of the working file, ordered by their first record's number; a
// record is in one group at most. nullopt when cancelled. EInOutError when
// the file cannot be read.
std::optional<std::vector<Group>> FindDuplicates(const std::string& workingFile,
                                                 const NotDuplicates& apart = {},
                                                 const Progress& progress = {});

} // namespace duplicates
