// The vCard reader on arbitrary bytes, the sync's single-card functions on
// the same bytes, and every contact read through a write-and-read trip.

#include "exchange/formats.h"
#include "exchangefuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes =
        QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    QBuffer in;
    in.setData(bytes);
    in.open(QIODevice::ReadOnly);
    auto reader = exchange::OpenVCardReader(in);
    ReadAndCheck(*reader, size);

    // The input as the card last fetched: a rewritten card must read again.
    QString uid;
    exchange::Reason error{};
    const std::optional<exchange::Contact> one = exchange::ContactFromCard(bytes, &uid, &error);
    exchange::Contact changed = one ? *one : exchange::Contact{};
    changed.name += QStringLiteral("名");
    changed.mobile = QStringLiteral("123");
    for (const exchange::Format f : {exchange::Format::VCard3, exchange::Format::VCard4}) {
        const QByteArray card = exchange::CardFromContact(changed, QStringLiteral("u"), f, bytes);
        const std::optional<exchange::Contact> again =
            exchange::ContactFromCard(card, nullptr, &error);
        if (!again || again->mobile != changed.mobile)
            __builtin_trap();
    }
    return 0;
}
