#pragma once
// Inside the vCard side of exchange: one card's properties as read, what each
// one became in a contact, and the pieces the reader, the writer and the sync
// functions share.

#include "exchange/exchange.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace exchange::card {

// Limits that keep a hostile file from taking all memory: a card (and so any
// line or property in it) and the number of properties in one card.
inline constexpr qsizetype kMaxCardBytes = 16 * 1024 * 1024;
inline constexpr qsizetype kMaxProperties = 20000;
// Notes longer than this are not searched for the lines an import adds.
inline constexpr qsizetype kNoteSearchLimit = 64 * 1024;

struct Param {
    QByteArray name;  // upper case; a bare 2.1 parameter gets the name it stands for
    QByteArray value; // as written, quotes removed
};

// The properties the mapping looks at, told apart once when a line is parsed.
enum class Prop {
    Other,
    OtherX, // X- names not listed
    Fn,
    N,
    Tel,
    Email,
    Adr,
    Org,
    Url,
    Note,
    Bday,
    Nickname,
    Photo,
    Impp,
    Uid,
    Version,
    Gender,    // GENDER, X-GENDER, X-SEX
    WabGender, // Outlook's X-WAB-GENDER: 1 female, 2 male
    Label,     // X-ABLABEL
    Structure  // BEGIN, END
};
Prop KindOf(QByteArrayView upperName);
// A trimmed line that is `what` (upper case ASCII) in any case.
bool IsLine(QByteArrayView trimmed, QByteArrayView what);

struct Property {
    Prop kind = Prop::Other;
    QByteArray group; // "item1" of item1.EMAIL, as written
    QByteArray name;  // upper case
    std::vector<Param> params;
    QByteArray value; // unfolded, still encoded and escaped
    QByteArray raw;   // the lines as they stood (CR LF after each), for keeping it as it is
    // Its text names no charset and the file's undeclared text is not all
    // UTF-8: read it as GB18030 (see UndeclaredTextIsUtf8).
    bool undeclaredGb18030 = false;
};

// What the mapping did with a property.
enum class Use {
    Unmapped, // no field of ours: kept as it is when a card is rewritten
    Field,    // read into a field; a rewritten card writes the field instead
    Note      // a second phone, e-mail, ... written into the note
};

// A line without its line end, white space, NUL bytes, byte-order marks and
// other control bytes at either end: what is left of a line between cards or
// around BEGIN and END, as damaged files and joined exports leave them.
QByteArrayView Bare(QByteArrayView line);

// Splits one unfolded line into a property; false when it has no name or no colon.
bool ParseProperty(QByteArrayView line, Property& p);

// The value of the first parameter of that name (upper case), "" when none.
QByteArray ParamValue(const Property& p, const char* name);
// The TYPE values in lower case, from every spelling: TYPE=HOME,CELL,
// TYPE=HOME;TYPE=CELL, TYPE="home,cell" and bare 2.1 ;HOME;CELL.
QStringList Types(const Property& p);
bool HasType(const Property& p, const char* type);
// Calls f with each TYPE value (trimmed, unquoted, as written) until f returns true.
template <class F> void ForEachType(const Property& p, F f) {
    for (const Param& param : p.params) {
        if (param.name != "TYPE")
            continue;
        QByteArrayView rest(param.value);
        while (!rest.isEmpty()) {
            const qsizetype comma = rest.indexOf(',');
            QByteArrayView token = (comma < 0 ? rest : rest.first(comma)).trimmed();
            if (token.size() >= 2 && token.front() == '"' && token.back() == '"')
                token = token.sliced(1, token.size() - 2);
            if (f(token))
                return;
            if (comma < 0)
                break;
            rest = rest.sliced(comma + 1);
        }
    }
}

