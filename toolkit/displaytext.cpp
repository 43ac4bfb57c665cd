#include "toolkit/displaytext.h"

#include <QTextBoundaryFinder>

#include <algorithm>
#include <climits>

namespace toolkit {

namespace {

constexpr char16_t kFirstStrongIsolate = 0x2068;
constexpr char16_t kPopDirectionalIsolate = 0x2069;
constexpr char16_t kEllipsis = 0x2026;

bool opensIsolate(char16_t c) {
    return c == 0x2066 || c == 0x2067 || c == kFirstStrongIsolate; // LRI, RLI, FSI
}

// Where `text` may be cut so that it keeps at most `graphemes` characters and
// `units` UTF-16 units: text.size() when it fits whole.
qsizetype cutPoint(const QString& text, int graphemes, qsizetype units) {
    if (text.size() <= graphemes && text.size() <= units)
        return text.size();
    // Boundaries up to `units` depend only on what comes before them and the
    // unit right after: a head one unit longer decides them all, whatever
    // the length of the whole.
    const QString head = text.left(units + 1);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, head);
    qsizetype end = 0;
    int count = 0;
    for (qsizetype p = finder.toNextBoundary(); p > 0 && p <= units && count < graphemes;
         p = finder.toNextBoundary()) {
        end = p;
        ++count;
    }
    if (end == 0) {
        // One character longer than `units` (a letter under thousands of marks): cut it
        // between code points.
        end = units;
        if (end > 0 && text.at(end - 1).isHighSurrogate())
            --end;
    }
    return end;
}

} // namespace

QString CappedText(const QString& text, qsizetype units) {
    if (text.size() <= units)
        return text;
    return text.left(cutPoint(text, int(std::min<qsizetype>(units, INT_MAX)), units - 1)) +
           QChar(kEllipsis);
}

QString DisplayText(const QString& outside, int length) {
    if (outside.isEmpty())
        return {};
    length = std::max(length, 2);
    const qsizetype units = qsizetype(length) * 4;
    qsizetype end = cutPoint(outside, length, units);
    const bool cut = end < outside.size();
    if (cut)
        end = cutPoint(outside.left(end), length - 1, units - 1);
    QString shown;
    shown.reserve(end + 8);
    shown += QChar(kFirstStrongIsolate);
    int open = 0;
    for (qsizetype i = 0; i < end; ++i) {
        const QChar c = outside.at(i);
        const QChar::Category category = c.category();
        if (category == QChar::Other_Control || category == QChar::Separator_Line ||
            category == QChar::Separator_Paragraph) {
            shown += u' ';
        } else if (c.unicode() == kPopDirectionalIsolate) {
            // One without its opener would close ours and let the rest of the text out.
            if (open > 0) {
                --open;
                shown += c;
            }
        } else {
            if (opensIsolate(c.unicode()))
                ++open;
            shown += c;
        }
    }
    shown += QString(open, QChar(kPopDirectionalIsolate));
    if (cut)
        shown += QChar(kEllipsis);
    shown += QChar(kPopDirectionalIsolate);
    return shown;
}

} // namespace toolkit
