#pragma once
// Contacts between the store's working file and an exchange file: export
// reads the working file's records, import appends records to it. Both
// stream, and neither leaves anything half-done: a failed or cancelled export
// leaves the target as it was, a failed or cancelled import leaves the working
// file byte for byte as it was and removes the photos it wrote.

#include "exchange/carduid.h"
#include "exchange/exchange.h"
#include "exchange/naming.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace exchange {

// How far the work has come (bytes of its input) of the total; false cancels it.
using Progress = std::function<bool(int64_t done, int64_t total)>;

// The format a file name asks for: ".vcf" vCard (3.0, or 4.0 when vcard4),
// ".csv" CSV, case ignored; nullopt for any other name.
std::optional<Format> FormatForFile(const QString& path, bool vcard4);

// An export embeds a record's photo when it is a JPEG file of at most this size;
// larger ones make cards that phones refuse.
inline constexpr int64_t kMaxEmbeddedPhotoBytes = 300 * 1024;

struct ExportResult {
    int64_t exported = 0;
    bool cancelled = false;
};

// Writes every record of the working file to target, through a new file
// beside it that is flushed to the disk and renamed over target only when
// whole; each card carries the UID uids gives its record. On failure
// (EInOutError, naming target) or cancel, target is as it was and no
// temporary file is left.
ExportResult ExportContacts(const std::string& workingFile, const std::string& target,
                            Format format, const Progress& progress = {}, CardUids uids = {});

// The file to import is neither a vCard nor text (a picture, an archive, a
// store's data.dat): nothing was read from it and nothing imported.
class ENotContacts : public std::runtime_error {
public:
    explicit ENotContacts(const std::string& path);
    const std::string& path() const { return m_path; }
    // The message naming the file, in Chinese or English.
    QString message(bool chinese) const;

private:
    std::string m_path;
};

// What to do with a contact whose name a record already has (in the working
// file, or imported before it from the same file). A contact that came
// without a name is never a duplicate: it is named after its other fields
// (NameFromOtherFields) and added.
enum class Duplicates {
    Skip,   // leave it out
    Rename, // add it as "name (2)", "name (3)", ...: the first number no record has
    Add,    // add it anyway
    Merge   // merge it into the first record of that name that shares a telephone
            // number or an e-mail with it (or when neither has any): empty fields
            // filled, every other differing value into the record's note
            // (duplicates/merge.h); with no such record it is added, as another
            // person of the same name
};

struct SkippedContact {
    int64_t line = 0; // where the unreadable card or row begins; 0 for a duplicate
    QString name;     // the duplicate's name; empty for an unreadable card or row
    Reason reason = Reason::SameName;
};

// At most this many skipped contacts are kept for the summary's list.
inline constexpr size_t kSkippedListed = 1000;

struct ImportSummary {
    Duplicates policy = Duplicates::Skip;
    int64_t imported = 0;
    int64_t renamed = 0;
    int64_t named = 0;        // imported without a name, named after another field
    int64_t duplicates = 0;   // contacts whose name a record had, whatever became of them
    int64_t merged = 0;       // of them, merged into a record of that name
    int64_t notSame = 0;      // of them, merging: added, since no record of that name shares
                              // a number or an e-mail ("同名但不是同一人")
    int64_t changed = 0;      // records a merge changed (none when the file said nothing new)
    int32_t firstChanged = 0; // number of the first of them; 0 when none
    // The first kNamesListed names of the records a merge changed, and of those notSame.
    std::vector<QString> changedNames, notSameNames;
    // Duplicates left out, then unreadable cards or rows: the first
    // kSkippedListed of them; skippedCount counts them all.
    std::vector<SkippedContact> skipped;
    int64_t skippedCount = 0;
    int32_t firstNumber = 0; // number of the first record added; 0 when none
    bool cancelled = false;  // nothing was added then
    // The first kNamesListed names of those imported, and of those renamed (as renamed).
    std::vector<QString> importedNames, renamedNames;
};

// The contacts of source that carry a name a record of the working file has (inStore), or
// else one an earlier contact of source has (inFile), and the first `listed` of those names,
// each once, in file order.
struct DuplicateNames {
    int64_t inStore = 0;
    int64_t inFile = 0;
    std::vector<QString> names;
    bool moreNames = false; // more names than listed
    // The first kPairsShown of those contacts beside the record (or earlier contact) of
    // their name: the telephone numbers and e-mail of both, so the user sees whether they
    // are one person.
    struct Pair {
        QString name;
        int32_t number = 0;   // the store's first record of the name; 0: an earlier contact
        QStringList stored;   // its numbers and e-mail, as written
        QStringList incoming; // the imported contact's
    };
    static constexpr size_t kPairsShown = 3;
    std::vector<Pair> pairs;
    int64_t total() const { return inStore + inFile; }
};

// The duplicate names of source; nullopt when cancelled. ENotContacts when
// source is no vCard and no text.
std::optional<DuplicateNames> CountDuplicateNames(const std::string& source,
                                                  const std::string& workingFile,
                                                  const Progress& progress = {},
                                                  size_t listed = 10);

// Appends the contacts of source (vCard or CSV) to the working file as
// records numbered on from its last, under the duplicates policy. Embedded
// photos are written into photoDir (made with mode 0700; files 0600, names of
// their own) and their paths put in the records. Merges rewrite the working
// file through tmp.tvn beside it at the end, as Delete does; a merged photo
// with the bytes of a photo the record holds (its own, or one its note names)
// is not written again. On failure
// (EInOutError) or cancel the working file is as it was before (cut back to
// its length) and the photos written are removed. ENotContacts, before anything is written, when
// source is no vCard and no text.
ImportSummary ImportContacts(const std::string& source, const std::string& workingFile,
                             const std::string& photoDir, Duplicates policy,
                             const Progress& progress = {});

// The folder in the data directory that imported photos go into.
inline constexpr const char* kPhotoFolder = "photos";

// The summary of an import in a few lines: how many were imported, renamed,
// named after another field and skipped, with the reason for each skipped one (at most `listed` of
// them, then how many more).
QString SummaryText(const ImportSummary& s, bool chinese, int listed = 10);

// The names behind the summary's counts, one line per kind, for the details of its box.
QString SummaryDetails(const ImportSummary& s);

} // namespace exchange
