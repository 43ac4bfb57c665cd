// vCard files: the streaming reader and writer, and the single cards of the sync.

#include "exchange/card.h"
#include "exchange/carduid.h"
#include "exchange/formats.h"
#include "exchange/linesource.h"

#include <QIODevice>
#include <QSet>

#include <algorithm>

namespace exchange {

namespace {

using namespace card;

bool isLine(QByteArrayView line, const char* what) {
    return IsLine(Bare(line), what);
}

// Goes through the cards of an input from where it stands and puts it back:
// whether every value that names no charset is UTF-8. A plain read of the
// bytes answers for most files (all UTF-8, no quoted-printable escapes of
// other bytes); only the rest are parsed.
bool undeclaredTextIsUtf8(QIODevice& in) {
    const TextSurvey survey = SurveyText(in);
    if (in.isSequential() || (survey.utf8 && !survey.escapedHighBytes))
        return survey.utf8;
    const qint64 start = in.pos();
    LineSource lines(in, kMaxCardBytes);
    std::vector<Property> props;
    CardSplitter splitter(props, false);
    bool inCard = false, utf8 = true;
    QByteArrayView line;
    while (utf8 && lines.next(line)) {
        if (lines.cut()) {
            inCard = false;
            continue;
        }
        if (!inCard) {
            if (isLine(line, "BEGIN:VCARD")) {
                splitter.start();
                inCard = true;
            }
            continue;
        }
        switch (splitter.add(line)) {
        case CardSplitter::Step::More:
            break;
        case CardSplitter::Step::End:
            utf8 = std::all_of(props.begin(), props.end(),
                               [](const Property& p) { return UndeclaredTextIsUtf8(p); });
            inCard = false;
            break;
        case CardSplitter::Step::Error:
            // A card that is skipped has no say; a BEGIN starts the next one.
            inCard = isLine(line, "BEGIN:VCARD");
            if (inCard)
                splitter.start();
            break;
        }
    }
    in.seek(start);
    return utf8;
}

class VCardReader : public Reader {
public:
    explicit VCardReader(QIODevice& in)
        : m_gb18030(!undeclaredTextIsUtf8(in)), m_lines(in, kMaxCardBytes) {}

    bool next(Contact& c) override {
        for (;;) {
            if (!m_pending && !findBegin())
                return false;
            m_pending = false;
            Contact read;
            if (readCard(read)) {
                c = std::move(read);
                return true;
            }
        }
    }

    int64_t bytesRead() const override { return m_lines.bytesRead(); }

private:
    // Up to the next BEGIN:VCARD. Blank lines, byte-order marks (of a second
    // export joined on with cat) and NUL bytes are passed over; anything else
    // between cards is no card and reported once per run of such lines.
    bool findBegin() {
        QByteArrayView line;
        int64_t stray = 0;
        bool found = false;
        while (m_lines.next(line)) {
            const QByteArrayView bare = Bare(line);
            if (IsLine(bare, "BEGIN:VCARD")) {
                found = true;
                break;
            }
            if (!bare.isEmpty() && stray == 0)
                stray = m_lines.lineNumber();
        }
        if (stray > 0)
            problem(stray, Reason::OutsideCards);
        return found;
    }

    void problem(int64_t line, Reason reason) { m_problems.push_back({line, reason}); }

    // Reads the card that begins at the line just read, up to its END; true
    // with a contact, false when it was skipped (and listed as a problem).
    bool readCard(Contact& c) {
        const int64_t first = m_lines.lineNumber();
        m_splitter.start();
        std::optional<Reason> error;
        bool ended = false;
        QByteArrayView line;
        while (m_lines.next(line)) {
            if (error) {
                // Skipping a card that cannot be read: up to its END, or to
                // the next BEGIN, which starts a card again.
                if (isLine(line, "END:VCARD"))
                    break;
                if (isLine(line, "BEGIN:VCARD")) {
                    m_pending = true;
                    break;
                }
                continue;
            }
            const CardSplitter::Step step =
                m_lines.cut() ? CardSplitter::Step::Error : m_splitter.add(line);
            if (step == CardSplitter::Step::End) {
                ended = true;
                break;
            }
            if (step == CardSplitter::Step::Error) {
                error = m_lines.cut() ? Reason::CardTooLarge : m_splitter.error();
                if (isLine(line, "BEGIN:VCARD")) {
                    // A card that never ended; the next one starts here.
                    m_pending = true;
                    break;
                }
            }
        }
        if (!error && !ended)
            error = Reason::NoEnd;
        if (error) {
            problem(first, *error);
            return false;
        }
        if (m_gb18030)
            ReadUndeclaredAsGb18030(m_props, true);
        Mapped mapped = MapCard(m_props);
        if (IsEmpty(mapped.contact)) {
            problem(first, Reason::NothingToImport);
            return false;
        }
        c = std::move(mapped.contact);
        return true;
    }

