#include "exchange/exchange.h"

#include "exchange/formats.h"

#include <QIODevice>
#include <QStringDecoder>

#include <iterator>

namespace exchange {

namespace {

// Enough to see past a byte-order mark, blank lines and NUL bytes, and to
// judge whether the bytes are text.
constexpr qint64 kHead = 64 * 1024;

// The head without what a damaged or joined file puts before its first card:
// byte-order marks, white space, NUL and other control bytes.
QByteArrayView skipJunk(QByteArrayView rest) {
    for (;;) {
        if (rest.startsWith("\xEF\xBB\xBF"))
            rest = rest.sliced(3);
        else if (!rest.isEmpty() && uchar(rest[0]) <= 0x20)
            rest = rest.sliced(1);
        else
            return rest;
    }
}

bool startsWithCard(QByteArrayView head) {
    const QByteArrayView rest = skipJunk(head);
    return rest.size() >= 11 && rest.first(11).compare("BEGIN:VCARD", Qt::CaseInsensitive) == 0;
}

} // namespace

std::unique_ptr<Reader> OpenReader(QIODevice& in) {
    if (startsWithCard(in.peek(kHead)))
        return OpenVCardReader(in);
    return OpenCsvReader(in);
}

bool IsBinary(QIODevice& in) {
    const QByteArray head = in.peek(kHead);
    if (head.isEmpty() || startsWithCard(head))
        return false;
    // Characters no text has: control bytes other than tab, line ends, form
    // feed and Ctrl-Z, and bytes that are neither UTF-8 nor GB18030. A text
    // file, even one with a few NUL bytes in it, has next to none; a
    // scrambled store, a picture or an archive has one in every few.
    QByteArrayView text(head);
    // A cut at the end of the peek is no fault of the file.
    if (in.bytesAvailable() > head.size())
        if (const qsizetype nl = text.lastIndexOf('\n'); nl > 0)
            text = text.first(nl + 1);
    qsizetype bad = 0;
    for (const char ch : text) {
        const uchar c = uchar(ch);
        if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != 0x1A) ||
            c == 0x7F)
            ++bad;
    }
    qsizetype characters = text.size();
    if (!text.isValidUtf8()) {
        QStringDecoder gb("GB18030", QStringConverter::Flag::Stateless);
        const QString decoded = gb(text);
        characters = decoded.size();
        bad += decoded.count(QChar::ReplacementCharacter);
    }
    return characters > 0 && bad * 10 > characters;
}

QString ReasonText(Reason r, bool chinese) {
    struct Text {
        const char* zh;
        const char* en;
    };
    // In the order of Reason.
    static const Text kTexts[] = {
        {"名片太大", "card too large"},
        {"名片没有 END:VCARD 结尾", "card without END:VCARD"},
        {"名片不以 BEGIN:VCARD 开头", "card does not begin with BEGIN:VCARD"},
        {"不是名片", "not a card"},
        {"无法读取的一行", "unreadable line"},
        {"名片的属性太多", "too many properties in the card"},
        {"名片之外的内容，无法读取", "text outside the cards, not readable"},
        {"名片中没有可导入的内容", "nothing to import in the card"},
        {"引号没有结束", "quote not closed"},
        {"这一行太长", "line too long"},
        {"列太多", "too many columns"},
        {"与已有联系人同名", "a contact of that name exists"},
    };
    static_assert(std::size(kTexts) == size_t(Reason::SameName) + 1);
    const Text& t = kTexts[size_t(r)];
    return chinese ? QString::fromUtf8(t.zh) : QString::fromLatin1(t.en);
}

std::unique_ptr<Writer> OpenWriter(QIODevice& out, Format format) {
    if (format == Format::Csv)
        return OpenCsvWriter(out);
    return OpenVCardWriter(out, format);
}

} // namespace exchange
