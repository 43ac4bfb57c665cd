#include "birthday/birthdate.h"

#include <QDate>
#include <QStringDecoder>

#include <array>

namespace birthday {

namespace {

// No form of a date is longer than this, spaces and all.
constexpr qsizetype kLongestText = 128;

constexpr int kAppleNoYear = 1604;

// Full-width digits and separators as plain ones, without white space: IMEs
// give "１９８５－０３－１２", and people put spaces between the parts.
// Written into `out` (kLongestText characters); returns the length.
qsizetype normalize(QStringView text, char16_t* out) {
    qsizetype n = 0;
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (c.isSpace())
            continue;
        if (u >= u'\uFF10' && u <= u'\uFF19')
            out[n++] = char16_t(u'0' + (u - u'\uFF10'));
        else if (u == u'\uFF0D')
            out[n++] = u'-';
        else if (u == u'\uFF0F')
            out[n++] = u'/';
        else if (u == u'\uFF0E')
            out[n++] = u'.';
        else
            out[n++] = u;
    }
    return n;
}

// A Chinese numeral character: 0 to 9, or 10, 20, 30 for 十, 廿, 卅; -1 else.
int chineseDigit(QChar c) {
    switch (c.unicode()) {
    case u'〇':
    case u'零':
        return 0;
    case u'一':
        return 1;
    case u'二':
        return 2;
    case u'三':
        return 3;
    case u'四':
        return 4;
    case u'五':
        return 5;
    case u'六':
        return 6;
    case u'七':
        return 7;
    case u'八':
        return 8;
    case u'九':
        return 9;
    case u'十':
        return 10;
    case u'廿':
        return 20;
    case u'卅':
        return 30;
    default:
        return -1;
    }
}

struct Number {
    int value = 0;
    int digits = 0;       // characters read
    bool chinese = false; // written in Chinese numerals
    bool tens = false;    // with 十, 廿 or 卅 ("十二", "廿三"), not digit by digit
};

class Scanner {
public:
    explicit Scanner(QStringView s) : m_s(s) {}

    bool done() const { return m_i == m_s.size(); }
    void seek(qsizetype i) { m_i = i; }
    bool eat(QChar c) {
        if (done() || m_s[m_i] != c)
            return false;
        ++m_i;
        return true;
    }
    bool eat(QStringView word) {
        if (!m_s.sliced(m_i).startsWith(word))
            return false;
        m_i += word.size();
        return true;
    }
    // One of the characters of `set`, which is then `taken`.
    bool eatAny(QStringView set, QChar* taken) {
        if (done() || !set.contains(m_s[m_i]))
            return false;
        *taken = m_s[m_i++];
        return true;
    }

