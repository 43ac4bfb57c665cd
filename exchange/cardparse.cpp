// Reading the syntax of a card: unfolding, parameters, transfer encodings,
// charsets and escapes, with the tolerance real phones and mail programs need.

#include "exchange/card.h"

#include <QByteArrayView>
#include <QStringDecoder>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>

namespace exchange::card {

namespace {

bool isNameChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.';
}

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

QByteArray unquote(QByteArray v) {
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"')
        return v.mid(1, v.size() - 2);
    return v;
}

// A bare 2.1 parameter names its value; the kind follows from the value.
const char* bareParamName(const QByteArray& upper) {
    static const char* const encodings[] = {"QUOTED-PRINTABLE", "BASE64", "B", "8BIT", "7BIT"};
    for (const char* e : encodings)
        if (upper == e)
            return "ENCODING";
    static const char* const values[] = {"INLINE", "URL", "URI", "CONTENT-ID", "CID"};
    for (const char* v : values)
        if (upper == v)
            return "VALUE";
    return "TYPE";
}

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Soft line breaks are joined while unfolding; an "=" that starts no escape
// stays as it is, as lenient readers do.
QByteArray decodeQuotedPrintable(const QByteArray& in) {
    QByteArray out;
    out.reserve(in.size());
    for (qsizetype i = 0; i < in.size(); ++i) {
        const char c = in[i];
        if (c == '=' && i + 2 < in.size() && hexValue(in[i + 1]) >= 0 && hexValue(in[i + 2]) >= 0) {
            out += char(hexValue(in[i + 1]) * 16 + hexValue(in[i + 2]));
            i += 2;
        } else if (c == '=' && i + 1 == in.size()) {
            // a soft break at the very end
        } else {
            out += c;
        }
    }
    return out;
}

// The value of the first parameter of that name, without a copy.
QByteArrayView paramView(const Property& p, QByteArrayView name) {
    for (const Param& param : p.params)
        if (param.name.size() == name.size() && QByteArrayView(param.name) == name)
            return param.value;
    return {};
}

bool isQuotedPrintable(QByteArrayView encoding) {
    return encoding.size() == 16 && encoding.compare("QUOTED-PRINTABLE", Qt::CaseInsensitive) == 0;
}

bool isBase64(QByteArrayView encoding) {
    return (encoding.size() == 1 && (encoding[0] == 'b' || encoding[0] == 'B')) ||
           (encoding.size() == 6 && encoding.compare("BASE64", Qt::CaseInsensitive) == 0);
}

bool isQuotedPrintable(const Property& p) {
    return !p.params.empty() && isQuotedPrintable(paramView(p, "ENCODING"));
}

bool isBase64(const Property& p) {
    return !p.params.empty() && isBase64(paramView(p, "ENCODING"));
}

bool isAscii(QByteArrayView bytes) {
    for (const char c : bytes)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

// GB18030 through one decoder per thread: looking the codec up by name costs
// more than decoding a name. ASCII skips it.
QString gb18030(QByteArrayView bytes) {
    if (isAscii(bytes))
        return QString::fromLatin1(bytes);
    thread_local QStringDecoder gb("GB18030", QStringConverter::Flag::Stateless);
    QString text = gb(bytes);
    gb.resetState();
    return text;
}

// Bytes of no stated charset in a file whose undeclared text is UTF-8. Only a
// value the file's decision did not cover (base64 text, a pipe read once) can
// be no UTF-8: then it is GBK, as old phones write it.
QString utf8OrGbk(QByteArrayView bytes) {
    if (isAscii(bytes))
        return QString::fromLatin1(bytes);
    thread_local QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    QString text = utf8(bytes);
    if (!utf8.hasError())
        return text;
    utf8.resetState();
    return gb18030(bytes);
}

QString undeclaredText(const Property& p, QByteArrayView bytes) {
    return p.undeclaredGb18030 ? gb18030(bytes) : utf8OrGbk(bytes);
}

// NUL bytes are no text (a card of nothing else has nothing to import).
QString withoutNul(QString text) {
    if (text.contains(QChar(0)))
        text.remove(QChar(0));
    return text;
}

bool isBase64Text(QByteArrayView s) {
    if (s.isEmpty())
        return false;
    for (char c : s)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '+' || c == '/' || c == '='))
            return false;
    return true;
}

} // namespace

