#include "store/codepage.h"

#include <QStringDecoder>
#include <QStringEncoder>

#include <cstring>

namespace {

constexpr char16_t kEuro = 0x20AC;
constexpr unsigned char kEuroByte = 0x80;

// ASCII is the same in the code page and in Unicode, and most fields are
// ASCII (numbers, addresses on the net); only the rest goes through the
// converter, which is made once per thread: looking GB18030 up by name costs
// more than converting a field.
bool isAscii(QStringView s) {
    for (const QChar c : s)
        if (c.unicode() >= 0x80)
            return false;
    return true;
}

bool isAscii(std::string_view bytes) {
    for (const char c : bytes)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

std::string encodeRun(QStringView s) {
    if (isAscii(s)) {
        std::string out(static_cast<size_t>(s.size()), '\0');
        for (qsizetype i = 0; i < s.size(); ++i)
            out[static_cast<size_t>(i)] = static_cast<char>(s[i].unicode());
        return out;
    }
    thread_local QStringEncoder encoder("GB18030", QStringConverter::Flag::Stateless);
    std::string out(static_cast<size_t>(encoder.requiredSpace(s.size())), '\0');
    const char* end = encoder.appendToBuffer(out.data(), s);
    out.resize(static_cast<size_t>(end - out.data()));
    return out;
}

QString decodeRun(std::string_view bytes) {
    const QByteArrayView view(bytes.data(), static_cast<qsizetype>(bytes.size()));
    if (isAscii(bytes))
        return QString::fromLatin1(view);
    thread_local QStringDecoder decoder("GB18030", QStringConverter::Flag::Stateless);
    return decoder(view);
}

bool isTrail2(unsigned char c) {
    return c >= 0x40 && c <= 0xFE && c != 0x7F;
}
bool isDigit(unsigned char c) {
    return c >= 0x30 && c <= 0x39;
}
bool isLead(unsigned char c) {
    return c >= 0x81 && c <= 0xFE;
}

// Length of the GB18030 sequence starting at p; 1 for a byte that starts none.
size_t sequenceLength(const unsigned char* p, size_t left) {
    if (!isLead(p[0]) || left < 2)
        return 1;
    if (isTrail2(p[1]))
        return 2;
    if (left >= 4 && isDigit(p[1]) && isLead(p[2]) && isDigit(p[3]))
        return 4;
    return 1;
}

} // namespace

std::string ToCodePage(const QString& s) {
    if (!s.contains(QChar(kEuro)))
        return encodeRun(s);
    std::string out;
    qsizetype from = 0;
    for (qsizetype i = s.indexOf(QChar(kEuro)); i >= 0; i = s.indexOf(QChar(kEuro), from)) {
        out += encodeRun(QStringView(s).mid(from, i - from));
        out += static_cast<char>(kEuroByte);
        from = i + 1;
    }
    out += encodeRun(QStringView(s).mid(from));
    return out;
}

QString FromCodePage(std::string_view bytes) {
    // 0x80 is a valid second byte of a pair, so only one standing where a
    // character starts is the euro sign; GB18030 has no single-byte meaning
    // for it.
    if (std::memchr(bytes.data(), kEuroByte, bytes.size()) == nullptr)
        return decodeRun(bytes);
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t n = bytes.size();
    QString out;
    size_t runStart = 0;
    for (size_t i = 0; i < n;) {
        if (p[i] == kEuroByte) {
            out += decodeRun(bytes.substr(runStart, i - runStart));
            out += QChar(kEuro);
            runStart = ++i;
            continue;
        }
        i += sequenceLength(p + i, n - i);
    }
    out += decodeRun(bytes.substr(runStart));
    return out;
}

int CodePageLength(const QString& s) {
    return static_cast<int>(ToCodePage(s).size());
}