    // ASCII digits, or a Chinese numeral ("三", "十二", "廿一", "一九八五").
    std::optional<Number> number() {
        Number n;
        while (!done() && m_s[m_i] >= u'0' && m_s[m_i] <= u'9' && n.digits < 9) {
            n.value = n.value * 10 + (m_s[m_i].unicode() - u'0');
            ++n.digits;
            ++m_i;
        }
        if (n.digits > 0)
            return n;
        std::array<int, 8> d{};
        while (!done() && n.digits < int(d.size()) && chineseDigit(m_s[m_i]) >= 0)
            d[size_t(n.digits++)] = chineseDigit(m_s[m_i++]);
        if (n.digits == 0)
            return std::nullopt;
        n.chinese = true;
        const auto isOnes = [](int v) { return v >= 1 && v <= 9; };
        int tensAt = -1;
        for (int k = 0; k < n.digits; ++k) {
            if (d[size_t(k)] >= 10) {
                if (tensAt >= 0)
                    return std::nullopt; // a second 十 makes no numeral
                tensAt = k;
            }
        }
        if (tensAt < 0) {
            for (int k = 0; k < n.digits; ++k)
                n.value = n.value * 10 + d[size_t(k)];
            return n;
        }
        n.tens = true;
        const int tens = d[size_t(tensAt)];
        if (tensAt == 0 && n.digits == 1) {
            n.value = tens; // 十, 廿, 卅
        } else if (tensAt == 0 && n.digits == 2 && isOnes(d[1])) {
            n.value = tens + d[1]; // 十二, 廿三
        } else if (tens == 10 && tensAt == 1 && isOnes(d[0]) && n.digits <= 3 &&
                   (n.digits == 2 || isOnes(d[2]))) {
            n.value = d[0] * 10 + (n.digits == 3 ? d[2] : 0); // 二十, 二十三
        } else {
            return std::nullopt;
        }
        return n;
    }

private:
    QStringView m_s;
    qsizetype m_i = 0;
};

bool validGregorian(int year, int month, int day) {
    // Without a year, 29 February is a birthday all the same.
    return QDate::isValid(year ? year : 2000, month, day);
}

bool validYear(const Number& y) {
    return y.digits == 4 && !y.tens && y.value >= 1000;
}

// The numeric forms: 19850312, 1985-3-12 (also / or .), --03-12, --0312, 03-12.
std::optional<Birthdate> numeric(QStringView s, Calendar calendar) {
    Scanner sc(s);
    Birthdate b;
    b.calendar = calendar;
    if (s.startsWith(u'-') && sc.eat(u'-') && sc.eat(u'-')) {
        const auto m = sc.number();
        if (!m || m->chinese)
            return std::nullopt;
        if (m->digits == 4 && sc.done()) { // --MMDD
            b.month = m->value / 100;
            b.day = m->value % 100;
        } else {
            const auto d = sc.eat(u'-') ? sc.number() : std::nullopt;
            if (m->digits != 2 || !d || d->chinese || d->digits != 2 || !sc.done())
                return std::nullopt;
            b.month = m->value;
            b.day = d->value;
        }
        return b;
    }
    const auto first = sc.number();
    if (!first || first->chinese)
        return std::nullopt;
    if (first->digits == 8 && sc.done()) {
        b.year = first->value / 10000;
        b.month = first->value / 100 % 100;
        b.day = first->value % 100;
        return b.year >= 1000 ? std::optional(b) : std::nullopt;
    }
    QChar sep;
    if (!sc.eatAny(u"-/.", &sep))
        return std::nullopt;
    const auto second = sc.number();
    if (!second || second->chinese || second->digits > 2)
        return std::nullopt;
    if (sc.done()) { // 03-12
        if (sep != u'-' || first->digits > 2)
            return std::nullopt;
        b.month = first->value;
        b.day = second->value;
        return b;
    }
    const auto third = sc.eat(sep) ? sc.number() : std::nullopt;
    if (!validYear(*first) || !third || third->chinese || third->digits > 2 || !sc.done())
        return std::nullopt;
    b.year = first->value;
    b.month = second->value;
    b.day = third->value;
    return b;
}

// The forms with words: [year 年] [闰] month 月 day [日|号]. `marked` is the
// calendar a 农历 or 公历 before it named; without one, lunar month or day
// names, or Chinese numerals, make it lunar.
std::optional<Birthdate> worded(QStringView s, std::optional<Calendar> marked) {
    Scanner sc(s);
    Birthdate b;
    bool lunarWords = false; // 闰, 正月, 冬月, 腊月, 初五, 廿三: only lunar dates have them
    bool chineseDigits = false; // 三月十二: the way lunar dates are written
    if (const auto y = sc.number(); y && sc.eat(u'年')) {
        if (!validYear(*y))
            return std::nullopt;
        b.year = y->value;
        chineseDigits |= y->chinese;
    } else {
        sc.seek(0);
    }
    if (sc.eat(u'闰')) {
        b.leapMonth = true;
        lunarWords = true;
    }
    if (sc.eat(u'正'))
        b.month = 1;
    else if (sc.eat(u'冬'))
        b.month = 11;
    else if (sc.eat(u'腊'))
        b.month = 12;
    if (b.month) {
        lunarWords = true;
    } else {
        const auto m = sc.number();
        if (!m || m->digits > 2)
            return std::nullopt;
        b.month = m->value;
        chineseDigits |= m->chinese;
    }
    if (!sc.eat(u'月'))
        return std::nullopt;
    if (sc.eat(u'初')) {
        const auto d = sc.number();
        if (!d || !d->chinese || d->digits != 1 || d->value < 1 || d->value > 10)
            return std::nullopt;
        b.day = d->value;
        lunarWords = true;
    } else {
        const auto d = sc.number();
        if (!d || d->digits > 3 || (!d->chinese && d->digits > 2))
            return std::nullopt;
        b.day = d->value;
        chineseDigits |= d->chinese;
    }
    sc.eat(u'日') || sc.eat(u'号');
    if (!sc.done())
        return std::nullopt;
    if (marked == Calendar::Gregorian && lunarWords)
        return std::nullopt;
    b.calendar =
        marked.value_or(lunarWords || chineseDigits ? Calendar::Lunar : Calendar::Gregorian);
    return b;
}

bool valid(const Birthdate& b) {
    if (b.month < 1 || b.month > 12 || b.day < 1)
        return false;
    if (b.lunar())
        return b.day <= 30;
    return !b.leapMonth && validGregorian(b.year, b.month, b.day);
}

} // namespace