namespace {

// Sets a byte array to bytes, keeping its allocation when it has one.
void assign(QByteArray& to, QByteArrayView from) {
    // An empty group or parameter value is the common case: a null array
    // stays null rather than going through a reallocation of nothing.
    if (from.isEmpty() && to.isEmpty())
        return;
    to.resize(from.size()); // never shrinks the allocation
    if (!from.isEmpty())
        std::memcpy(to.data(), from.data(), size_t(from.size()));
}

void assignUpper(QByteArray& to, QByteArrayView from) {
    assign(to, from);
    for (char& c : to)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
}

QByteArrayView unquoted(QByteArrayView v) {
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"')
        return v.sliced(1, v.size() - 2);
    return v;
}

} // namespace

bool ParseProperty(QByteArrayView line, Property& p) {
    // Param objects are reused too (see SplitCard); params is cut to the
    // count at the end.
    size_t params = 0;
    qsizetype i = 0;
    const qsizetype n = line.size();
    while (i < n && isBlank(line[i]))
        ++i;
    const qsizetype nameStart = i;
    while (i < n && isNameChar(line[i]))
        ++i;
    if (i == nameStart || i == n || (line[i] != ':' && line[i] != ';'))
        return false;
    QByteArrayView name = line.sliced(nameStart, i - nameStart);
    const qsizetype dot = name.lastIndexOf('.');
    assign(p.group, dot >= 0 ? name.first(dot) : QByteArrayView());
    if (dot >= 0)
        name = name.sliced(dot + 1);
    if (name.isEmpty())
        return false;
    assignUpper(p.name, name);
    while (i < n && line[i] == ';') {
        ++i;
        const qsizetype start = i;
        bool quoted = false;
        while (i < n && (quoted || (line[i] != ';' && line[i] != ':'))) {
            if (line[i] == '"')
                quoted = !quoted;
            ++i;
        }
        if (i == n) {
            p.params.resize(params);
            return false; // no colon: no value
        }
        const QByteArrayView param = line.sliced(start, i - start).trimmed();
        if (param.isEmpty())
            continue;
        const qsizetype eq = param.indexOf('=');
        if (params == p.params.size())
            p.params.emplace_back();
        Param& added = p.params[params++];
        if (eq < 0) {
            assignUpper(added.name, param);
            assign(added.name, bareParamName(added.name));
            assign(added.value, unquoted(param));
        } else {
            assignUpper(added.name, param.first(eq).trimmed());
            assign(added.value, unquoted(param.sliced(eq + 1).trimmed()));
        }
    }
    p.params.resize(params);
    if (i >= n || line[i] != ':')
        return false;
    assign(p.value, line.sliced(i + 1));
    p.kind = KindOf(p.name);
    p.undeclaredGb18030 = false;
    return true;
}

bool IsLine(QByteArrayView trimmed, QByteArrayView what) {
    return trimmed.size() == what.size() && trimmed.compare(what, Qt::CaseInsensitive) == 0;
}

