#include "exchange/exchange.h"

#include "exchange/formats.h"

#include <QIODevice>

namespace exchange {

std::unique_ptr<Reader> OpenReader(QIODevice& in) {
    // Enough to see past a byte-order mark and some blank lines.
    const QByteArray head = in.peek(4096);
    QByteArrayView rest(head);
    if (rest.startsWith("\xEF\xBB\xBF"))
        rest = rest.sliced(3);
    while (!rest.isEmpty() &&
           (rest[0] == ' ' || rest[0] == '\t' || rest[0] == '\r' || rest[0] == '\n'))
        rest = rest.sliced(1);
    if (rest.size() >= 11 && rest.first(11).compare("BEGIN:VCARD", Qt::CaseInsensitive) == 0)
        return OpenVCardReader(in);
    return OpenCsvReader(in);
}

std::unique_ptr<Writer> OpenWriter(QIODevice& out, Format format) {
    if (format == Format::Csv)
        return OpenCsvWriter(out);
    return OpenVCardWriter(out, format);
}

} // namespace exchange