std::optional<Birthdate> ParseBirthdate(QStringView text) {
    if (text.size() > kLongestText)
        return std::nullopt;
    char16_t buffer[kLongestText];
    QStringView rest(buffer, normalize(text, buffer));
    // 农历, 阴历 (lunar); 公历, 阳历 (Gregorian).
    std::optional<Calendar> marked;
    if (rest.size() > 2 && rest[1] == u'历') {
        const char16_t first = rest[0].unicode();
        if (first == u'农' || first == u'阴')
            marked = Calendar::Lunar;
        else if (first == u'公' || first == u'阳')
            marked = Calendar::Gregorian;
        if (marked)
            rest = rest.sliced(2);
    }
    std::optional<Birthdate> b = numeric(rest, marked.value_or(Calendar::Gregorian));
    if (!b)
        b = worded(rest, marked);
    if (!b || !valid(*b))
        return std::nullopt;
    // Apple writes a birthday without a year as the year 1604, and programs
    // that copy the card keep the year but drop the parameter that said so.
    if (!b->lunar() && b->year == kAppleNoYear)
        b->year = 0;
    return b;
}

namespace {

// Read for every contact of the store: decoded on the stack, without a QString.
// No encoding makes more UTF-16 units of a text than it has bytes.
std::optional<Birthdate> parseEncoded(std::string_view bytes, QStringDecoder& decoder) {
    constexpr qsizetype kMostBytes = kLongestText * 4;
    if (qsizetype(bytes.size()) > kMostBytes)
        return std::nullopt;
    QChar buffer[kMostBytes];
    qsizetype n = 0;
    bool ascii = true;
    for (const char c : bytes) {
        ascii = ascii && static_cast<unsigned char>(c) < 0x80;
        buffer[n++] = QChar(static_cast<unsigned char>(c));
    }
    if (!ascii)
        n = decoder.appendToBuffer(buffer, QByteArrayView(bytes.data(), qsizetype(bytes.size()))) -
            buffer;
    return ParseBirthdate(QStringView(buffer, n));
}

} // namespace

std::optional<Birthdate> ParseBirthdateBytes(std::string_view bytes) {
    // GB18030 reads every GBK pair; no character of a date is outside GBK.
    thread_local QStringDecoder decoder("GB18030", QStringConverter::Flag::Stateless);
    return parseEncoded(bytes, decoder);
}

std::optional<Birthdate> ParseBirthdateUtf8(std::string_view bytes) {
    thread_local QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    return parseEncoded(bytes, decoder);
}

QString IsoDateText(const Birthdate& b) {
    if (b.lunar())
        return {};
    const QString monthDay = QStringLiteral("%1-%2")
                                 .arg(b.month, 2, 10, QLatin1Char('0'))
                                 .arg(b.day, 2, 10, QLatin1Char('0'));
    return b.year ? QStringLiteral("%1-%2").arg(b.year, 4, 10, QLatin1Char('0')).arg(monthDay)
                  : QStringLiteral("--") + monthDay;
}

QString LunarDateText(int month, bool leapMonth, int day) {
    static const char16_t* const kMonths[] = {u"正", u"二", u"三", u"四", u"五", u"六",
                                              u"七", u"八", u"九", u"十", u"冬", u"腊"};
    static const char16_t* const kOnes[] = {u"十", u"一", u"二", u"三", u"四",
                                            u"五", u"六", u"七", u"八", u"九"};
    QString text;
    if (leapMonth)
        text += u'闰';
    text += QString::fromUtf16(kMonths[(month - 1) % 12]) + u'月';
    if (day <= 10)
        text += u'初' + QString::fromUtf16(kOnes[day % 10]);
    else if (day < 20)
        text += u'十' + QString::fromUtf16(kOnes[day % 10]);
    else if (day == 20)
        text += QStringLiteral("二十");
    else if (day < 30)
        text += u'廿' + QString::fromUtf16(kOnes[day % 10]);
    else
        text += QStringLiteral("三十");
    return text;
}

} // namespace birthday
