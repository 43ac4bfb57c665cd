// Reading the syntax of a card: unfolding, parameters, transfer encodings,
// charsets and escapes, with the tolerance real phones and mail programs need.

#include "exchange/card.h"

#include <QByteArrayView>
#include <QStringDecoder>

namespace exchange::card {

namespace {

bool isNameChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           c == '-' || c == '_' || c == '.';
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
QByteArray bareParamName(const QByteArray& upper) {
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
        if (c == '=' && i + 2 < in.size() && hexValue(in[i + 1]) >= 0 &&
            hexValue(in[i + 2]) >= 0) {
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

bool isQuotedPrintable(const Property& p) {
    return ParamValue(p, "ENCODING").compare("QUOTED-PRINTABLE", Qt::CaseInsensitive) == 0;
}

bool isBase64(const Property& p) {
    const QByteArray e = ParamValue(p, "ENCODING");
    return e.compare("B", Qt::CaseInsensitive) == 0 ||
           e.compare("BASE64", Qt::CaseInsensitive) == 0;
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
    to.resize(0);
    to.append(from);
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
    p.params.clear();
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
        if (i == n)
            return false; // no colon: no value
        const QByteArrayView param = line.sliced(start, i - start).trimmed();
        if (param.isEmpty())
            continue;
        const qsizetype eq = param.indexOf('=');
        Param& added = p.params.emplace_back();
        if (eq < 0) {
            QByteArray upper;
            assignUpper(upper, param);
            added.name = bareParamName(upper);
            added.value = unquoted(param).toByteArray();
        } else {
            assignUpper(added.name, param.first(eq).trimmed());
            added.value = unquoted(param.sliced(eq + 1).trimmed()).toByteArray();
        }
    }
    if (i >= n || line[i] != ':')
        return false;
    assign(p.value, line.sliced(i + 1));
    return true;
}

QByteArray ParamValue(const Property& p, const char* name) {
    for (const Param& param : p.params)
        if (param.name == name)
            return param.value;
    return {};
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
    return Types(p).contains(QLatin1String(type));
}

QByteArray ValueBytes(const Property& p) {
    if (isQuotedPrintable(p))
        return decodeQuotedPrintable(p.value);
    if (isBase64(p)) {
        QByteArray compact = p.value;
        compact.replace(' ', "").replace('\t', "");
        return QByteArray::fromBase64(compact);
    }
    return p.value;
}

QString RawText(const Property& p) {
    const QByteArray bytes = ValueBytes(p);
    QByteArray charset = ParamValue(p, "CHARSET").toUpper();
    // GB2312 and GBK labels are written on text that uses all of GBK; GB18030
    // reads every one of those bytes.
    if (charset == "GB2312" || charset == "GBK" || charset == "CP936" || charset == "EUC-CN" ||
        charset == "X-GBK")
        charset = "GB18030";
    if (!charset.isEmpty() && charset != "UTF-8" && charset != "UTF8") {
        QStringDecoder decoder(charset.constData(), QStringConverter::Flag::Stateless);
        if (decoder.isValid())
            return decoder(bytes);
    }
    if (QByteArrayView(bytes).isValidUtf8())
        return QString::fromUtf8(bytes);
    // Old phones write GBK without saying so.
    QStringDecoder gb("GB18030", QStringConverter::Flag::Stateless);
    return gb(bytes);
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
    return Unescape(RawText(p), version);
}

QStringList Components(const Property& p, int version) {
    const QString text = RawText(p);
    QStringList parts;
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
        if (p.name != "VERSION")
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

bool SplitCard(const QByteArray& card, std::vector<Property>& props, QString* error,
               bool keepRaw) {
    // Property objects are reused from card to card: their byte arrays keep
    // their memory, so a long import allocates little.
    size_t count = 0;
    const auto fail = [&](const QString& reason) {
        props.resize(count);
        if (error)
            *error = reason;
        return false;
    };
    if (card.size() > kMaxCardBytes)
        return fail(QStringLiteral("名片太大"));
    Property* cur = nullptr; // the logical line being gathered
    bool quotedPrintable = false, base64 = false;
    bool begun = false, ended = false;
    qsizetype pos = 0;
    while (pos < card.size() && !ended) {
        qsizetype eol = card.indexOf('\n', pos);
        const qsizetype next = eol < 0 ? card.size() : eol + 1;
        if (eol < 0)
            eol = card.size();
        QByteArrayView line(card.constData() + pos, eol - pos);
        if (line.endsWith('\r'))
            line.chop(1);
        const QByteArrayView rawLine(card.constData() + pos, next - pos);
        pos = next;
        const QByteArrayView trimmed = line.trimmed();
        if (trimmed.isEmpty())
            continue; // blank lines, and the blank line that ends 2.1 base64
        if (!begun) {
            if (trimmed.compare("BEGIN:VCARD", Qt::CaseInsensitive) != 0)
                return fail(QStringLiteral("名片不以 BEGIN:VCARD 开头"));
            begun = true;
            continue;
        }
        if (cur && isBlank(line[0])) {
            // folded: the line goes on after the one white-space character
            QByteArrayView rest = line.sliced(1);
            if (quotedPrintable) {
                if (cur->value.endsWith('='))
                    cur->value.chop(1);
                rest = rest.trimmed();
            }
            cur->value += rest;
            if (keepRaw)
                cur->raw += rawLine;
            continue;
        }
        if (cur && quotedPrintable && cur->value.endsWith('=')) {
            // a quoted-printable soft line break
            cur->value.chop(1);
            cur->value += line;
            if (keepRaw)
                cur->raw += rawLine;
            continue;
        }
        if (cur && base64 && !line.contains(':') && isBase64Text(trimmed)) {
            // 2.1 base64 runs on over lines that are not indented
            cur->value += trimmed;
            if (keepRaw)
                cur->raw += rawLine;
            continue;
        }
        if (trimmed.compare("END:VCARD", Qt::CaseInsensitive) == 0) {
            ended = true;
            break;
        }
        if (trimmed.compare("BEGIN:VCARD", Qt::CaseInsensitive) == 0)
            return fail(QStringLiteral("名片没有 END:VCARD 结尾"));
        if (count == props.size())
            props.emplace_back();
        Property& p = props[count];
        if (!ParseProperty(line, p)) {
            if (!cur)
                return fail(QStringLiteral("无法读取的一行"));
            // A writer that forgot to fold: the line belongs to the value before.
            cur->value += '\n';
            cur->value += line;
            if (keepRaw)
                cur->raw += rawLine;
            continue;
        }
        if (count >= size_t(kMaxProperties))
            return fail(QStringLiteral("名片的属性太多"));
        ++count;
        cur = &p;
        if (keepRaw)
            assign(p.raw, rawLine);
        else
            p.raw.resize(0);
        quotedPrintable = isQuotedPrintable(p);
        base64 = isBase64(p);
    }
    if (!begun || !ended)
        return fail(begun ? QStringLiteral("名片没有 END:VCARD 结尾") : QStringLiteral("不是名片"));
    props.resize(count);
    return true;
}

} // namespace exchange::card