Prop KindOf(QByteArrayView upperName) {
    static constexpr std::pair<std::string_view, Prop> names[] = {
        {"FN", Prop::Fn},           {"N", Prop::N},
        {"TEL", Prop::Tel},         {"EMAIL", Prop::Email},
        {"ADR", Prop::Adr},         {"ORG", Prop::Org},
        {"URL", Prop::Url},         {"NOTE", Prop::Note},
        {"BDAY", Prop::Bday},       {"NICKNAME", Prop::Nickname},
        {"PHOTO", Prop::Photo},     {"IMPP", Prop::Impp},
        {"UID", Prop::Uid},         {"VERSION", Prop::Version},
        {"GENDER", Prop::Gender},   {"X-GENDER", Prop::Gender},
        {"X-SEX", Prop::Gender},    {"X-WAB-GENDER", Prop::WabGender},
        {"X-ABLABEL", Prop::Label}, {"BEGIN", Prop::Structure},
        {"END", Prop::Structure}};
    const std::string_view name(upperName.data(), size_t(upperName.size()));
    for (const auto& [known, kind] : names)
        if (name == known)
            return kind;
    if (name.starts_with("X-"))
        return Prop::OtherX;
    return Prop::Other;
}

QByteArray ParamValue(const Property& p, const char* name) {
    return paramView(p, name).toByteArray();
}

QStringList Types(const Property& p) {
    QStringList types;
    for (const Param& param : p.params) {
        if (param.name != "TYPE")
            continue;
        for (const QByteArray& t : param.value.split(','))
            if (const QByteArray v = unquote(t.trimmed()).toLower(); !v.isEmpty())
                types += QString::fromLatin1(v);
    }
    return types;
}

bool HasType(const Property& p, const char* type) {
    // No list is built: this runs for every phone number of every card.
    const QByteArrayView wanted(type);
    bool found = false;
    ForEachType(p, [&](QByteArrayView token) {
        return found = token.compare(wanted, Qt::CaseInsensitive) == 0;
    });
    return found;
}

QByteArray ValueBytes(const Property& p) {
    if (p.params.empty())
        return p.value;
    const QByteArrayView encoding = paramView(p, "ENCODING");
    if (isQuotedPrintable(encoding))
        return decodeQuotedPrintable(p.value);
    if (isBase64(encoding)) {
        QByteArray compact = p.value;
        compact.replace(' ', "").replace('\t', "");
        return QByteArray::fromBase64(compact);
    }
    return p.value;
}

namespace {
QString decodedText(const Property& p);
} // namespace

QString RawText(const Property& p) {
    return withoutNul(decodedText(p));
}

namespace {

QString decodedText(const Property& p) {
    // Most properties have no parameters: the value is read where it stands.
    if (p.params.empty())
        return undeclaredText(p, p.value);
    const QByteArray bytes = ValueBytes(p);
    QByteArray charset = paramView(p, "CHARSET").toByteArray().toUpper();
    if (charset.isEmpty())
        return undeclaredText(p, bytes);
    // Bytes that are no character of the named charset become U+FFFD one by
    // one; the text is never read again in another code page, which would
    // garble the characters that were right.
    if (charset == "UTF-8" || charset == "UTF8")
        return QString::fromUtf8(bytes);
    // GB2312 and GBK labels are written on text that uses all of GBK; GB18030
    // reads every one of those bytes.
    if (charset == "GB2312" || charset == "GBK" || charset == "CP936" || charset == "EUC-CN" ||
        charset == "X-GBK")
        return gb18030(bytes);
    QStringDecoder decoder(charset.constData(), QStringConverter::Flag::Stateless);
    if (decoder.isValid())
        return decoder(bytes);
    // A charset nobody knows: read as the file's text that names none.
    return undeclaredText(p, bytes);
}

} // namespace

bool UndeclaredTextIsUtf8(const Property& p) {
    if (p.params.empty())
        return QByteArrayView(p.value).isValidUtf8();
    if (!paramView(p, "CHARSET").isEmpty() || isBase64(p))
        return true;
    return QByteArrayView(ValueBytes(p)).isValidUtf8();
}

void ReadUndeclaredAsGb18030(std::vector<Property>& props, bool gb18030) {
    for (Property& p : props)
        p.undeclaredGb18030 =
            gb18030 && (p.params.empty() || (paramView(p, "CHARSET").isEmpty() && !isBase64(p)));
}

