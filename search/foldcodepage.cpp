#include "search/foldcodepage.h"

#include "search/contactindex.h"
#include "store/codepage.h"

#include <array>
#include <cstdint>

namespace search {

namespace {

// Every two-byte character of the code page: lead 0x81 to 0xFE, trail 0x40
// to 0xFE but 0x7F.
constexpr unsigned kLeads = 0xFE - 0x81 + 1;
constexpr unsigned kTrails = 0xFE - 0x40 + 1;

struct Folded {
    uint8_t length = 0; // 0: not a character of the table
    char bytes[3] = {};
};

class FoldTable {
public:
    FoldTable() {
        for (unsigned lead = 0x81; lead <= 0xFE; ++lead) {
            for (unsigned trail = 0x40; trail <= 0xFE; ++trail) {
                if (trail == 0x7F)
                    continue;
                const char pair[2] = {char(lead), char(trail)};
                const QString c = FromCodePage(std::string_view(pair, 2));
                // One character of the Basic Multilingual Plane, or the
                // converter's own way for it.
                if (c.size() != 1 || c[0] == QChar::ReplacementCharacter || c[0].isSurrogate())
                    continue;
                const QByteArray utf8 = foldText(c).toUtf8();
                if (utf8.size() < 1 || utf8.size() > 3)
                    continue;
                Folded& f = m_pairs[(lead - 0x81) * kTrails + (trail - 0x40)];
                f.length = uint8_t(utf8.size());
                for (qsizetype i = 0; i < utf8.size(); ++i)
                    f.bytes[i] = utf8[i];
            }
        }
    }
    const Folded& pair(unsigned char lead, unsigned char trail) const {
        return m_pairs[(lead - 0x81u) * kTrails + (trail - 0x40u)];
    }

private:
    std::array<Folded, kLeads * kTrails> m_pairs{};
};

const FoldTable& table() {
    static const FoldTable t;
    return t;
}

} // namespace

bool appendFoldedCodePage(std::string& out, std::string_view bytes) {
    const FoldTable& t = table();
    const size_t start = out.size();
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t n = bytes.size();
    // Room for the longest outcome (the euro sign's byte gives three), filled
    // by pointer: on the stack for the usual short field, else in `out` and
    // cut back.
    char local[512];
    const bool onStack = 3 * n <= sizeof local;
    if (!onStack)
        out.resize(start + 3 * n);
    char* const begin = onStack ? local : out.data() + start;
    char* w = begin;
    for (size_t i = 0; i < n;) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            if (c >= 0x20)
                *w++ = c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : char(c);
            ++i;
            continue;
        }
        if (c == 0x80) { // the euro sign where a character starts
            *w++ = '\xE2';
            *w++ = '\x82';
            *w++ = '\xAC';
            ++i;
            continue;
        }
        const Folded* f = nullptr;
        if (c != 0xFF && i + 1 < n && p[i + 1] >= 0x40 && p[i + 1] != 0x7F && p[i + 1] != 0xFF)
            f = &t.pair(c, p[i + 1]);
        if (!f || f->length == 0) {
            if (!onStack)
                out.resize(start);
            return false;
        }
        for (uint8_t k = 0; k < f->length; ++k)
            *w++ = f->bytes[k];
        i += 2;
    }
    if (onStack)
        out.append(local, size_t(w - local));
    else
        out.resize(start + size_t(w - begin));
    return true;
}

} // namespace search
