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

// The header (name and parameters) of a physical line, to know how the lines
// after it continue it before the whole property is parsed.
QByteArrayView headerOf(QByteArrayView line) {
    bool quoted = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        if (line[i] == '"')
            quoted = !quoted;
        else if (line[i] == ':' && !quoted)
            return line.first(i);
    }
    return line;
}

bool containsNoCase(QByteArrayView hay, const char* needle) {
    return QByteArray::fromRawData(hay.data(), hay.size()).toUpper().contains(needle);
}

} // namespace

bool ParseProperty(const QByteArray& line, Property& p) {
    p.group.clear();
    p.name.clear();
    p.params.clear();
    p.value.clear();
    qsizetype i = 0;
    const qsizetype n = line.size();
    while (i < n && isBlank(line[i]))
        ++i;
    const qsizetype nameStart = i;
    while (i < n && isNameChar(line[i]))
        ++i;
    if (i == nameStart || i == n || (line[i] != ':' && line[i] != ';'))
        return false;
    QByteArray name = line.mid(nameStart, i - nameStart);
    const qsizetype dot = name.lastIndexOf('.');
    if (dot >= 0) {
        p.group = name.left(dot);
        name = name.mid(dot + 1);
    }
    if (name.isEmpty())
        return false;
    p.name = name.toUpper();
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
        const QByteArray param = line.mid(start, i - start).trimmed();
        if (param.isEmpty())
            continue;
        const qsizetype eq = param.indexOf('=');
        if (eq < 0) {
            const QByteArray upper = param.toUpper();
            p.params.push_back({bareParamName(upper), unquote(param)});
        } else {
            p.params.push_back(
                {param.left(eq).trimmed().toUpper(), unquote(param.mid(eq + 1).trimmed())});
        }
    }
    if (i >= n || line[i] != ':')
        return false;
    p.value = line.mid(i + 1);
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

QString EscapeText(const QString& s) {
    QString out;
    out.reserve(s.size() + 8);
    for (qsizetype i = 0; i < s.size(); ++i) {
        const QChar c = s[i];
        switch (c.unicode()) {
        case u'\\':
            out += u"\\\\";
            break;
        case u',':
            out += u"\\,";
            break;
        case u';':
            out += u"\\;";
            break;
        case u'\r':
            if (i + 1 < s.size() && s[i + 1] == u'\n')
                ++i;
            out += u"\\n";
            break;
        case u'\n':
            out += u"\\n";
            break;
        default:
            out += c;
        }
    }
    return out;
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

bool SplitCard(const QByteArray& card, std::vector<Property>& props, QString* error) {
    props.clear();
    if (card.size() > kMaxCardBytes) {
        if (error)
            *error = QStringLiteral("名片太大");
        return false;
    }
    // The logical line being gathered, and what it needs to know about how
    // the next physical line continues it.
    QByteArray logical, raw;
    bool quotedPrintable = false, base64 = false, have = false;
    // The first line of a logical line parsed, and a continuation changes
    // only its value, so the whole line parses too.
    auto finish = [&] {
        if (!have)
            return;
        Property p;
        if (ParseProperty(logical, p)) {
            p.raw = raw;
            props.push_back(std::move(p));
        }
        have = false;
    };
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
            if (trimmed.compare("BEGIN:VCARD", Qt::CaseInsensitive) != 0) {
                if (error)
                    *error = QStringLiteral("名片不以 BEGIN:VCARD 开头");
                return false;
            }
            begun = true;
            continue;
        }
        if (isBlank(line[0]) && have) {
            // folded: the line goes on after the one white-space character
            QByteArrayView rest = line.sliced(1);
            if (quotedPrintable) {
                if (logical.endsWith('='))
                    logical.chop(1);
                rest = rest.trimmed();
            }
            logical += rest;
            raw += rawLine;
            continue;
        }
        if (have && quotedPrintable && logical.endsWith('=')) {
            // a quoted-printable soft line break
            logical.chop(1);
            logical += line;
            raw += rawLine;
            continue;
        }
        if (have && base64 && !line.contains(':') && isBase64Text(trimmed)) {
            // 2.1 base64 runs on over lines that are not indented
            logical += trimmed;
            raw += rawLine;
            continue;
        }
        if (trimmed.compare("END:VCARD", Qt::CaseInsensitive) == 0) {
            ended = true;
            break;
        }
        if (trimmed.compare("BEGIN:VCARD", Qt::CaseInsensitive) == 0) {
            if (error)
                *error = QStringLiteral("名片没有 END:VCARD 结尾");
            return false;
        }
        const QByteArrayView header = headerOf(line);
        Property probe;
        const bool isProperty = header.size() < line.size() &&
                                ParseProperty(QByteArray(line.data(), line.size()), probe);
        if (!isProperty && have) {
            // A writer that forgot to fold: the line belongs to the value before.
            logical += '\n';
            logical += line;
            raw += rawLine;
            continue;
        }
        finish();
        if (!isProperty) {
            if (error)
                *error = QStringLiteral("无法读取的一行");
            return false;
        }
        if (qsizetype(props.size()) >= kMaxProperties) {
            if (error)
                *error = QStringLiteral("名片的属性太多");
            return false;
        }
        logical = QByteArray(line.data(), line.size());
        raw = QByteArray(rawLine.data(), rawLine.size());
        quotedPrintable = containsNoCase(header, "QUOTED-PRINTABLE");
        base64 = isBase64(probe);
        have = true;
    }
    finish();
    if (!begun || !ended) {
        if (error)
            *error = begun ? QStringLiteral("名片没有 END:VCARD 结尾")
                           : QStringLiteral("不是名片");
        return false;
    }
    return true;
}

} // namespace exchange::card
