#include "duplicates/finder.h"

#include "duplicates/keys.h"
#include "store/codepage.h"
#include "store/files.h"
#include "store/textfile.h"

#include <QCryptographicHash>
#include <QSettings>

#include <algorithm>
#include <cstring>
#include <map>
#include <numeric>
#include <string_view>
#include <unordered_map>

namespace duplicates {

namespace {

// The keys of one record, made in buffers kept from record to record.
struct KeyScratch {
    std::string name, pinyin, text, phone, email, joined;

    // Calls each(kind, key) for every key the record gives.
    template <class Each> void forEach(const TFriendRecord& r, Each&& each) {
        NameKey(r.Name, name);
        if (!name.empty()) {
            each(ReasonKind::Name, name);
            bool pinyinDone = false;
            const auto withPinyin = [&](ReasonKind kind, const std::string& field) {
                TextKey(field, text);
                if (text.empty())
                    return;
                if (!pinyinDone) {
                    PinyinKey(name, pinyin);
                    pinyinDone = true;
                }
                if (pinyin.empty())
                    return;
                joined.assign(pinyin).push_back('\0');
                joined += text;
                each(kind, joined);
            };
            withPinyin(ReasonKind::PinyinCompany, r.Company);
            withPinyin(ReasonKind::PinyinBirthday, r.Birth);
        }
        for (const std::string* number : {&r.Phone1, &r.Phone2, &r.Mobile}) {
            PhoneKey(*number, phone);
            if (!phone.empty())
                each(ReasonKind::Phone, phone);
        }
        EmailKey(r.Email, email);
        if (!email.empty())
            each(ReasonKind::Email, email);
    }
};

uint64_t hashKey(ReasonKind kind, std::string_view key) {
    uint64_t x = std::hash<std::string_view>{}(key) + (uint64_t(kind) + 1) * 0x9E3779B97F4A7C15ull;
    // splitmix64's finaliser: the table's slot comes from the low bits.
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    x ^= x >> 31;
    return x ? x : 1; // 0 marks a free slot
}

// Key hash -> the first record that had it: open addressing, linear probing,
// one 8-byte slot (32 bits of the hash beside the record) so a probe touches
// one cache line. Two keys that share those bits only make candidates, which
// the check on the keys themselves then tells apart.
class KeyTable {
public:
    explicit KeyTable(size_t expected) {
        size_t cap = 1024;
        while (cap * 5 < expected * 8)
            cap *= 2;
        m_slots.assign(cap, Slot{});
    }

    // The first record with this key, or `record` when it is the first.
    uint32_t firstWith(uint64_t key, uint32_t record) {
        if ((m_count + 1) * 4 > m_slots.size() * 3)
            grow();
        const uint32_t tag = uint32_t(key >> 32) | 1; // 0 marks a free slot
        const size_t mask = m_slots.size() - 1;
        for (size_t i = key & mask;; i = (i + 1) & mask) {
            Slot& slot = m_slots[i];
            if (slot.tag == tag && slot.low == uint32_t(key & kLowMask))
                return slot.record;
            if (slot.tag == 0) {
                slot = {tag, uint32_t(key & kLowMask), record};
                ++m_count;
                return record;
            }
        }
    }

private:
    // The low bits of the hash pick the slot; the ones above the table's
    // reach are kept too, so growing can place a slot again.
    static constexpr uint64_t kLowMask = 0xFFFFFFFFull;
    struct Slot {
        uint32_t tag = 0;
        uint32_t low = 0;
        uint32_t record = 0;
    };
    void grow() {
        std::vector<Slot> bigger(m_slots.size() * 2);
        const size_t mask = bigger.size() - 1;
        for (const Slot& s : m_slots) {
            if (s.tag == 0)
                continue;
            size_t i = s.low & mask;
            while (bigger[i].tag != 0)
                i = (i + 1) & mask;
            bigger[i] = s;
        }
        m_slots.swap(bigger);
    }

