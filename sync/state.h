#pragma once
// What the last sync left behind, kept beside the store in the data directory
// (sync.state, mode 0600, replaced atomically): the address book, its sync
// token, and for each synced contact its card's UID, address and ETag and the
// hashes of the record as last synced. Records carry no identifier in the
// store's format and their numbers change when one is deleted, so a record is
// known by its content: the hash of its 20 field lines.

#include "exchange/carduid.h"
#include "store/record.h"

class SealKey;

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <string>
#include <vector>

namespace cardsync {

inline constexpr const char* kStateFile = "sync.state";

// 16 bytes of BLAKE2b.
using Digest = QByteArray;

// The hashes a record is known by.
struct RecordKey {
    Digest content;       // lines 2 to 21 (name, sex and the 18 fields after it)
    Digest name;          // the name alone: pairs a changed record with its old self
    Digest rest;          // everything but the name: pairs a renamed record
    Digest meaning;       // everything but the photo's path, which is local to each side:
                          // tells whether a card and a record say the same
    bool details = false; // some field besides the name and sex holds more than "-"
};
RecordKey KeyOf(const TFriendRecord& r);

struct SyncItem {
    QString uid;
    QString href;
    QByteArray etag;
    Digest content, name, rest;
    // The card on the server is exactly what this program last wrote from the
    // record, with nothing of another program's in it: a change here can be
    // sent without fetching the card first.
    bool own = false;
    // Written by this program after the sync token was issued. A card made
    // and deleted after a token may be left out of the changes since it
    // (RFC 6578), so such a card missing from them is gone.
    bool written = false;
    // What the card said when last synced (RecordKey::meaning): a card the
    // server changed in form only (a REV, its own ETag) is no change. Empty in
    // a state written before it was kept.
    Digest meaning;
};

// A sync that deleted contacts here because the server had deleted them: the
// mass-deletion guard counts the deletions of recent syncs together.
struct DeletionRound {
    qint64 at = 0;   // when, seconds since 1970 (UTC)
    int deleted = 0; // contacts deleted here
    int before = 0;  // contacts synced before that sync
};

struct SyncState {
    QUrl book;
    QByteArray token;
    std::vector<SyncItem> items;
    // Deletions held back and not yet confirmed: the number of contacts synced
    // before the first sync that held them (-1: none). Cards added since do
    // not count, so a refilled book cannot dilute the question away.
    int heldFrom = -1;
    // The recent syncs that deleted here, oldest first.
    std::vector<DeletionRound> rounds;
};

// The state in dir; an empty one when there is no state file. A file that
// cannot be read as a state counts as none: the next sync then matches the
// two sides by content, which duplicates nothing. That is also what becomes
// of a state sealed under another key (the password changed or cleared).
SyncState LoadState(const std::string& dir, const SealKey* key = nullptr);
// The UIDs an export of the store in dir gives its cards: the synced cards'
// UIDs from the state (sealed under key for a store with a password), the
// others' derived as the sync derives a new card's.
exchange::CardUids ExportCardUids(const std::string& dir, const SealKey* key = nullptr);
// Writes the state through a new file that replaces the old one only once it
// is on the disk (file and directory flushed). EInOutError on failure.
// With the key of a store under a password, the whole file is encrypted
// (XChaCha20-Poly1305 under a key derived from it), so its hashes tell
// nothing of the contacts without the password.
void SaveState(const std::string& dir, const SyncState& state, const SealKey* key = nullptr);

} // namespace cardsync
