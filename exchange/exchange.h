#pragma once
// Contacts in and out of the store in the formats phones and mail programs
// speak: vCard 2.1, 3.0 and 4.0, and CSV. No widgets and no files: readers
// and writers work on QIODevices, one contact at a time, so memory stays flat
// in the number of contacts. The window, the command line and the sync call
// this; what goes through the store's files lives beside it (transfer.h).

#include "store/record.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class QIODevice;

namespace exchange {

// One contact in Unicode: the record's fields without its number. Empty means
// "no value" (a record's placeholder "-" reads as empty).
struct Contact {
    QString name;
    int sex = 0; // 1 male, 2 female, 0 not known
    QString nick, pic, birth, address, phone1, phone2, company, companyWeb, pin, mobile, email,
        homepage, qq, icq, msn, uc, yahoo, other;
    // An embedded photo read from a card (or to embed in one); the caller
    // writes it to a file and puts that path in pic.
    QByteArray photo;
    QString photoType; // "jpeg", "bmp", ... from its bytes, else as the card names it; "" when none
    // The UID a written card carries (see carduid.h); when empty the vCard
    // writer derives one from the contact's content.
    QString uid;
};

// The file name suffix of a picture, from its own bytes (".jpg", ".bmp",
// ".png", ".gif"); nullptr when they are none of these. A photo's file name
// never takes text from the card it came in.
const char* PictureSuffix(const QByteArray& bytes);

// Record <-> contact. FromRecord decodes the code page and reads "-" as empty.
// ToRecord applies the field-text rule to every field (no CR, LF or Ctrl-Z can
// reach a record), writes "-" for an empty field as the window does, and sex 0
// when the contact's is not known. Num is left empty for the caller.
Contact FromRecord(const TFriendRecord& r);
TFriendRecord ToRecord(const Contact& c);

enum class Format { VCard3, VCard4, Csv };

// Why a card or a row could not be read, or a contact was left out.
enum class Reason {
    CardTooLarge,
    NoEnd,   // no END:VCARD
    NoBegin, // does not begin with BEGIN:VCARD
    NotACard,
    UnreadableLine,
    TooManyProperties,
    OutsideCards,    // text between cards
    NothingToImport, // a card with nothing the mapping reads
    OpenQuote,       // a CSV row whose quote never closes
    RowTooLong,
    TooManyColumns,
    SameName, // a duplicate left out on import
};

// The reason as a summary says it, in Chinese or English.
QString ReasonText(Reason r, bool chinese);

// A card or a row that could not be read: its first line in the input and why.
struct Problem {
    int64_t line = 0;
    Reason reason = Reason::NotACard;
};

// Reads contacts from a vCard (2.1, 3.0, 4.0, several per file) or CSV input
// (our own export and the web address books' layout).
class Reader {
public:
    virtual ~Reader() = default;
    // The next contact; false at the end. Cards or rows that cannot be read
    // are skipped and listed in problems(); reading goes on after them.
    virtual bool next(Contact& c) = 0;
    const std::vector<Problem>& problems() const { return m_problems; }
    // Bytes consumed so far, for a progress bar.
    virtual int64_t bytesRead() const = 0;

protected:
    std::vector<Problem> m_problems;
};

// vCard or CSV is told from the first bytes (BEGIN:VCARD after byte-order
// marks, blank lines or NUL bytes), not from the file name. The text of
// either is read as UTF-8 when all of it is, else as GB18030: decided once
// per input (for a vCard, over the values that name no charset).
std::unique_ptr<Reader> OpenReader(QIODevice& in);

// Whether the input is neither a vCard nor text (a picture, an archive, the
// store's own data.dat): many of its first bytes are NUL or other control
// bytes, or undecodable. Judged from its first 64 KiB, without reading them.
bool IsBinary(QIODevice& in);

// Writes contacts: vCard in UTF-8 with CR LF line ends, one card each; CSV in
// UTF-8 with a byte-order mark, RFC 4180 quoting and one header row of the
// window's field captions.
class Writer {
public:
    virtual ~Writer() = default;
    virtual void write(const Contact& c) = 0;
    // Flushes what is buffered; false when the device refused a write.
    virtual bool finish() = 0;
};
std::unique_ptr<Writer> OpenWriter(QIODevice& out, Format format);

// One card for the sync. uid is written as the card's UID. When base (the card
// as last fetched from the server) is given, the card is base with only the
// properties this mapping owns replaced, so a phone's extra fields survive.
QByteArray CardFromContact(const Contact& c, const QString& uid, Format version = Format::VCard3,
                           const QByteArray& base = {});
// One card's contact and UID; nullopt (and error set) when it cannot be read.
std::optional<Contact> ContactFromCard(const QByteArray& card, QString* uid, Reason* error);

} // namespace exchange