// The value's bytes with its transfer encoding (quoted-printable, base64) undone.
QByteArray ValueBytes(const Property& p);
// The value as text: transfer encoding undone, then its CHARSET. Bytes that
// are not valid in a named charset become U+FFFD, one by one; text that names
// no charset (or one unknown) is UTF-8, or GB18030 when the property is so
// marked (or its bytes are no UTF-8). Escapes are left in.
QString RawText(const Property& p);
// The value as text with the escapes of the card's version undone.
QString Text(const Property& p, int version);
// A structured value (N, ADR, ORG): split at unescaped ";", each part unescaped.
QStringList Components(const Property& p, int version);
// Undoes the escapes of a card's version in one text.
QString Unescape(QStringView s, int version);

// Whether the text of a property that names no charset is UTF-8: true for a
// property with a CHARSET and for base64 values (photos, keys, sounds: bytes,
// not text). A file's undeclared text is read as UTF-8 only when this holds
// for every property in it; otherwise all of it is GB18030, as old phones and
// Chinese Windows write it.
bool UndeclaredTextIsUtf8(const Property& p);
// Marks every property that names no charset to be read as GB18030 (or not).
void ReadUndeclaredAsGb18030(std::vector<Property>& props, bool gb18030);
// One card on its own (the sync's): the same rule, decided over its properties.
void DecideUndeclaredText(std::vector<Property>& props);

// 21, 30 or 40 from the card's VERSION (30 when it has none).
int CardVersion(const std::vector<Property>& props);

struct Mapped {
    Contact contact;
    QString uid;
    std::vector<Use> uses;  // one per property
    QStringList noteExtras; // "电话: 123", in the order they were added to the note
};

// Reads a card's properties into a contact (the mapping table in mapping.cpp).
Mapped MapCard(const std::vector<Property>& props);

// True when nothing at all was read into the contact.
bool IsEmpty(const Contact& c);

// Unfolds a card line by line into properties, reusing the Property objects
// props already holds (their byte arrays keep their memory, so a long import
// allocates little); their raw lines only with keepRaw.
class CardSplitter {
public:
    CardSplitter(std::vector<Property>& props, bool keepRaw);
    // A new card: its BEGIN line was just read.
    void start();
    enum class Step {
        More, // give the next line
        End,  // END:VCARD: props holds the card
        Error // the card cannot be read (error() says why); BEGIN:VCARD inside it too
    };
    // One physical line, with its line end.
    Step add(QByteArrayView rawLine);
    Reason error() const { return m_error; }

private:
    Step fail(Reason reason);

    std::vector<Property>& m_props;
    bool m_keepRaw;
    size_t m_count = 0;
    std::optional<size_t> m_at; // the property being gathered
    bool m_quotedPrintable = false, m_base64 = false;
    qsizetype m_bytes = 0;
    Reason m_error = Reason::NotACard;
};

// Unfolds a whole card held in memory (BEGIN to END) into properties, reusing
// the Property objects props already holds; their raw lines only with keepRaw.
// False, with the reason, when it is no card.
bool SplitCard(const QByteArray& card, std::vector<Property>& props, Reason* error,
               bool keepRaw = false);

// Card text for a contact: the properties of the mapping (no BEGIN, VERSION,
// UID or END), each line folded and ended with CR LF.
void AppendMappedProperties(QByteArray& out, const Contact& c, Format version,
                            bool withPhoto = true);

enum class Escape {
    Text, // 3.0/4.0 text: backslash, comma, semicolon, line breaks
    Uri,  // backslash and line breaks only
    None
};

// Writes property lines into out, folded at 75 bytes (never inside a UTF-8
// character or an escape), each ended with CR LF.
class LineOut {
public:
    explicit LineOut(QByteArray& out);
    void begin(QByteArrayView start); // name and parameters up to the colon, ASCII
    void value(QStringView text, Escape mode);
    void bytes(QByteArrayView utf8, Escape mode);
    void end();

private:
    void reserve(qsizetype more);
    QByteArray& m_out;
    qsizetype m_column = 0;
};

} // namespace exchange::card
