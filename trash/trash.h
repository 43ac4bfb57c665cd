#pragma once
// 最近删除: the contacts a sync deleted here because the server had deleted
// them, kept in the data directory for 30 days so that none is lost for good.
//
// The file, trash.dat, is sealed as data.dat is: scrambled with the default
// key and ended by "NOPWD" without a password, encrypted under the store's
// key (the same format, salt and key as data.dat) with one. It is written
// through a plain copy (trash.tvn, mode 0600, removed at once) sealed into a
// new file that replaces trash.dat in one rename.
//
// Why it is always consistent with data.dat, whenever the process dies:
//  - a sync writes its deletions here as "pending" before the working file
//    and data.dat lose them, and marks them kept once data.dat is saved; a
//    pending entry whose contact the working file still holds when the trash
//    is read again belongs to a save that never came, and is left out;
//  - 恢复 takes a contact out of the list at once, but out of the file only
//    once the store holding the restored record is saved (afterStoreSave).
// So every contact is in data.dat or in trash.dat at every instant.

#include "store/record.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class SealKey;

namespace trash {

inline constexpr const char* kTrashFile = "trash.dat";
// The plain copy being sealed, for an instant.
inline constexpr const char* kTrashPlainFile = "trash.tvn";
inline constexpr int kKeepDays = 30;

struct Entry {
    TFriendRecord record;
    qint64 deletedAt = 0; // seconds since 1970 (UTC)
    QString server;       // the address book it was deleted from
    uint64_t id = 0;      // names the entry in this run
    bool pending = false; // written before the store's save
    bool restored = false;
};

class Trash {
public:
    explicit Trash(std::string dir);

    // Reads trash.dat under key (nullptr: the store has no password) once;
    // later calls do nothing. No file: empty. Entries deleted more than
    // kKeepDays before now are left out, and pending ones the working file
    // still holds. A file that does not open under this key is not read; it
    // is kept aside as trash.dat.unreadable-<seconds> at the next write.
    void ensureLoaded(const SealKey* key, qint64 now);
    bool loaded() const { return m_loaded; }

    // The entries listed, the most recently deleted first.
    std::vector<const Entry*> listed() const;
    const Entry* find(uint64_t id) const;

    // Contacts a sync is about to delete here, from the address book `server`.
    void add(const std::vector<TFriendRecord>& records, const QString& server, qint64 now);
    // 恢复: the entry leaves the list; its contact, now a new record of the
    // working file, leaves the file with the next save of the store.
    std::optional<TFriendRecord> restore(uint64_t id);

    // Writes trash.dat when contacts wait to be deleted, before the store is saved.
    void beforeStoreSave(const SealKey* key);
    // Writes trash.dat, when anything changed or the key did, after the store was saved.
    void afterStoreSave(const SealKey* key);

    // Whether a sync added or 恢复 took anything since the last write.
    bool changed() const { return m_changed; }

private:
    // The entries of the file's text (wiped afterwards).
    void read(QByteArray& text, qint64 now);
    void write(const SealKey* key);
    std::string path(const char* name) const { return m_dir + "/" + name; }

    std::string m_dir;
    std::vector<Entry> m_entries;
    uint64_t m_nextId = 1;
    bool m_loaded = false;
    bool m_unreadable = false;
    bool m_changed = false;
    // The key trash.dat was last read or written under: its salt, or empty for none.
    std::string m_keyTag;
};

// Appends a record to the working file in dir (data.tvn, written through
// tmp.tvn and renamed over it) after its last record; returns its number.
int32_t AppendToWorkingFile(const std::string& dir, const TFriendRecord& record);

// The text shown for an entry's deletion time: "2026-12-18 09:30", local time.
QString DeletedWhenText(qint64 deletedAt);

} // namespace trash