void DecideUndeclaredText(std::vector<Property>& props) {
    const bool utf8 = std::all_of(props.begin(), props.end(),
                                  [](const Property& p) { return UndeclaredTextIsUtf8(p); });
    ReadUndeclaredAsGb18030(props, !utf8);
}

QByteArrayView Bare(QByteArrayView line) {
    // Runs for every line of every card: bytes compared in place.
    const auto bom = [](const char* p) {
        return uchar(p[0]) == 0xEF && uchar(p[1]) == 0xBB && uchar(p[2]) == 0xBF;
    };
    const char* b = line.data();
    const char* e = b + line.size();
    for (;;) {
        if (b < e && uchar(*b) <= 0x20)
            ++b;
        else if (e - b >= 3 && bom(b))
            b += 3;
        else
            break;
    }
    for (;;) {
        if (b < e && uchar(e[-1]) <= 0x20)
            --e;
        else if (e - b >= 3 && bom(e - 3))
            e -= 3;
        else
            break;
    }
    return QByteArrayView(b, e - b);
}

QString Unescape(QStringView s, int version) {
    if (!s.contains(u'\\'))
        return s.toString();
    QString out;
    out.reserve(s.size());
    for (qsizetype i = 0; i < s.size(); ++i) {
        const QChar c = s[i];
        if (c != u'\\' || i + 1 == s.size()) {
            out += c;
            continue;
        }
        const QChar e = s[i + 1];
        if (version == 21) {
            // 2.1 escapes only the semicolon; other backslashes are text (paths).
            if (e == u';') {
                out += e;
                ++i;
            } else {
                out += c;
            }
            continue;
        }
        if (e == u'n' || e == u'N') {
            out += u'\n';
            ++i;
        } else if (e == u'\\' || e == u',' || e == u';' || e == u':') {
            out += e;
            ++i;
        } else {
            out += c;
        }
    }
    return out;
}

QString Text(const Property& p, int version) {
    QString text = RawText(p);
    if (!text.contains(u'\\'))
        return text; // no copy when there is nothing to undo
    return Unescape(text, version);
}

QStringList Components(const Property& p, int version) {
    const QString text = RawText(p);
    QStringList parts;
    parts.reserve(7);
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'\\') {
            ++i;
            continue;
        }
        if (text[i] == u';') {
            parts += Unescape(QStringView(text).mid(start, i - start), version);
            start = i + 1;
        }
    }
    parts += Unescape(QStringView(text).mid(start), version);
    return parts;
}

int CardVersion(const std::vector<Property>& props) {
    for (const Property& p : props) {
        if (p.kind != Prop::Version)
            continue;
        const QByteArray v = p.value.trimmed();
        if (v.startsWith("2"))
            return 21;
        if (v.startsWith("4"))
            return 40;
        return 30;
    }
    return 30;
}

CardSplitter::CardSplitter(std::vector<Property>& props, bool keepRaw)
    : m_props(props), m_keepRaw(keepRaw) {}

void CardSplitter::start() {
    m_count = 0;
    m_at.reset();
    m_quotedPrintable = m_base64 = false;
    m_bytes = 0;
    m_error = Reason::NotACard;
}

CardSplitter::Step CardSplitter::fail(Reason reason) {
    m_props.resize(m_count);
    m_error = reason;
    return Step::Error;
}