    std::vector<Slot> m_slots;
    size_t m_count = 0;
};

// Union-find; a set's root is its lowest index.
class Forest {
public:
    void add() { m_parent.push_back(uint32_t(m_parent.size())); }
    void resize(size_t n) {
        m_parent.resize(n);
        std::iota(m_parent.begin(), m_parent.end(), 0u);
    }
    uint32_t root(uint32_t x) {
        while (m_parent[x] != x) {
            m_parent[x] = m_parent[m_parent[x]];
            x = m_parent[x];
        }
        return x;
    }
    void unite(uint32_t a, uint32_t b) {
        a = root(a);
        b = root(b);
        if (a != b)
            m_parent[std::max(a, b)] = std::min(a, b);
    }
    size_t size() const { return m_parent.size(); }

private:
    std::vector<uint32_t> m_parent;
};

QString text(std::string_view bytes) {
    return FromCodePage(bytes);
}

// What the check of a group needs of one of its records, kept instead of the
// record: its digest, its keys, and the fields a reason names.
struct Candidate {
    QByteArray digest;
    std::vector<std::pair<ReasonKind, std::string>> keys;
    std::string nameKey, name, company, birth;
};

Candidate describe(const TFriendRecord& r, KeyScratch& scratch) {
    Candidate c;
    c.digest = RecordDigest(r);
    scratch.forEach(r, [&](ReasonKind kind, const std::string& key) {
        if (kind == ReasonKind::Name)
            c.nameKey = key;
        c.keys.emplace_back(kind, key);
    });
    c.name = r.Name;
    c.company = r.Company;
    c.birth = r.Birth;
    return c;
}

Reason reasonFor(ReasonKind kind, const std::string& key, const Candidate& first) {
    Reason r;
    r.kind = kind;
    switch (kind) {
    case ReasonKind::Name:
        r.value = text(first.name).trimmed();
        break;
    case ReasonKind::PinyinCompany:
    case ReasonKind::PinyinBirthday:
        r.pinyin = QString::fromLatin1(key.substr(0, key.find('\0')));
        r.value = text(kind == ReasonKind::PinyinCompany ? first.company : first.birth).trimmed();
        break;
    case ReasonKind::Phone:
        r.value = QString::fromLatin1(key);
        break;
    case ReasonKind::Email:
        r.value = text(key);
        break;
    }
    return r;
}

// A group found by the hashes checked on the keys themselves: links between
// records marked apart left out, and the reasons named. members are record
// indexes (from 0), ascending.
void refine(const std::vector<uint32_t>& members, const std::vector<const Candidate*>& info,
            const NotDuplicates& apart, std::vector<Group>& out) {
    const size_t n = members.size();
    // Each key (its kind first) and the members that give it, in order.
    std::map<std::string, std::vector<uint32_t>> keys;
    for (size_t i = 0; i < n; ++i)
        for (const auto& [kind, key] : info[i]->keys) {
            std::vector<uint32_t>& list = keys[char(kind) + key];
            if (list.empty() || list.back() != i)
                list.push_back(uint32_t(i));
        }
    const auto digest = [&](uint32_t m) -> const QByteArray& { return info[m]->digest; };
    Forest forest;
    forest.resize(n);
    for (const auto& [key, list] : keys) {
        if (list.size() < 2)
            continue;
        // Records never marked apart from any other all join the first of them;
        // the few that were are joined one by one where allowed.
        std::optional<uint32_t> hub;
        std::vector<uint32_t> marked;
        for (const uint32_t m : list) {
            if (!apart.Has(digest(m))) {
                if (hub)
                    forest.unite(m, *hub);
                else
                    hub = m;
                continue;
            }
            if (hub)
                forest.unite(m, *hub);
            for (const uint32_t e : marked)
                if (!apart.Apart(digest(m), digest(e)))
                    forest.unite(m, e);
            marked.push_back(m);
        }
        // A marked record met before the hub is joined to it too.
        if (hub)
            for (const uint32_t e : marked)
                forest.unite(e, *hub);
    }
    std::map<uint32_t, Group> groups; // by root
    for (size_t i = 0; i < n; ++i) {
        Group& g = groups[forest.root(uint32_t(i))];
        g.numbers.push_back(int32_t(members[i]) + 1);
        g.digests.push_back(digest(uint32_t(i)));
    }
    for (const auto& [key, list] : keys) {
        if (list.size() < 2)
            continue;
        std::map<uint32_t, std::vector<uint32_t>> byRoot;
        for (const uint32_t m : list)
            byRoot[forest.root(m)].push_back(m);
        for (const auto& [root, inGroup] : byRoot) {
            if (inGroup.size() < 2)
                continue;
            // Names that sound alike because they are the same name: 同名 says it.
            const ReasonKind kind = ReasonKind(key[0]);
            if ((kind == ReasonKind::PinyinCompany || kind == ReasonKind::PinyinBirthday) &&
                std::all_of(inGroup.begin(), inGroup.end(), [&](uint32_t m) {
                    return info[m]->nameKey == info[inGroup[0]]->nameKey;
                }))
                continue;
            const Reason r = reasonFor(kind, key.substr(1), *info[inGroup[0]]);
            std::vector<Reason>& reasons = groups[root].reasons;
            if (std::find(reasons.begin(), reasons.end(), r) == reasons.end())
                reasons.push_back(r);
        }
    }
    for (auto& [root, g] : groups) {
        if (g.numbers.size() < 2)
            continue;
        std::stable_sort(g.reasons.begin(), g.reasons.end(),
                         [](const Reason& a, const Reason& b) { return a.kind < b.kind; });
        out.push_back(std::move(g));
    }
}

constexpr const char* kSettingsKey = "duplicates/notDuplicates";

} // namespace

QString ReasonText(const Reason& r, bool chinese) {
    switch (r.kind) {
    case ReasonKind::Name:
        return chinese ? QStringLiteral("同名：%1").arg(r.value)
                       : QStringLiteral("same name: %1").arg(r.value);
    case ReasonKind::PinyinCompany:
        return chinese ? QStringLiteral("姓名读音相同（%1），公司相同：%2").arg(r.pinyin, r.value)
                       : QStringLiteral("names sound alike (%1), same company: %2")
                             .arg(r.pinyin, r.value);
    case ReasonKind::PinyinBirthday:
        return chinese ? QStringLiteral("姓名读音相同（%1），生日相同：%2").arg(r.pinyin, r.value)
                       : QStringLiteral("names sound alike (%1), same birthday: %2")
                             .arg(r.pinyin, r.value);
    case ReasonKind::Phone:
        return chinese ? QStringLiteral("电话号码相同：%1").arg(r.value)
                       : QStringLiteral("same phone number: %1").arg(r.value);
    case ReasonKind::Email:
        return chinese ? QStringLiteral("E-mail 相同：%1").arg(r.value)
                       : QStringLiteral("same e-mail: %1").arg(r.value);
    }
    return {};
}

QString ReasonsText(const std::vector<Reason>& reasons, bool chinese) {
    QStringList parts;
    for (const Reason& r : reasons)
        parts << ReasonText(r, chinese);
    return parts.join(chinese ? QStringLiteral("；") : QStringLiteral("; "));
}

QByteArray RecordDigest(const TFriendRecord& r) {
    QCryptographicHash h(QCryptographicHash::Sha256);
    const auto line = [&](const std::string& s) {
        h.addData(QByteArrayView(s.data(), qsizetype(s.size())));
        h.addData(QByteArrayView("\n", 1));
    };
    line(r.Name);
    line(std::to_string(r.Sex));
    for (const auto field : kFieldsAfterSex)
        line(r.*field);
    // Half of it is plenty to tell records apart and keeps the settings file short.
    return h.result().left(16);
}

namespace {

uint64_t word(const unsigned char* bytes) {
    uint64_t w;
    std::memcpy(&w, bytes, sizeof w);
    return w;
}

int hexValue(char16_t c) {
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

} // namespace

namespace {

// The digests are halves of SHA-256: their first eight bytes are as good a hash as any.
uint64_t hashOf(const std::array<unsigned char, NotDuplicates::kDigestBytes>& d) {
    return word(d.data());
}

template <class Key> uint64_t hashOf(const Key& k) {
    return word(k.a.data()) * 0x9E3779B97F4A7C15ull ^ word(k.b.data());
}

} // namespace

template <class T> bool NotDuplicates::FlatSet<T>::insert(const T& k) {
    if ((count + 1) * 2 > cells.size())
        reserve(std::max<size_t>(count + 1, 512));
    const size_t mask = cells.size() - 1;
    for (size_t i = size_t(hashOf(k)) & mask;; i = (i + 1) & mask) {
        if (cells[i] == k)
            return false;
        if (cells[i] == T{}) {
            cells[i] = k;
            ++count;
            return true;
        }
    }
}

template <class T> bool NotDuplicates::FlatSet<T>::contains(const T& k) const {
    if (cells.empty())
        return false;
    const size_t mask = cells.size() - 1;
    for (size_t i = size_t(hashOf(k)) & mask;; i = (i + 1) & mask) {
        if (cells[i] == k)
            return true;
        if (cells[i] == T{})
            return false;
    }
}

template <class T> void NotDuplicates::FlatSet<T>::clear() {
    cells.clear();
    count = 0;
}

// Room for n without growing: at most half the cells taken.
template <class T> void NotDuplicates::FlatSet<T>::reserve(size_t n) {
    size_t size = 16;
    while (size < 2 * n)
        size *= 2;
    if (size <= cells.size())
        return;
    std::vector<T> old = std::move(cells);
    cells.assign(size, T{});
    count = 0;
    for (const T& k : old)
        if (!(k == T{}))
            insert(k);
}

std::optional<NotDuplicates::Digest> NotDuplicates::digestOf(const QByteArray& bytes) {
    if (size_t(bytes.size()) != kDigestBytes)
        return std::nullopt;
    Digest d;
    std::memcpy(d.data(), bytes.constData(), kDigestBytes);
    if (d == Digest{})
        return std::nullopt; // marks a free slot; SHA-256 gives it to nothing
    return d;
}

void NotDuplicates::rebuild() {
    m_pairSet.clear();
    m_held.clear();
    m_pairSet.reserve(m_pairs.size());
    m_held.reserve(2 * m_pairs.size());
    for (const Key& k : m_pairs) {
        m_pairSet.insert(k);
        m_held.insert(k.a);
        m_held.insert(k.b);
    }
}

void NotDuplicates::Load(QSettings& settings) {
    m_pairs.clear();
    m_pairSet.clear();
    m_held.clear();
    const QStringList entries = settings.value(QLatin1String(kSettingsKey)).toStringList();
    m_pairs.reserve(size_t(entries.size()));
    m_pairSet.reserve(size_t(entries.size()));
    m_held.reserve(2 * size_t(entries.size()));
    std::vector<Digest> digests;
    for (const QString& e : entries) {
        // "hex,hex[,hex...]", read in place; a part that is no digest is passed over.
        digests.clear();
        for (const QStringView part : QStringView(e).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            if (size_t(part.size()) != 2 * kDigestBytes)
                continue;
            Digest d;
            bool ok = true;
            for (size_t i = 0; i < kDigestBytes && ok; ++i) {
                const int hi = hexValue(part[qsizetype(2 * i)].unicode());
                const int lo = hexValue(part[qsizetype(2 * i + 1)].unicode());
                ok = hi >= 0 && lo >= 0;
                d[i] = static_cast<unsigned char>(hi * 16 + lo);
            }
            if (ok && d != Digest{})
                digests.push_back(d);
        }
        addDigests(digests);
    }
}

void NotDuplicates::Save(QSettings& settings) const {
    static const char kHex[] = "0123456789abcdef";
    QStringList entries;
    entries.reserve(qsizetype(m_pairs.size()));
    for (const Key& k : m_pairs) {
        QString e(qsizetype(4 * kDigestBytes + 1), QLatin1Char(','));
        QChar* out = e.data();
        for (const Digest* d : {&k.a, &k.b}) {
            for (const unsigned char byte : *d) {
                *out++ = QLatin1Char(kHex[byte >> 4]);
                *out++ = QLatin1Char(kHex[byte & 15]);
            }
            ++out; // the comma
        }
        entries << e;
    }
    if (entries.isEmpty())
        settings.remove(QLatin1String(kSettingsKey));
    else
        settings.setValue(QLatin1String(kSettingsKey), entries);
    settings.sync();
}

void NotDuplicates::addDigests(const std::vector<Digest>& digests) {
    for (size_t i = 0; i < digests.size(); ++i)
        for (size_t j = i + 1; j < digests.size(); ++j)
            addKey({std::min(digests[i], digests[j]), std::max(digests[i], digests[j])});
}

bool NotDuplicates::addKey(const Key& k) {
    if (!m_pairSet.insert(k))
        return false;
    m_pairs.push_back(k);
    m_held.insert(k.a);
    m_held.insert(k.b);
    return true;
}

void NotDuplicates::Add(const std::vector<QByteArray>& digests) {
    std::vector<Digest> ds;
    for (const QByteArray& d : digests)
        if (const std::optional<Digest> digest = digestOf(d))
            ds.push_back(*digest);
    addDigests(ds);
}

bool NotDuplicates::AddPair(const QByteArray& a, const QByteArray& b) {
    const std::optional<Digest> da = digestOf(a), db = digestOf(b);
    if (!da || !db)
        return false;
    return addKey({std::min(*da, *db), std::max(*da, *db)});
}

bool NotDuplicates::Remove(const QByteArray& a, const QByteArray& b) {
    const std::optional<Digest> da = digestOf(a), db = digestOf(b);
    if (!da || !db)
        return false;
    const Key k{std::min(*da, *db), std::max(*da, *db)};
    const auto at = std::find(m_pairs.begin(), m_pairs.end(), k);
    if (at == m_pairs.end())
        return false;
    // A user's 恢复, one pair at a time: the sets are made again.
    m_pairs.erase(at);
    rebuild();
    return true;
}

bool NotDuplicates::Apart(const QByteArray& a, const QByteArray& b) const {
    const std::optional<Digest> da = digestOf(a), db = digestOf(b);
    return da && db && m_pairSet.contains({std::min(*da, *db), std::max(*da, *db)});
}

bool NotDuplicates::Has(const QByteArray& digest) const {
    const std::optional<Digest> d = digestOf(digest);
    return d && m_held.contains(*d);
}

std::vector<NotDuplicates::Pair> NotDuplicates::Pairs() const {
    const auto bytes = [](const Digest& d) {
        return QByteArray(reinterpret_cast<const char*>(d.data()), qsizetype(d.size()));
    };
    std::vector<Pair> out;
    out.reserve(m_pairs.size());
    for (const Key& k : m_pairs)
        out.emplace_back(bytes(k.a), bytes(k.b));
    return out;
}

std::optional<std::vector<Group>> FindDuplicates(const std::string& workingFile,
                                                 const NotDuplicates& apart,
                                                 const Progress& progress) {
    const uint64_t total = FileSize(workingFile);
    TextFile f(workingFile);
    f.reset();
    // About 140 bytes a record and five keys a record in most books.
    KeyTable table(size_t(total / 28) + 1);
    Forest forest;
    std::vector<uint64_t> offsets;
    offsets.reserve(size_t(total / 140) + 1);
    TFriendRecord r;
    KeyScratch scratch;
    uint32_t index = 0;
    while (!f.eof()) {
        if ((index & 4095) == 0 && progress && !progress(int64_t(f.position()), int64_t(total)))
            return std::nullopt;
        offsets.push_back(f.position());
        ReadRecord(f, r);
        forest.add();
        scratch.forEach(r, [&](ReasonKind kind, const std::string& key) {
            const uint32_t first = table.firstWith(hashKey(kind, key), index);
            if (first != index)
                forest.unite(first, index);
        });
        ++index;
    }
    // Members of each set with more than one record, in record order.
    std::vector<uint32_t> count(forest.size(), 0);
    for (uint32_t i = 0; i < forest.size(); ++i)
        ++count[forest.root(i)];
    std::map<uint32_t, std::vector<uint32_t>> sets;
    for (uint32_t i = 0; i < forest.size(); ++i) {
        const uint32_t root = forest.root(i);
        if (count[root] > 1)
            sets[root].push_back(i);
    }
    // The candidates read again in file order, so the reads go forward through
    // the file once; each kept as what its group's check needs.
    std::unordered_map<uint32_t, Candidate> candidates;
    {
        std::vector<uint32_t> all;
        for (const auto& [root, members] : sets)
            all.insert(all.end(), members.begin(), members.end());
        std::sort(all.begin(), all.end());
        for (const uint32_t i : all) {
            f.seek(offsets[i]);
            ReadRecord(f, r);
            candidates.emplace(i, describe(r, scratch));
        }
    }
    std::vector<Group> groups;
    std::vector<const Candidate*> info;
    for (const auto& [root, members] : sets) {
        info.clear();
        for (const uint32_t m : members)
            info.push_back(&candidates.at(m));
        refine(members, info, apart, groups);
    }
    f.close();
    std::sort(groups.begin(), groups.end(),
              [](const Group& a, const Group& b) { return a.numbers.front() < b.numbers.front(); });
    if (progress)
        progress(int64_t(total), int64_t(total));
    return groups;
}

} // namespace duplicates
