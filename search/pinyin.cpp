/*
 * Turns names into toneless pinyin by two routes that have to agree: one over decoded text, the
 * other straight over code-page bytes. Both draw on one process-wide table that asks ICU on a miss
 * and keeps the answer, and the byte route puts a second cache, indexed by byte pair, in front of
 * it. Each route remembers whether a Han character has been met, because only the first takes a
 * surname reading, tried as a compound with the character after it before it is read alone.
 */
#include "search/pinyin.h"

#include <QHash>
#include <QMutex>
#include <QReadWriteLock>
#include <QRegularExpression>
#include <QSet>

#include <unicode/translit.h>
#include <unicode/unistr.h>

#include "store/codepage.h"

#include <array>
#include <atomic>
#include <memory>
#include <mutex>

namespace search {

namespace {

struct Readings {
    QString asSurname; // the character first in a name
    QString inName;    // anywhere else
};

// Lowercase ASCII without tones: "zhǎng" gives "zhang", "lǜ" gives "lu".
QString stripTones(const QString& latin) {
    // Decomposition splits ǎ into a plain a and a combining mark, which the loop drops. The dots
    // of ü go the same way, so lǜ and lù end up alike.
    const QString decomposed = latin.normalized(QString::NormalizationForm_D);
    QString out;
    out.reserve(decomposed.size());
    for (QChar c : decomposed) {
        if (c.category() == QChar::Mark_NonSpacing)
            continue;
        out.append(c.toLower());
    }
    return out;
}

// Needs i inside s. A lone surrogate comes back as its own value with width 1, so a caller that
// steps by width keeps moving.
char32_t codePointAt(QStringView s, qsizetype i, qsizetype* width) {
    if (s[i].isHighSurrogate() && i + 1 < s.size() && s[i + 1].isLowSurrogate()) {
        *width = 2;
        return QChar::surrogateToUcs4(s[i], s[i + 1]);
    }
    *width = 1;
    return s[i].unicode();
}

QString fromCodePoint(char32_t ch) {
    const char32_t one[] = {ch};
    return QString::fromUcs4(one, 1);
}

// m_lock guards the two reading caches and m_icuMutex the transliterator. They are not held
// together, so cached readings stay available while ICU works. Two threads that miss on the same
// character both ask ICU, and the later insert replaces an equal value.
class Table {
public:
    static Table& instance() {
        static Table table;
        return table;
    }

    Readings readings(char32_t ch) {
        {
            QReadLocker lock(&m_lock);
            const auto it = m_chars.constFind(ch);
            if (it != m_chars.constEnd())
                return *it;
        }
        Readings r;
        {
            QMutexLocker icuLock(&m_icuMutex);
            const QString c = fromCodePoint(ch);
            r.asSurname = lastSyllable(names(c));
            // Read after another character, so no surname rule applies.
            r.inName = lastSyllable(names(QStringLiteral("一") + c));
        }
        QWriteLocker lock(&m_lock);
        // Characters without a reading are stored too, with empty strings, so ICU is not asked
        // about them again.
        m_chars.insert(ch, r);
        return r;
    }

    // The surname reading of the first character when the first two form a
    // compound surname whose reading differs (万俟 mo qi), else an empty string.
    QString compoundSurname(char32_t first, char32_t second) {
        // The first character fills the high 32 bits, as in the constructor: 万俟 (U+4E07, U+4FDF)
        // gives 0x00004E0700004FDF. Both places must build the key alike.
        const quint64 key = (quint64(first) << 32) | second;
        // Read without a lock: the set is complete before instance() hands the table out, and does
        // not change afterwards.
        if (!m_compounds.contains(key))
            return {};
        {
            QReadLocker lock(&m_lock);
            const auto it = m_compoundReadings.constFind(key);
            if (it != m_compoundReadings.constEnd())
                return *it;
        }
        QString reading;
        {
            QMutexLocker icuLock(&m_icuMutex);
            const QStringList parts =
                names(fromCodePoint(first) + fromCodePoint(second)).split(u' ', Qt::SkipEmptyParts);
            // Only the first character's syllable is kept. The second is read by readings() on its
            // own turn, like any later character.
            if (!parts.isEmpty())
                reading = parts.first();
        }
        QWriteLocker lock(&m_lock);
        m_compoundReadings.insert(key, reading);
        return reading;
    }

private:
    Table() {
        UErrorCode status = U_ZERO_ERROR;
        m_names.reset(
            icu::Transliterator::createInstance("Han-Latin/Names", UTRANS_FORWARD, status));
        if (U_FAILURE(status))
            m_names.reset();
        // Without a transliterator names() gives empty text, so Han characters have no reading and
        // names keep only their other letters and digits.
        if (!m_names)
            return;
        // The rules name the compound surnames by the character that follows
        // the first one ("{万}' '?俟 > mò"); only those pairs need the pair's
        // own reading, every other character is read alone.
        icu::UnicodeString rules;
        // False leaves unprintable characters unescaped, so the pattern below can match them as
        // single characters.
        m_names->toRules(rules, false);
        const QString text = QString::fromUtf16(rules.getBuffer(), rules.length());
        static const QRegularExpression pairRule(QStringLiteral("\\{(.)\\}' '\\?(.)"));
        for (auto it = pairRule.globalMatch(text); it.hasNext();) {
            const auto m = it.next();
            // The pattern's dot matches a whole code point, which may be two UTF-16 units, hence
            // codePointAt. The width is not needed here.
            qsizetype w = 0;
            const char32_t a = codePointAt(m.capturedView(1), 0, &w);
            const char32_t b = codePointAt(m.capturedView(2), 0, &w);
            m_compounds.insert((quint64(a) << 32) | b);
        }
    }

