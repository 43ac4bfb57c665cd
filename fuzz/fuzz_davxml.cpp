// The reader of CardDAV servers' XML answers on arbitrary bytes: it either
// gives a result or a ParseError, within its bounds. Every href it returns is
// already canonical, and canonical forms do not change when taken again.

#include "sync/davxml.h"

#include <cstdint>
#include <cstdlib>

namespace {

void checkCanonical(const QString& href) {
    for (QChar c : href)
        if (c.unicode() < 0x21 || c.unicode() > 0x7e)
            std::abort();
    if (davxml::canonicalHref(href) != href)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    try {
        const davxml::Multistatus ms = davxml::parseMultistatus(bytes);
        for (const auto& r : ms.responses) {
            checkCanonical(r.href);
            if (!r.currentUserPrincipal.isEmpty())
                checkCanonical(r.currentUserPrincipal);
            for (const auto& h : r.addressBookHomes)
                checkCanonical(h);
        }
    } catch (const davxml::ParseError&) {
    }
    davxml::parseErrorConditions(bytes);
    checkCanonical(davxml::canonicalHref(QString::fromUtf8(bytes)));
    return 0;
}