CardSplitter::Step CardSplitter::add(QByteArrayView rawLine) {
    m_bytes += rawLine.size();
    if (m_bytes > kMaxCardBytes)
        return fail(Reason::CardTooLarge);
    QByteArrayView line = rawLine;
    if (line.endsWith('\n'))
        line.chop(1);
    if (line.endsWith('\r'))
        line.chop(1);
    // NUL bytes, byte-order marks and other control bytes around a line are
    // what damaged files and joined exports leave: a line of nothing else is
    // blank, and END or BEGIN is found behind them.
    const QByteArrayView bare = Bare(line);
    if (bare.isEmpty()) {
        // Blank lines are skipped, as is the blank line that ends 2.1 base64;
        // one ends a quoted-printable value whose last soft line break has
        // nothing after it, so the next property is not taken into it.
        if (m_at && m_quotedPrintable) {
            Property& cur = m_props[*m_at];
            if (cur.value.endsWith('='))
                cur.value.chop(1);
            m_quotedPrintable = false;
        }
        return Step::More;
    }
    if (IsLine(bare, "END:VCARD")) {
        m_props.resize(m_count);
        return Step::End;
    }
    if (IsLine(bare, "BEGIN:VCARD"))
        return fail(Reason::NoEnd);
    // The logical line being gathered is kept by index: adding a property
    // may move the vector.
    if (m_at) {
        Property& cur = m_props[*m_at];
        bool more = false;
        if (isBlank(line[0])) {
            // folded: the line goes on after the one white-space character
            QByteArrayView rest = line.sliced(1);
            if (m_quotedPrintable) {
                if (cur.value.endsWith('='))
                    cur.value.chop(1);
                rest = rest.trimmed();
            }
            cur.value += rest;
            more = true;
        } else if (m_quotedPrintable && cur.value.endsWith('=')) {
            // a quoted-printable soft line break
            cur.value.chop(1);
            cur.value += line;
            more = true;
        } else if (m_base64 && !line.contains(':') && isBase64Text(bare)) {
            // 2.1 base64 runs on over lines that are not indented
            cur.value += bare;
            more = true;
        }
        if (more) {
            if (m_keepRaw)
                cur.raw += rawLine;
            return Step::More;
        }
    }
    if (m_count == m_props.size())
        m_props.emplace_back();
    Property& p = m_props[m_count];
    if (!ParseProperty(line, p)) {
        if (!m_at)
            return fail(Reason::UnreadableLine);
        // A writer that forgot to fold: the line belongs to the value before.
        Property& cur = m_props[*m_at];
        cur.value += '\n';
        cur.value += line;
        if (m_keepRaw)
            cur.raw += rawLine;
        return Step::More;
    }
    if (m_count >= size_t(kMaxProperties))
        return fail(Reason::TooManyProperties);
    m_at = m_count++;
    assign(p.raw, m_keepRaw ? rawLine : QByteArrayView());
    m_quotedPrintable = isQuotedPrintable(p);
    m_base64 = isBase64(p);
    return Step::More;
}

bool SplitCard(const QByteArray& card, std::vector<Property>& props, Reason* error, bool keepRaw) {
    CardSplitter splitter(props, keepRaw);
    const auto fail = [&](Reason reason) {
        if (error)
            *error = reason;
        return false;
    };
    if (card.size() > kMaxCardBytes)
        return fail(Reason::CardTooLarge);
    bool begun = false;
    qsizetype pos = 0;
    while (pos < card.size()) {
        const qsizetype eol = card.indexOf('\n', pos);
        const qsizetype next = eol < 0 ? card.size() : eol + 1;
        const QByteArrayView rawLine(card.constData() + pos, next - pos);
        pos = next;
        if (!begun) {
            const QByteArrayView bare = Bare(rawLine);
            if (bare.isEmpty())
                continue;
            if (!IsLine(bare, "BEGIN:VCARD"))
                return fail(Reason::NoBegin);
            begun = true;
            splitter.start();
            continue;
        }
        switch (splitter.add(rawLine)) {
        case CardSplitter::Step::More:
            break;
        case CardSplitter::Step::End:
            return true;
        case CardSplitter::Step::Error:
            return fail(splitter.error());
        }
    }
    props.clear();
    return fail(begun ? Reason::NoEnd : Reason::NotACard);
}

} // namespace exchange::card