    // Call with m_icuMutex held, since transliterate runs on the shared object. The constructor of
    // u copies the text, which ICU then rewrites in place.
    QString names(const QString& text) {
        if (!m_names)
            return {};
        icu::UnicodeString u(reinterpret_cast<const UChar*>(text.utf16()), int(text.size()));
        m_names->transliterate(u);
        return stripTones(QString::fromUtf16(u.getBuffer(), u.length()));
    }

    // The character asked about stands last in the text, so "yi zhang" gives "zhang". One
    // character outside a to z rejects the whole part.
    static QString lastSyllable(const QString& spaced) {
        const QStringList parts = spaced.split(u' ', Qt::SkipEmptyParts);
        if (parts.isEmpty())
            return {};
        QString s = parts.last();
        for (QChar c : s)
            if (c < u'a' || c > u'z')
                return {}; // no reading: ICU left the character as it was
        return s;
    }

    QReadWriteLock m_lock;
    QHash<char32_t, Readings> m_chars;
    QHash<quint64, QString> m_compoundReadings;
    QSet<quint64> m_compounds; // written only in the constructor
    QMutex m_icuMutex;         // one transliterator, used by one thread at a time
    std::unique_ptr<icu::Transliterator> m_names;
};

// Letters and digits other than Han as one lowercase ASCII-folded entry.
QString foldRun(QStringView run) {
    // Compatibility composition turns full-width letters into plain ones before marks and case go.
    // Letters of other scripts remain in their script.
    return stripTones(run.toString().normalized(QString::NormalizationForm_KC));
}

} // namespace

bool isHan(char32_t ch) {
    return QChar::script(ch) == QChar::Script_Han;
}

QString syllableOf(char32_t ch) {
    if (!isHan(ch))
        return {};
    return Table::instance().readings(ch).inName;
}

// Steps by code point and keeps runStart at -1 outside a run. The surname turn belongs to the
// first Han character, not the first position: "Tom张三" gives "tom", "zhang", "san".
QStringList nameSyllables(QStringView name) {
    QStringList out;
    Table& table = Table::instance();
    bool firstHan = true;
    qsizetype runStart = -1;
    const auto endRun = [&](qsizetype at) {
        if (runStart >= 0)
            out.append(foldRun(name.sliced(runStart, at - runStart)));
        runStart = -1;
    };
    for (qsizetype i = 0; i < name.size();) {
        qsizetype width = 1;
        const char32_t ch = codePointAt(name, i, &width);
        if (isHan(ch)) {
            endRun(i);
            QString syllable;
            if (firstHan) {
                firstHan = false;
                qsizetype nextWidth = 1;
                // Only looks ahead; nextWidth is dropped because the next character still gets its
                // own pass through the loop.
                if (i + width < name.size())
                    syllable = table.compoundSurname(ch, codePointAt(name, i + width, &nextWidth));
                if (syllable.isEmpty())
                    syllable = table.readings(ch).asSurname;
            } else {
                syllable = table.readings(ch).inName;
            }
            // A character without a reading adds no entry, yet it has ended the run before it and,
            // if first, used up the surname turn.
            if (!syllable.isEmpty())
                out.append(syllable);
        } else if (QChar::isLetterOrNumber(ch)) {
            if (runStart < 0)
                runStart = i;
        } else {
            endRun(i);
        }
        i += width;
    }
    endRun(name.size());
    return out;
}

namespace {

// Per two-byte character of the code page, what the name reader needs:
// filled in the first time the character is met, once, under a lock; read
// without one after.
class CodePageReadings {
public:
    // Unknown marks an unfilled entry. Other covers letters that are neither ASCII nor Han and
    // pairs that do not decode to one character; it sends the caller to the decoded route.
    enum Kind : uint8_t { Unknown, Han, Separator, Other };
    struct Entry {
        std::atomic<uint8_t> kind{Unknown};
        char32_t ch = 0;
        std::string asSurname, inName;
    };