    // Decided once for the whole input, before its first card is read.
    bool m_gb18030;
    LineSource m_lines;
    std::vector<Property> m_props;
    CardSplitter m_splitter{m_props, false};
    bool m_pending = false; // a BEGIN:VCARD was read and its card not yet
};

void appendUid(QByteArray& out, const QString& uid) {
    LineOut line(out);
    line.begin("UID:");
    line.value(uid, Escape::Text);
    line.end();
}

class VCardWriter : public BufferedWriter {
public:
    VCardWriter(QIODevice& out, Format version) : BufferedWriter(out), m_version(version) {}

    void write(const Contact& c) override {
        m_buf += m_version == Format::VCard4 ? "BEGIN:VCARD\r\nVERSION:4.0\r\n"
                                             : "BEGIN:VCARD\r\nVERSION:3.0\r\n";
        // Programs that keep one card per file (khard, vdirsyncer) skip a card
        // without UID.
        appendUid(m_buf, c.uid.isEmpty() ? m_uids.next(ToRecord(c)) : c.uid);
        AppendMappedProperties(m_buf, c, m_version);
        m_buf += "END:VCARD\r\n";
        written();
    }

private:
    Format m_version;
    CardUids m_uids;
};

// Labels of a group (item1.X-ABLabel) mean nothing once the group's own
// property is gone.
bool isGroupLabel(const QByteArray& name) {
    return name.startsWith("X-AB");
}

// The note without the lines a kept property brings back on the next read.
QString noteWithout(QString note, const QStringList& extras) {
    if (note.size() > kNoteSearchLimit || extras.size() > 1000)
        return note;
    for (const QString& e : extras) {
        const QString sep = QStringLiteral("; ") + e;
        if (note.contains(sep))
            note.remove(sep);
        else if (note == e)
            note.clear();
        else if (note.startsWith(e + QStringLiteral("; ")))
            note.remove(0, e.size() + 2);
    }
    return note;
}

} // namespace

std::unique_ptr<Reader> OpenVCardReader(QIODevice& in) {
    return std::make_unique<VCardReader>(in);
}

std::unique_ptr<Writer> OpenVCardWriter(QIODevice& out, Format version) {
    return std::make_unique<VCardWriter>(out, version);
}

QByteArray CardFromContact(const Contact& c, const QString& uid, Format version,
                           const QByteArray& base) {
    if (version == Format::Csv)
        version = Format::VCard3;
    QByteArray out = version == Format::VCard4 ? "BEGIN:VCARD\r\nVERSION:4.0\r\n"
                                               : "BEGIN:VCARD\r\nVERSION:3.0\r\n";
    std::vector<Property> props;
    if (base.isEmpty() || !SplitCard(base, props, nullptr, true)) {
        AppendMappedProperties(out, c, version);
        appendUid(out, uid);
        out += "END:VCARD\r\n";
        return out;
    }
    DecideUndeclaredText(props);
    const Mapped mapped = MapCard(props);
    // Which of base's properties stay: those the mapping does not own, and
    // the extras it put into the note (so the note drops their lines). Base's
    // photo stays unless there is one of ours to write.
    std::vector<bool> keep(props.size());
    QSet<QByteArray> droppedGroups, keptGroups;
    bool hasUid = false;
    for (size_t i = 0; i < props.size(); ++i) {
        const Property& p = props[i];
        const bool structural = p.kind == Prop::Structure || p.kind == Prop::Version;
        keep[i] = !structural &&
                  (mapped.uses[i] != Use::Field || (p.kind == Prop::Photo && c.photo.isEmpty()));
        if (p.kind == Prop::Photo && !c.photo.isEmpty())
            keep[i] = false;
        hasUid = hasUid || (p.kind == Prop::Uid && keep[i]);
        if (!p.group.isEmpty() && !isGroupLabel(p.name))
            (keep[i] ? keptGroups : droppedGroups).insert(p.group);
    }
    Contact ours = c;
    QStringList keptExtras;
    size_t extra = 0;
    for (size_t i = 0; i < props.size(); ++i)
        if (mapped.uses[i] == Use::Note && extra < size_t(mapped.noteExtras.size()))
            keptExtras += mapped.noteExtras[qsizetype(extra++)];
    ours.other = noteWithout(ours.other, keptExtras);
    AppendMappedProperties(out, ours, version);
    if (!hasUid)
        appendUid(out, uid);
    for (size_t i = 0; i < props.size(); ++i) {
        const Property& p = props[i];
        if (!keep[i])
            continue;
        if (isGroupLabel(p.name) && droppedGroups.contains(p.group) &&
            !keptGroups.contains(p.group))
            continue;
        out += p.raw;
        if (!p.raw.endsWith('\n'))
            out += "\r\n";
    }
    out += "END:VCARD\r\n";
    return out;
}

std::optional<Contact> ContactFromCard(const QByteArray& card, QString* uid, Reason* error) {
    std::vector<Property> props;
    if (!SplitCard(card, props, error))
        return std::nullopt;
    DecideUndeclaredText(props);
    Mapped mapped = MapCard(props);
    if (uid)
        *uid = mapped.uid;
    return std::move(mapped.contact);
}

} // namespace exchange
