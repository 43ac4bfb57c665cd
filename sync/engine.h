#pragma once
// One two-way sync of the store's working file with a CardDAV address book.
//
// How a record is told apart without an identifier (the state file keeps the
// hashes of each record as last synced, see state.h):
//  - a record whose content hash is in the state is unchanged;
//  - the state's entries whose hash no record has any more are missing, the
//    records whose hash the state does not know are fresh;
//  - a missing entry and a fresh record with the same name are one contact
//    changed here; failing that, the same with everything but the name the
//    same (a contact renamed and nothing else);
//  - a missing entry left over was deleted here, a fresh record left over is
//    new here.
//  So a contact renamed and changed in one go counts as deleted and added.
//
// What is done with a contact (server side from the listing: sync-collection
// since the token, else every ETag):
//   here \ server   unchanged        changed                 deleted
//   unchanged       -                fetched, replaced here  deleted here
//   changed         sent (If-Match)  conflict                conflict: sent again
//   deleted         DELETE(If-Match) conflict: fetched back  -
//   new             PUT(If-None-Match: *); a card new on the server with the
//                   same content is taken as this one, with the same name a conflict
// A conflict is settled as: the version here wins on the server, the server's
// is kept here as a record of its own named name + " (服务器)" (and sent as a
// new card); when both say the same there is no conflict. A deleted side never
// wins over a changed one. Every conflict is listed in the summary.
//
// Order, so that a crash or a cancel at any point leaves nothing the next
// sync cannot finish without a loss or a duplicate:
//  1. list and fetch (nothing written);
//  2. the server's changes into the working file (through tmp.tvn) and the
//     store saved as Save does;
//  3. the changes here to the server, every write conditional;
//  4. the state file, with the new sync token only when all went through.
// After a failure in 3 the state is written for what is known done, and the
// rest keeps its old entry: the next sync sees both sides changed, and when
// they say the same it only takes note. A new card's UID (and address) comes
// from its content, so a repeated PUT meets its own card (412), which is then
// taken as this one.

#include "exchange/exchange.h"
#include "sync/carddav.h"
#include "sync/state.h"

#include <QList>
#include <QString>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

namespace trash {
class Trash;
}

namespace cardsync {

// A contact changed on both sides, and what became of its two versions.
struct Conflict {
    enum class Kind {
        BothChanged,      // here's version sent, the server's kept as a copy
        ChangedMeanwhile, // changed on the server during the sync: the same
        BothAdded,        // new on both sides with one name: the same
        DeletedThere,     // changed here: sent again
        DeletedHere,      // changed there: fetched back
    };
    QString name;
    Kind kind = Kind::BothChanged;
};

// A card that could not be read, and why.
struct UnreadableCard {
    QString href;
    exchange::Reason reason = exchange::Reason::NotACard;
};

struct Summary {
    // Done to the store here, from the server.
    int localAdded = 0, localChanged = 0, localDeleted = 0;
    // Done to the server, from here.
    int serverAdded = 0, serverChanged = 0, serverDeleted = 0;
    // The names behind each count: the first exchange::kNamesListed of each.
    std::vector<QString> localAddedNames, localChangedNames, localDeletedNames;
    std::vector<QString> serverAddedNames, serverChangedNames, serverDeletedNames;
    QList<Conflict> conflicts;
    // Cards that could not be read: left alone on both sides.
    QList<UnreadableCard> unreadable;
    // Contacts gone from the server but kept here, their state as before so
    // the next sync asks again: too many at once (see StoreAccess), or every
    // record here (a store is never saved without one).
    enum class HeldBack { None, MassDeletion, LastRecords };
    HeldBack heldBack = HeldBack::None;
    int deletionsHeldBack = 0, syncedBefore = 0;
    // Contacts the syncs of the guard's window (kGuardWindowDays) deleted here
    // already, when they are what made these deletions too many.
    int deletedEarlier = 0;
    // Cards that went over the network: PUT bodies and cards fetched.
    int cardsSent = 0, cardsFetched = 0;
};

// What the sync needs of the store: the data directory, whose data.tvn (the
// working file, closed by the caller meanwhile) it reads and rewrites, and
// the caller's Save, which seals data.tvn into data.dat.
struct StoreAccess {
    std::string dir;
    std::function<void()> save;
    // Asked before the server's deletions remove too many contacts here: a
    // wrong book or a server reset must not empty the store. (deletions,
    // synced); unset or false: they are held back. Too many (at least
    // kMassDeletion either way):
    //  - more than half of the contacts synced before them; while deletions
    //    are held back, that is the set synced before the first sync that
    //    held them, so cards the server added meanwhile do not dilute them;
    //  - or, counted together with what the syncs of the last
    //    kGuardWindowDays days deleted here, more than half of the contacts
    //    synced before the first of those syncs (49 of 100, then 24 of the
    //    51 left, is asked about). A yes starts that count anew.
    // Held-back deletions are asked about again at every sync until a sync
    // is told yes, or the server no longer deletes them.
    std::function<bool(int, int)> confirmMassDeletion = {};
    // The key of a store under a password (nullptr: none): the state file and
    // the trash are sealed with it.
    const SealKey* key = nullptr;
    // 最近删除, where the contacts the sync deletes here go; nullptr: the
    // sync reads and writes the data directory's own.
    trash::Trash* trash = nullptr;
};

inline constexpr int kMassDeletion = 20;
inline constexpr int kGuardWindowDays = 7;

// The clock of the guard's window and of the trash's entries: seconds since
// 1970; 0 for the real one.
void SetSyncTimeForTesting(qint64 secondsSinceEpoch);

// what: a line for a progress dialog; done of total (total 0: not known).
using ProgressFn = std::function<void(const QString& what, int done, int total)>;

// Runs one sync. Raises carddav::Error (its messages name the
// server; Kind::Cancelled when cancel was set) or the store's errors.
Summary Synchronize(carddav::Client& client, const carddav::AddressBook& book,
                    const StoreAccess& store, const std::atomic_bool* cancel = nullptr,
                    const ProgressFn& progress = {});

// A sync must be over within a base time and a share per card (here or
// there), else it stops with carddav::Error (Kind::Timeout). Defaults: 10
// minutes and 2 seconds a card.
void SetSyncDeadlineForTesting(int baseMs, int perCardMs);

// The address book to sync among those the account's address (a server's
// root, a principal, an address-book home or a book) leads to: the one named
// (its display name, its path, or the last part of its path), else the one
// chosen by its address, else the only one. carddav::Error (Kind::NotFound)
// when the named or chosen one is not there, or when there are several and
// none is chosen: the message lists them, followed by howToChoose (in Chinese
// and in English, as the message).
carddav::AddressBook ChooseBook(carddav::Client& client, const QUrl& chosen,
                                const QString& named = {}, const QString& howToChoose = {},
                                const QString& howToChooseEnglish = {});

// The summary, for the window's box (Chinese) and the command line.
QString SummaryText(const Summary& s, bool chinese = true);

// The names behind the summary's counts, one line per kind that has any ("本机新增：张三、李四"),
// for the details of its box and after the summary on the command line.
QString SummaryDetails(const Summary& s, bool chinese = true);

// The suffix of the name under which the server's version of a conflict is kept.
inline constexpr const char* kServerCopySuffix = " (服务器)";

} // namespace cardsync