    static CodePageReadings& instance() {
        static CodePageReadings readings;
        return readings;
    }

    const Entry& entry(unsigned char lead, unsigned char trail) {
        // The caller must have checked both bytes. Each lead owns 191 slots, so B0 A1 lands at 47
        // * 191 + 97 = 9074.
        Entry& e = m_entries[(lead - 0x81u) * kTrails + (trail - 0x40u)];
        if (e.kind.load(std::memory_order_acquire) != Unknown)
            return e;
        std::lock_guard lock(m_fill);
        // Another thread may have filled the entry while this one waited. Filling it again would
        // rewrite strings that readers already use without a lock.
        if (e.kind.load(std::memory_order_relaxed) != Unknown)
            return e;
        const char pair[2] = {char(lead), char(trail)};
        const QString c = FromCodePage(std::string_view(pair, 2));
        Kind kind = Other;
        if (c.size() == 1 && c[0] != QChar::ReplacementCharacter && !c[0].isSurrogate()) {
            e.ch = c[0].unicode();
            if (isHan(e.ch)) {
                const Readings r = Table::instance().readings(e.ch);
                e.asSurname = r.asSurname.toStdString();
                e.inName = r.inName.toStdString();
                kind = Han;
            } else if (!QChar::isLetterOrNumber(e.ch)) {
                kind = Separator;
            }
        }
        // Stored last: the release pairs with the acquire above, so whoever sees a kind also sees
        // the finished character and strings.
        e.kind.store(kind, std::memory_order_release);
        return e;
    }

private:
    static constexpr unsigned kTrails = 0xFE - 0x40 + 1;
    std::array<Entry, (0xFE - 0x81 + 1) * kTrails> m_entries;
    std::mutex m_fill;
};

bool isTrail(unsigned char c) {
    return c >= 0x40 && c <= 0xFE && c != 0x7F;
}

} // namespace

bool appendNameSyllables(std::string& out, std::string_view bytes, std::string_view separator) {
    CodePageReadings& readings = CodePageReadings::instance();
    Table& table = Table::instance();
    const size_t start = out.size();
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t n = bytes.size();
    bool any = false, inRun = false, firstHan = true;
    // Cuts off syllables already written, so a failure halfway leaves the caller's text as it was.
    const auto fail = [&] {
        out.resize(start);
        return false;
    };
    // Called once per entry. Text already in out before the call gets no separator after it.
    const auto begin = [&] {
        if (any)
            out.append(separator);
        any = true;
    };
    for (size_t i = 0; i < n;) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
                               (c >= 'A' && c <= 'Z');
            if (alnum) {
                if (!inRun)
                    begin();
                inRun = true;
                out.push_back(c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : char(c));
            } else {
                inRun = false;
            }
            ++i;
            continue;
        }
        // The second byte of a four-byte sequence is a digit, below the trail range, so such
        // sequences fail here along with a lead byte at the end.
        if (c == 0x80 || c == 0xFF || i + 1 >= n || !isTrail(p[i + 1]))
            return fail();
        const CodePageReadings::Entry& e = readings.entry(c, p[i + 1]);
        const auto kind = e.kind.load(std::memory_order_relaxed);
        if (kind == CodePageReadings::Other)
            return fail();
        inRun = false;
        if (kind == CodePageReadings::Han) {
            const std::string* syllable = &e.inName;
            // Declared out here so that the pointer to it stays valid until the append below.
            std::string compound;
            if (firstHan) {
                firstHan = false;
                syllable = &e.asSurname;
                // A compound surname is named by the character after the first.
                char32_t next = 0;
                // At the end of the bytes next stays 0 and no compound is tried. A following
                // character that cannot be read as ASCII or a pair fails the whole name, since it
                // might decide the surname.
                if (i + 2 < n && p[i + 2] < 0x80)
                    next = p[i + 2];
                else if (i + 3 < n && p[i + 2] != 0x80 && p[i + 2] != 0xFF && isTrail(p[i + 3]))
                    next = readings.entry(p[i + 2], p[i + 3]).ch;
                else if (i + 2 < n)
                    return fail();
                if (next != 0) {
                    compound = table.compoundSurname(e.ch, next).toStdString();
                    if (!compound.empty())
                        syllable = &compound;
                }
            }
            if (!syllable->empty()) {
                begin();
                out += *syllable;
            }
        }
        i += 2;
    }
    return true;
}

QString pinyinKey(QStringView name) {
    // Joining loses the borders between syllables, so "xi" "an" and "xian" share a key.
    return nameSyllables(name).join(QString());
}

} // namespace search
