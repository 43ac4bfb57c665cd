#include "sync/engine.h"

#include "exchange/carduid.h"
#include "exchange/exchange.h"
#include "exchange/naming.h"
#include "store/codepage.h"
#include "store/errors.h"
#include "store/files.h"
#include "store/record.h"
#include "store/sealedstore.h"
#include "store/sysio.h"
#include "store/textfile.h"
#include "toolkit/displaytext.h"
#include "trash/trash.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QSet>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace cardsync {

namespace {

using carddav::Error;

// Cards per multiget and per batch of PUTs: few round trips, bounded memory.
constexpr int kBatch = 200;
// Cards new on the server fetched and settled at a time: the memory a first
// sync needs does not grow with the book.
constexpr size_t kSlice = 500;
// Where the records that come from cards new on the server wait, beside the
// store, until they are written into the working file.
constexpr const char* kIncomingFile = "sync-new.tvn";

// The whole sync's time: so a large first sync is not cut short and a
// server that answers at a crawl does not hold it forever.
int g_deadlineBaseMs = 10 * 60'000;
int g_deadlinePerCardMs = 2'000;
qint64 g_now = 0;

qint64 now() {
    return g_now ? g_now : QDateTime::currentSecsSinceEpoch();
}

enum class Here { Unchanged, Changed, Deleted };
enum class There { Unchanged, Changed, Deleted };

// One card as fetched, read into the record it makes here.
struct Fetched {
    carddav::Card card;
    QString uid;
    exchange::Contact contact;
    TFriendRecord record;
    RecordKey key;
};

// A write waiting to go to the server.
struct Send {
    enum class Why { Added, Changed, Conflict, Recreated };
    Why why = Why::Added;
    int item = -1;   // the state entry it settles; -1: a new one
    int record = -1; // the record here it sends (index in the working file); -1: `extra`
    int extra = -1;  // index in the appended records
    QString uid, href;
    QByteArray ifMatch;
    QByteArray base; // the card to change, when it holds more than we map
    bool retried = false;
};

class Engine {
public:
    Engine(carddav::Client& client, const carddav::AddressBook& book, const StoreAccess& store,
           const std::atomic_bool* cancel, const ProgressFn& progress)
        : m_client(client), m_book(book), m_store(store), m_cancel(cancel), m_progress(progress) {}

    Summary run();

private:
    // ---- the plan ----
    void loadState();
    void scanHere();
    void listThere();
    void fetchNeeded();
    void decide();
    // The records deleted on the server, unless held back.
    void deleteHere();
    // ---- carrying it out ----
    void writeHere();
    void sendThere();
    // PUTs the sends in batches; those answered 412 go to `stale`.
    void put(std::vector<Send>& sends, std::vector<Send>& stale);
    // PUTs sends[at, at + records.size()), whose records these are.
    void putBatch(std::vector<Send>& sends, size_t at, const std::vector<TFriendRecord>& records,
                  std::vector<Send>& stale);
    // Appends m_append to the working file and saves.
    void appendAndSave();
    // The caller's Save, with the trash written around it: what is deleted
    // here is in the trash before data.dat goes without it.
    void saveStore();
    trash::Trash& trashBin();
    void finishState(bool complete);

    void step(const QString& what, int done = 0, int total = 0);
    void checkCancel() const;
    // done and total: where these are in a larger download, for the progress.
    std::vector<Fetched> fetch(const std::vector<QString>& hrefs, int done = 0, int total = 0);
    // A new record here from a card, into the incoming file.
    void takeIncoming(const Fetched& f);
    // A card's photo as a file in photos/.
    void writePhoto(const Fetched& f);
    std::optional<Fetched> read(carddav::Card card);
    QString newUid(const RecordKey& key);
    QString hrefOf(const QString& uid) const;
    QByteArray cardOf(const TFriendRecord& r, const QString& uid, const QByteArray& base) const;
    // The server's version of a conflict, appended here under a marked name
    // (unless a record here already is that copy) and sent as a new card.
    void keepServerCopy(const Fetched& f);
    void appendHere(const Fetched& f, int item);
    QString nameOf(const TFriendRecord& r) const { return FromCodePage(r.Name); }
    std::string path(const char* name) const { return m_store.dir + "/" + name; }
    void readRecords(const std::function<void(int, TFriendRecord&)>& each);
    // Whether a card says what a record with these hashes says (the record as
    // last synced): its fields, and its photo when it has one. A card without
    // a photo says nothing about the record's: a photo set here stays here.
    bool says(const Fetched& f, const Digest& content, const Digest& meaning) const;
    // Records the outcome of PUTs answered without an ETag (a server that
    // changes what it stores gives none, RFC 6352 5.1): the cards are fetched
    // to learn it, and taken as ours when they say what was sent.
    void learnEtags(std::vector<std::pair<size_t, SyncItem>>& unknown,
                    const std::vector<Send>& sends, const std::vector<carddav::Put>& puts,
                    size_t at);
    void settle(const Send& s, SyncItem next) {
        if (s.item >= 0)
            confirm(s.item, std::move(next));
        else
            m_added.push_back(std::move(next));
    }
    void confirm(int item, SyncItem next) { m_next[size_t(item)] = std::move(next); }
    void drop(int item) { m_dropped[size_t(item)] = true; }
    void conflict(const QString& name, Conflict::Kind kind) {
        m_summary.conflicts.push_back({name, kind});
    }
    // The names of the contacts about to be deleted on the server (state
    // entries), as far as the summary lists them: only their cards know them.
    QHash<int, QString> namesThere(const std::vector<int>& items);
    SyncItem itemFor(const QString& uid, const QString& href, const QByteArray& etag,
                     const RecordKey& key, bool own) const {
        return SyncItem{uid, href, etag, key.content, key.name, key.rest, own, false, key.meaning};
    }

    carddav::Client& m_client;
    carddav::AddressBook m_book;
    StoreAccess m_store;
    const std::atomic_bool* m_cancel;
    ProgressFn m_progress;
    Summary m_summary;

    SyncState m_state;
    QByteArray m_newToken;

    // Here: one key per record of the working file, and what each record is.
    std::vector<RecordKey> m_keys;
    std::vector<QString> m_names;    // for the conflicts' lines
    std::vector<int> m_itemOfRecord; // the state entry it stands for; -1 new
    std::vector<int> m_recordOfItem; // the record an entry stands for; -1 deleted
    std::vector<Here> m_here;
    std::vector<There> m_there;
    std::vector<QByteArray> m_thereEtag;
    std::vector<carddav::Entry> m_thereNew;

    QHash<QString, Fetched> m_fetched;

    // The plan for here.
    std::map<int, TFriendRecord> m_replace;
    std::set<int> m_delete;
    std::vector<TFriendRecord> m_append;
    std::vector<RecordKey> m_appendKeys;
    // Records from cards new on the server, in the incoming file (after m_append).
    std::unique_ptr<TextFile> m_incoming;
    int32_t m_incomingCount = 0;
    QSet<Digest> m_incomingMeanings;
    std::vector<std::pair<int, SyncItem>> m_confirmOnSave; // entries true once saved
    std::vector<SyncItem> m_addOnSave;                     // new entries true once saved
    // The plan for there.
    std::vector<Send> m_sends;
    std::vector<int> m_deletes;         // state entries
    std::vector<int> m_goneThere;       // state entries deleted there, unchanged here
    std::vector<Send> m_sendsAfterSave; // copies appended here, sent once saved

    // The next state: per old entry a replacement, a drop, or the old one kept.
    std::vector<std::optional<SyncItem>> m_next;
    std::vector<bool> m_dropped;
    std::vector<SyncItem> m_added;
    QSet<QString> m_uidsUsed;
    bool m_saved = false;
    // The guard's next state (see StoreAccess::confirmMassDeletion).
    int m_heldFrom = -1;
    std::vector<DeletionRound> m_rounds;
    std::unique_ptr<trash::Trash> m_ownTrash;
};

// ---------------------------------------------------------------------------

void Engine::step(const QString& what, int done, int total) {
    checkCancel();
    if (m_progress)
        m_progress(what, done, total);
}

void Engine::checkCancel() const {
    if (m_cancel && m_cancel->load())
        throw Error(Error::Kind::Cancelled, 0, QStringLiteral("同步已取消。"),
                    QStringLiteral("the sync was cancelled."));
}

void Engine::readRecords(const std::function<void(int, TFriendRecord&)>& each) {
    const std::string data = path(kWorkingFile);
    if (FileExists(data))
        ForEachRecord(data, each);
}

void Engine::loadState() {
    m_state = LoadState(m_store.dir, m_store.key);
    // Another address book's state says nothing about this one.
    if (m_state.book.adjusted(QUrl::StripTrailingSlash) !=
        m_book.url.adjusted(QUrl::StripTrailingSlash))
        m_state = SyncState{m_book.url, {}, {}, -1, {}};
    m_heldFrom = m_state.heldFrom;
    m_rounds = m_state.rounds;
    const size_t n = m_state.items.size();
    m_recordOfItem.assign(n, -1);
    m_here.assign(n, Here::Deleted);
    m_there.assign(n, There::Unchanged);
    m_thereEtag.assign(n, {});
    m_next.assign(n, std::nullopt);
    m_dropped.assign(n, false);
    for (const SyncItem& i : m_state.items)
        m_uidsUsed.insert(i.uid);
}

void Engine::scanHere() {
    step(QStringLiteral("正在读取本机的记录…"));
    readRecords([this](int, TFriendRecord& r) {
        m_keys.push_back(KeyOf(r));
        m_names.push_back(nameOf(r));
    });
    m_itemOfRecord.assign(m_keys.size(), -1);

    auto pair = [this](Digest SyncItem::*itemField, Digest RecordKey::*keyField, bool onlyUnique) {
        QMultiHash<Digest, int> open;
        for (size_t i = 0; i < m_state.items.size(); ++i)
            if (m_recordOfItem[i] < 0)
                open.insert(m_state.items[i].*itemField, int(i));
        QHash<Digest, int> fresh;
        if (onlyUnique)
            for (size_t r = 0; r < m_keys.size(); ++r)
                if (m_itemOfRecord[r] < 0)
                    ++fresh[m_keys[r].*keyField];
        for (size_t r = 0; r < m_keys.size(); ++r) {
            if (m_itemOfRecord[r] >= 0)
                continue;
            const Digest& d = m_keys[r].*keyField;
            // Two records with nothing but a name are no evidence of one rename.
            if (onlyUnique && (!m_keys[r].details || fresh.value(d) != 1 || open.count(d) != 1))
                continue;
            auto it = open.find(d);
            if (it == open.end())
                continue;
            const int item = it.value();
            open.erase(it);
            m_itemOfRecord[r] = item;
            m_recordOfItem[size_t(item)] = int(r);
            m_here[size_t(item)] =
                itemField == &SyncItem::content ? Here::Unchanged : Here::Changed;
        }
    };
    pair(&SyncItem::content, &RecordKey::content, false);
    pair(&SyncItem::name, &RecordKey::name, false);
    pair(&SyncItem::rest, &RecordKey::rest, true);
}

void Engine::listThere() {
    step(QStringLiteral("正在查看服务器上的变化…"));
    carddav::Changes changes;
    bool full = true;
    if (m_book.syncCollection) {
        try {
            changes = m_client.changesSince(m_book.url, m_state.token);
            full = m_state.token.isEmpty();
        } catch (const Error& e) {
            if (e.kind() != Error::Kind::InvalidToken)
                throw;
            // The server forgot the token: every card is listed and compared.
            changes = m_client.changesSince(m_book.url, {});
        }
        m_newToken = changes.token;
        if (changes.truncated) {
            // Its pages never ended: every card's ETag once instead, and no
            // token, so the next sync lists from the start.
            changes = carddav::Changes{m_client.list(m_book.url), {}, {}};
            full = true;
            m_newToken.clear();
        }
    } else {
        changes.changed = m_client.list(m_book.url);
    }

    QHash<QString, int> byHref;
    for (size_t i = 0; i < m_state.items.size(); ++i)
        byHref.insert(m_state.items[i].href, int(i));
    std::vector<bool> seen(m_state.items.size(), false);
    for (carddav::Entry& e : changes.changed) {
        const auto it = byHref.constFind(e.href);
        if (it == byHref.constEnd()) {
            m_thereNew.push_back(std::move(e));
            continue;
        }
        const size_t i = size_t(it.value());
        seen[i] = true;
        // An ETag we wrote ourselves comes back in the listing as a change.
        if (e.etag.isEmpty() || e.etag != m_state.items[i].etag) {
            m_there[i] = There::Changed;
            m_thereEtag[i] = e.etag;
        }
    }
    for (const QString& href : changes.removed) {
        const auto it = byHref.constFind(href);
        if (it != byHref.constEnd())
            m_there[size_t(it.value())] = There::Deleted;
    }
    for (size_t i = 0; i < seen.size(); ++i)
        if (!seen[i] && (full || m_state.items[i].written))
            m_there[i] = There::Deleted;
}

std::optional<Fetched> Engine::read(carddav::Card card) {
    Fetched f;
    exchange::Reason error{};
    std::optional<exchange::Contact> c = exchange::ContactFromCard(card.data, &f.uid, &error);
    if (!c) {
        m_summary.unreadable.push_back({card.href, error});
        return std::nullopt;
    }
    f.contact = std::move(*c);
    // A server's card may name a file here; a photo is only taken from the
    // card's own data.
    f.contact.pic.clear();
    // It is kept as a file here, named after its card so a card fetched twice
    // gives the same record, with the suffix its bytes say; anything else in
    // it is no picture and is left on the server alone.
    if (const char* suffix = exchange::PictureSuffix(f.contact.photo)) {
        const QByteArray name = QUuid::createUuidV5(exchange::kCardUidNamespace, card.href.toUtf8())
                                    .toString(QUuid::WithoutBraces)
                                    .toLatin1();
        f.contact.pic = QFile::decodeName(QByteArray::fromStdString(m_store.dir)) +
                        QStringLiteral("/photos/sync-") + QString::fromLatin1(name) +
                        QString::fromLatin1(suffix);
    } else {
        f.contact.photo.clear();
        f.contact.photoType.clear();
    }
    f.record = exchange::ToRecord(f.contact);
    f.key = KeyOf(f.record);
    if (f.uid.isEmpty())
        f.uid = card.href.section(QLatin1Char('/'), -1).section(QLatin1Char('.'), 0, 0);
    f.card = std::move(card);
    return f;
}

std::vector<Fetched> Engine::fetch(const std::vector<QString>& hrefs, int done, int total) {
    std::vector<Fetched> out;
    for (size_t at = 0; at < hrefs.size(); at += kBatch) {
        step(QStringLiteral("正在下载联系人…"), done + int(at),
             total > 0 ? total : int(hrefs.size()));
        const std::vector<QString> batch(hrefs.begin() + long(at),
                                         hrefs.begin() + long(std::min(hrefs.size(), at + kBatch)));
        for (carddav::Card& card : m_client.fetch(m_book.url, batch)) {
            ++m_summary.cardsFetched;
            if (std::optional<Fetched> f = read(std::move(card)))
                out.push_back(std::move(*f));
        }
    }
    return out;
}

void Engine::fetchNeeded() {
    std::vector<QString> hrefs;
    for (size_t i = 0; i < m_state.items.size(); ++i) {
        const bool changedThere = m_there[i] == There::Changed;
        // A card someone else wrote is changed from the card itself, so its
        // fields we do not show survive.
        const bool baseNeeded =
            m_here[i] == Here::Changed && m_there[i] == There::Unchanged && !m_state.items[i].own;
        if (changedThere || baseNeeded)
            hrefs.push_back(m_state.items[i].href);
    }
    for (Fetched& f : fetch(hrefs)) {
        const QString href = f.card.href;
        m_fetched.insert(href, std::move(f));
    }
}

QString Engine::newUid(const RecordKey& key) {
    // From the content, so a PUT repeated after a crash meets its own card;
    // a second record with the same content gets the next one.
    for (int n = 0;; ++n) {
        const QString uid = exchange::DerivedCardUid(key.content, n);
        if (!m_uidsUsed.contains(uid)) {
            m_uidsUsed.insert(uid);
            return uid;
        }
    }
}

QString Engine::hrefOf(const QString& uid) const {
    QString path = m_book.url.path(QUrl::FullyEncoded);
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    return carddav::canonicalHref(QString(path + uid + QStringLiteral(".vcf")));
}

QByteArray Engine::cardOf(const TFriendRecord& r, const QString& uid,
                          const QByteArray& base) const {
    return exchange::CardFromContact(exchange::FromRecord(r), uid, exchange::Format::VCard3, base);
}

void Engine::appendHere(const Fetched& f, int item) {
    m_append.push_back(f.record);
    m_appendKeys.push_back(f.key);
    SyncItem next = itemFor(f.uid, f.card.href, f.card.etag, f.key, false);
    if (item >= 0)
        m_confirmOnSave.emplace_back(item, std::move(next));
    else
        m_addOnSave.push_back(std::move(next));
}

void Engine::keepServerCopy(const Fetched& f) {
    TFriendRecord copy = f.record;
    copy.Name += ToCodePage(QString::fromUtf8(kServerCopySuffix));
    const RecordKey key = KeyOf(copy);
    // An earlier sync cut short may have made this copy already: it is then
    // a new record here and goes up as one.
    for (size_t r = 0; r < m_keys.size(); ++r)
        if (m_itemOfRecord[r] < 0 && m_keys[r].meaning == key.meaning)
            return;
    for (const RecordKey& k : m_appendKeys)
        if (k.meaning == key.meaning)
            return;
    if (m_incomingMeanings.contains(key.meaning))
        return;
    m_append.push_back(copy);
    m_appendKeys.push_back(key);
    Send s;
    s.why = Send::Why::Added;
    s.extra = int(m_append.size()) - 1;
    s.uid = newUid(key);
    s.href = hrefOf(s.uid);
    m_sendsAfterSave.push_back(std::move(s));
}

void Engine::decide() {
    for (size_t n = 0; n < m_state.items.size(); ++n) {
        const int i = int(n);
        const SyncItem& item = m_state.items[n];
        const int record = m_recordOfItem[n];
        const Here here = m_here[n];
        const There there = m_there[n];
        const Fetched* f = nullptr;
        if (there == There::Changed || (here == Here::Changed && !item.own)) {
            const auto it = m_fetched.constFind(item.href);
            if (it != m_fetched.constEnd())
                f = &it.value();
            else if (there == There::Changed)
                continue; // gone meanwhile or unreadable: the next sync looks again
        }
        if (here == Here::Unchanged && there == There::Changed &&
            says(*f, m_keys[size_t(record)].content, m_keys[size_t(record)].meaning)) {
            // Changed in form only (a REV, a new ETag): only its ETag is news.
            confirm(i, itemFor(f->uid, item.href, f->card.etag, m_keys[size_t(record)], false));
        } else if (here == Here::Unchanged && there == There::Changed) {
            m_replace[record] = f->record;
            ++m_summary.localChanged;
            exchange::ListName(m_summary.localChangedNames, nameOf(f->record));
            m_confirmOnSave.emplace_back(i,
                                         itemFor(f->uid, item.href, f->card.etag, f->key, false));
        } else if (here == Here::Unchanged && there == There::Deleted) {
            m_goneThere.push_back(i); // see deleteHere()
        } else if (here == Here::Changed && there == There::Unchanged) {
            Send s{Send::Why::Changed,
                   i,
                   record,
                   -1,
                   item.uid,
                   item.href,
                   item.etag,
                   f ? f->card.data : QByteArray(),
                   false};
            m_sends.push_back(std::move(s));
        } else if (here == Here::Changed && there == There::Changed) {
            if (f->key.meaning == m_keys[size_t(record)].meaning) {
                confirm(i, itemFor(f->uid, item.href, f->card.etag, m_keys[size_t(record)], false));
                continue;
            }
            if (says(*f, item.content, item.meaning)) {
                // The server's card still says what was last synced: only here changed.
                m_sends.push_back(Send{Send::Why::Changed, i, record, -1, item.uid, item.href,
                                       f->card.etag, f->card.data, false});
                continue;
            }
            conflict(nameOf(f->record), Conflict::Kind::BothChanged);
            keepServerCopy(*f);
            m_sends.push_back(Send{Send::Why::Conflict, i, record, -1, f->uid, item.href,
                                   f->card.etag, f->card.data, false});
        } else if (here == Here::Changed && there == There::Deleted) {
            conflict(m_names[size_t(record)], Conflict::Kind::DeletedThere);
            m_sends.push_back(
                Send{Send::Why::Recreated, i, record, -1, item.uid, item.href, {}, {}, false});
        } else if (here == Here::Deleted && there == There::Unchanged) {
            m_deletes.push_back(i);
        } else if (here == Here::Deleted && there == There::Changed &&
                   says(*f, item.content, item.meaning)) {
            // Changed in form only: deleted here, and so there, from its new ETag.
            m_state.items[n].etag = f->card.etag;
            m_deletes.push_back(i);
        } else if (here == Here::Deleted && there == There::Changed) {
            conflict(nameOf(f->record), Conflict::Kind::DeletedHere);
            ++m_summary.localAdded;
            exchange::ListName(m_summary.localAddedNames, nameOf(f->record));
            appendHere(*f, i);
        } else if (here == Here::Deleted && there == There::Deleted) {
            drop(i);
        }
    }

    // New on the server: the same content as a record new here is that
    // record (a sync cut short sent it, or both sides got the same contact);
    // the same name is one contact written twice: a conflict.
    QMultiHash<Digest, int> freshByMeaning, freshByName;
    for (size_t r = 0; r < m_keys.size(); ++r)
        if (m_itemOfRecord[r] < 0) {
            freshByMeaning.insert(m_keys[r].meaning, int(r));
            freshByName.insert(m_keys[r].name, int(r));
        }
    std::set<int> taken;
    auto take = [&](QMultiHash<Digest, int>& index, const Digest& d) {
        for (auto it = index.find(d); it != index.end() && it.key() == d; ++it)
            if (!taken.count(it.value())) {
                taken.insert(it.value());
                return it.value();
            }
        return -1;
    };
    for (size_t at = 0; at < m_thereNew.size(); at += kSlice) {
        std::vector<QString> hrefs;
        for (size_t k = at; k < std::min(m_thereNew.size(), at + kSlice); ++k)
            hrefs.push_back(m_thereNew[k].href);
        for (const Fetched& f : fetch(hrefs, int(at), int(m_thereNew.size()))) {
            if (const int r = take(freshByMeaning, f.key.meaning); r >= 0) {
                m_added.push_back(
                    itemFor(f.uid, f.card.href, f.card.etag, m_keys[size_t(r)], false));
            } else if (const int r2 = take(freshByName, f.key.name); r2 >= 0) {
                conflict(nameOf(f.record), Conflict::Kind::BothAdded);
                writePhoto(f);
                keepServerCopy(f);
                m_uidsUsed.insert(f.uid);
                m_sends.push_back(Send{Send::Why::Conflict, -1, r2, -1, f.uid, f.card.href,
                                       f.card.etag, f.card.data, false});
            } else {
                ++m_summary.localAdded;
                exchange::ListName(m_summary.localAddedNames, nameOf(f.record));
                takeIncoming(f);
            }
        }
    }
    if (m_incoming)
        m_incoming->close();
    for (size_t r = 0; r < m_keys.size(); ++r) {
        if (m_itemOfRecord[r] >= 0 || taken.count(int(r)))
            continue;
        Send s;
        s.why = Send::Why::Added;
        s.record = int(r);
        s.uid = newUid(m_keys[r]);
        s.href = hrefOf(s.uid);
        m_sends.push_back(std::move(s));
    }
    deleteHere();
}

void Engine::deleteHere() {
    const int gone = int(m_goneThere.size());
    // While deletions are held back, the set they are counted against is the
    // one before the first hold: what the server added since dilutes nothing.
    const int synced = m_heldFrom >= 0 ? m_heldFrom : int(m_state.items.size());
    // The window: what recent syncs deleted here, against the set before the first of them.
    const qint64 t = now();
    std::erase_if(m_rounds, [t](const DeletionRound& r) {
        return r.at <= t - qint64(kGuardWindowDays) * 86400 || r.at > t;
    });
    if (gone == 0) {
        m_heldFrom = -1;
        return;
    }
    int earlier = 0;
    for (const DeletionRound& r : m_rounds)
        earlier += r.deleted;
    const int base = m_rounds.empty() ? synced : m_rounds.front().before;
    auto tooMany = [](int deletions, int of) {
        return deletions >= kMassDeletion && deletions * 2 > of;
    };
    Summary::HeldBack hold = Summary::HeldBack::None;
    auto confirmed = [&] {
        if (!m_store.confirmMassDeletion)
            return false;
        // The time the user takes to answer is not the server's.
        const qint64 left = m_client.runDeadlineLeft();
        const bool yes = m_store.confirmMassDeletion(gone, synced);
        if (left >= 0)
            m_client.setRunDeadline(left);
        return yes;
    };
    const bool alone = tooMany(gone, synced);
    const bool window = tooMany(gone + earlier, base);
    bool yes = false;
    if (m_keys.size() - size_t(gone) + m_append.size() + size_t(m_incomingCount) == 0)
        hold = Summary::HeldBack::LastRecords;
    else if ((alone || window) && !(yes = confirmed()))
        hold = Summary::HeldBack::MassDeletion;
    if (hold != Summary::HeldBack::None) {
        // Their entries stay, and so does the token, so the next sync sees
        // them gone again, and asks again.
        m_summary.heldBack = hold;
        m_summary.deletionsHeldBack = gone;
        m_summary.syncedBefore = synced;
        if (!alone)
            m_summary.deletedEarlier = earlier;
        m_heldFrom = synced;
        return;
    }
    m_heldFrom = -1;
    // A yes answers for everything counted so far.
    if (yes)
        m_rounds.clear();
    else
        m_rounds.push_back({t, gone, synced});
    for (const int i : m_goneThere) {
        m_delete.insert(m_recordOfItem[size_t(i)]);
        ++m_summary.localDeleted;
        exchange::ListName(m_summary.localDeletedNames, m_names[size_t(m_recordOfItem[size_t(i)])]);
        m_confirmOnSave.emplace_back(i, SyncItem{});
    }
}

void Engine::writePhoto(const Fetched& f) {
    if (f.contact.photo.isEmpty())
        return;
    const std::string photos = path("photos");
    if (::mkdir(photos.c_str(), 0700) != 0 && errno != EEXIST)
        ThrowIoError(errno, IoOp::OpenWrite, photos);
    const QByteArray file = QFile::encodeName(f.contact.pic);
    WriteWholeFile(file.toStdString(),
                   std::string_view(f.contact.photo.constData(), size_t(f.contact.photo.size())));
}

void Engine::takeIncoming(const Fetched& f) {
    if (!m_incoming) {
        m_incoming = std::make_unique<TextFile>(path(kIncomingFile));
        m_incoming->rewrite();
    }
    writePhoto(f);
    WriteNumberLine(*m_incoming, ++m_incomingCount);
    WriteRecordBody(*m_incoming, f.record);
    m_incomingMeanings.insert(f.key.meaning);
    m_addOnSave.push_back(itemFor(f.uid, f.card.href, f.card.etag, f.key, false));
}

void Engine::writeHere() {
    step(QStringLiteral("正在写入本机的记录…"));
    const bool rewrite =
        !m_replace.empty() || !m_delete.empty() || !m_append.empty() || m_incomingCount > 0;
    if (rewrite) {
        // Photos that came in cards, beside the store.
        for (const auto& [href, f] : m_fetched.asKeyValueRange())
            writePhoto(f);
        const std::string data = path(kWorkingFile), temp = path(kTempFile);
        TextFile out(temp);
        out.rewrite();
        int32_t number = 0;
        auto put = [&](const TFriendRecord& r) {
            WriteNumberLine(out, ++number);
            WriteRecordBody(out, r);
        };
        std::vector<TFriendRecord> deleted;
        readRecords([&](int n, TFriendRecord& r) {
            if (m_delete.count(n)) {
                deleted.push_back(r);
                return;
            }
            const auto it = m_replace.find(n);
            put(it != m_replace.end() ? it->second : r);
        });
        for (const TFriendRecord& r : m_append)
            put(r);
        if (m_incomingCount > 0)
            ForEachRecord(path(kIncomingFile), [&](int, TFriendRecord& r) { put(r); });
        out.close();
        if (!deleted.empty()) {
            // In the trash, marked as waiting for the save, before the working file loses them.
            trash::Trash& bin = trashBin();
            bin.add(deleted, m_book.url.toDisplayString(QUrl::RemoveUserInfo), now());
            bin.beforeStoreSave(m_store.key);
        }
        sysio::renameOver(temp, data);
        m_incoming.reset();
        ::unlink(path(kIncomingFile).c_str());
    }
    step(QStringLiteral("正在保存通讯录…"));
    saveStore();
    m_saved = true;
    for (auto& [item, next] : m_confirmOnSave) {
        if (next.href.isEmpty())
            drop(item);
        else
            confirm(item, std::move(next));
    }
    for (SyncItem& next : m_addOnSave)
        m_added.push_back(std::move(next));
    // The records here are now as written: new keys for the copies sent below.
    m_keys.clear();
    m_names.clear();
    readRecords([this](int, TFriendRecord& r) {
        m_keys.push_back(KeyOf(r));
        m_names.push_back(nameOf(r));
    });
    // The working file was renumbered: a record's index after the deleted ones moved.
    std::vector<int> after(m_itemOfRecord.size(), -1);
    int index = 0;
    for (size_t r = 0; r < after.size(); ++r)
        if (!m_delete.count(int(r)))
            after[r] = index++;
    for (Send& s : m_sends)
        if (s.record >= 0)
            s.record = after[size_t(s.record)];
    std::vector<int> itemOf(m_keys.size(), -1);
    for (size_t r = 0; r < after.size(); ++r)
        if (after[r] >= 0 && size_t(after[r]) < itemOf.size())
            itemOf[size_t(after[r])] = m_itemOfRecord[r];
    m_itemOfRecord = std::move(itemOf);
    for (Send& s : m_sendsAfterSave) {
        s.record = index + s.extra;
        m_sends.push_back(std::move(s));
    }
}

bool Engine::says(const Fetched& f, const Digest& content, const Digest& meaning) const {
    if (f.contact.photo.isEmpty())
        return f.key.meaning == meaning;
    if (f.key.content != content)
        return false;
    // The same file name; the same picture only when the file holds its bytes.
    QFile file(f.contact.pic);
    return file.open(QIODevice::ReadOnly) && file.readAll() == f.contact.photo;
}

namespace {

// The card's lines without the server's revision stamp, line ends made one.
QList<QByteArray> withoutRevision(const QByteArray& card) {
    QList<QByteArray> lines;
    for (QByteArray line : card.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        const QByteArray upper = line.left(4).toUpper();
        if (!line.isEmpty() && upper != "REV:" && upper != "REV;")
            lines.push_back(line);
    }
    return lines;
}

} // namespace

void Engine::learnEtags(std::vector<std::pair<size_t, SyncItem>>& unknown,
                        const std::vector<Send>& sends, const std::vector<carddav::Put>& puts,
                        size_t at) {
    if (unknown.empty())
        return;
    std::vector<QString> hrefs;
    for (const auto& [k, next] : unknown)
        hrefs.push_back(next.href);
    QHash<QString, Fetched> now;
    try {
        for (Fetched& f : fetch(hrefs))
            now.insert(f.card.href, std::move(f));
    } catch (...) {
        // Noted without an ETag: the next sync fetches them and compares.
        for (auto& [k, next] : unknown)
            settle(sends[k], std::move(next));
        throw;
    }
    for (auto& [k, next] : unknown) {
        const auto it = now.constFind(next.href);
        // A card the server changed in what it says keeps no ETag here: the
        // next sync fetches it and takes the server's version.
        if (it != now.constEnd() && it->key.meaning == next.meaning) {
            next.etag = it->card.etag;
            next.own = sends[k].base.isEmpty() &&
                       withoutRevision(it->card.data) == withoutRevision(puts[k - at].data);
        }
        settle(sends[k], std::move(next));
    }
}

void Engine::put(std::vector<Send>& sends, std::vector<Send>& stale) {
    // In the order of the working file, which is read once; only one batch of
    // records is in memory at a time, however many there are to send.
    std::stable_sort(sends.begin(), sends.end(),
                     [](const Send& a, const Send& b) { return a.record < b.record; });
    size_t at = 0;
    std::vector<TFriendRecord> batch;
    readRecords([&](int n, TFriendRecord& r) {
        while (at + batch.size() < sends.size() && sends[at + batch.size()].record == n) {
            batch.push_back(r);
            if (batch.size() == size_t(kBatch)) {
                putBatch(sends, at, batch, stale);
                at += batch.size();
                batch.clear();
            }
        }
    });
    if (!batch.empty())
        putBatch(sends, at, batch, stale);
}

void Engine::putBatch(std::vector<Send>& sends, size_t at,
                      const std::vector<TFriendRecord>& records, std::vector<Send>& stale) {
    step(QStringLiteral("正在上传联系人…"), int(at), int(sends.size()));
    const size_t end = at + records.size();
    std::vector<carddav::Put> puts;
    for (size_t k = at; k < end; ++k) {
        const Send& s = sends[k];
        puts.push_back({s.href, cardOf(records[k - at], s.uid, s.base), s.ifMatch});
    }
    m_summary.cardsSent += int(puts.size());
    const std::vector<carddav::PutResult> results = m_client.put(puts);
    std::optional<Error> failed;
    std::vector<std::pair<size_t, SyncItem>> unknown;
    for (size_t k = at; k < end; ++k) {
        Send& s = sends[k];
        const carddav::PutResult& result = results[k - at];
        if (result.error) {
            if (result.error->kind() == Error::Kind::Precondition)
                stale.push_back(s);
            else if (!failed)
                failed = result.error;
            continue;
        }
        const QString& name = m_names[size_t(s.record)];
        if (s.why == Send::Why::Recreated)
            conflict(name, Conflict::Kind::DeletedThere);
        if (s.why == Send::Why::Added || s.why == Send::Why::Recreated) {
            ++m_summary.serverAdded;
            exchange::ListName(m_summary.serverAddedNames, name);
        } else {
            ++m_summary.serverChanged;
            exchange::ListName(m_summary.serverChangedNames, name);
        }
        SyncItem next = itemFor(s.uid, s.href, result.etag, m_keys[size_t(s.record)],
                                s.base.isEmpty() && !result.etag.isEmpty());
        next.written = true;
        if (result.etag.isEmpty())
            unknown.emplace_back(k, std::move(next));
        else
            settle(s, std::move(next));
    }
    // The rest of the batch is in; what went through is noted first.
    if (failed) {
        for (auto& [k, next] : unknown)
            settle(sends[k], std::move(next));
        throw *failed;
    }
    learnEtags(unknown, sends, puts, at);
}

void Engine::appendAndSave() {
    const std::string data = path(kWorkingFile), temp = path(kTempFile);
    TextFile in(data), out(temp);
    out.rewrite();
    TFriendRecord r;
    int32_t last = 0;
    if (FileExists(data)) {
        in.reset();
        last = CopyRecords(in, out, -1, CopyNumbering::Renumber, 0, r);
        in.close();
    }
    for (const TFriendRecord& a : m_append) {
        WriteNumberLine(out, ++last);
        WriteRecordBody(out, a);
    }
    out.close();
    sysio::renameOver(temp, data);
    saveStore();
}

trash::Trash& Engine::trashBin() {
    trash::Trash* bin = m_store.trash;
    if (!bin) {
        if (!m_ownTrash)
            m_ownTrash = std::make_unique<trash::Trash>(m_store.dir);
        bin = m_ownTrash.get();
    }
    bin->ensureLoaded(m_store.key, now());
    return *bin;
}

void Engine::saveStore() {
    trash::Trash& bin = trashBin();
    bin.beforeStoreSave(m_store.key);
    m_store.save();
    // The deleted contacts kept for good; those 恢复 brought back, now saved, leave it.
    bin.afterStoreSave(m_store.key);
}

QHash<int, QString> Engine::namesThere(const std::vector<int>& items) {
    QHash<int, QString> names;
    QHash<QString, int> wanted;
    for (const int i : items) {
        if (names.size() + wanted.size() >= qsizetype(exchange::kNamesListed))
            break;
        const QString& href = m_state.items[size_t(i)].href;
        if (const auto f = m_fetched.constFind(href); f != m_fetched.constEnd())
            names.insert(i, nameOf(f->record));
        else
            wanted.insert(href, i);
    }
    if (wanted.isEmpty())
        return names;
    const std::vector<QString> hrefs(wanted.keyBegin(), wanted.keyEnd());
    for (const carddav::Card& card : m_client.fetch(m_book.url, hrefs)) {
        ++m_summary.cardsFetched;
        // A card that cannot be read goes unnamed; it is deleted all the same.
        const auto item = wanted.constFind(card.href);
        if (item == wanted.constEnd())
            continue;
        if (const auto c = exchange::ContactFromCard(card.data, nullptr, nullptr))
            names.insert(*item, nameOf(exchange::ToRecord(*c)));
    }
    return names;
}

void Engine::sendThere() {
    // Deletions first: a contact deleted and made anew here may take its old address.
    const QHash<int, QString> names = namesThere(m_deletes);
    for (size_t n = 0; n < m_deletes.size(); ++n) {
        step(QStringLiteral("正在删除服务器上的联系人…"), int(n), int(m_deletes.size()));
        const int i = m_deletes[n];
        const SyncItem& item = m_state.items[size_t(i)];
        try {
            m_client.remove(item.href, item.etag);
            ++m_summary.serverDeleted;
            if (const auto name = names.constFind(i); name != names.constEnd())
                exchange::ListName(m_summary.serverDeletedNames, *name);
            drop(i);
        } catch (const Error& e) {
            // Changed on the server meanwhile: its entry stays, and the next
            // sync brings it back here (deleted here, changed there).
            if (e.kind() != Error::Kind::Precondition)
                throw;
        }
    }

    std::vector<Send> stale;
    put(m_sends, stale);
    if (stale.empty())
        return;

    // 412: the card was changed (or made) on the server meanwhile. Fetched
    // again it is a conflict like any other, or our own card from a sync cut
    // short.
    std::vector<QString> hrefs;
    for (const Send& s : stale)
        hrefs.push_back(s.href);
    QHash<QString, Fetched> now;
    for (Fetched& f : fetch(hrefs))
        now.insert(f.card.href, std::move(f));
    m_append.clear();
    m_appendKeys.clear();
    m_sendsAfterSave.clear();
    std::vector<Send> again;
    for (Send& s : stale) {
        const auto it = now.constFind(s.href);
        if (it == now.constEnd())
            continue; // gone again: its entry stays and the next sync sends it
        const Fetched& f = it.value();
        const RecordKey& key = m_keys[size_t(s.record)];
        if (f.key.meaning == key.meaning) {
            SyncItem next = itemFor(f.uid, s.href, f.card.etag, key, false);
            next.written = true;
            if (s.item >= 0)
                confirm(s.item, std::move(next));
            else
                m_added.push_back(std::move(next));
            continue;
        }
        conflict(nameOf(f.record), Conflict::Kind::ChangedMeanwhile);
        keepServerCopy(f);
        s.uid = f.uid;
        s.ifMatch = f.card.etag;
        s.base = f.card.data;
        s.why = Send::Why::Conflict;
        again.push_back(s);
    }
    if (!m_append.empty()) {
        // The server's copies are safe here before ours replace them there.
        const int before = int(m_keys.size());
        appendAndSave();
        for (size_t e = 0; e < m_appendKeys.size(); ++e) {
            m_keys.push_back(m_appendKeys[e]);
            m_names.push_back(nameOf(m_append[e]));
            m_itemOfRecord.push_back(-1);
        }
        for (Send& s : m_sendsAfterSave) {
            s.record = before + s.extra;
            again.push_back(std::move(s));
        }
    }
    // A second 412 in a row is left to the next sync: the entry stays as it was.
    std::vector<Send> staleAgain;
    put(again, staleAgain);
}

void Engine::finishState(bool complete) {
    SyncState next{m_book.url, complete ? m_newToken : m_state.token, {}, m_heldFrom, m_rounds};
    for (size_t i = 0; i < m_state.items.size(); ++i) {
        if (m_dropped[i])
            continue;
        SyncItem item = m_next[i] ? *m_next[i] : m_state.items[i];
        // A new token was issued after every earlier write.
        if (complete && !m_next[i])
            item.written = false;
        next.items.push_back(std::move(item));
    }
    for (const SyncItem& a : m_added)
        next.items.push_back(a);
    SaveState(m_store.dir, next, m_store.key);
}

Summary Engine::run() {
    // What a sync cut short left waiting is fetched again.
    ::unlink(path(kIncomingFile).c_str());
    QElapsedTimer started;
    started.start();
    m_client.setRunDeadline(g_deadlineBaseMs);
    loadState();
    scanHere();
    listThere();
    const qint64 cards = qint64(m_thereNew.size() + m_state.items.size() + m_keys.size());
    m_client.setRunDeadline(g_deadlineBaseMs + g_deadlinePerCardMs * cards - started.elapsed());
    fetchNeeded();
    try {
        decide();
        writeHere();
    } catch (...) {
        m_incoming.reset();
        ::unlink(path(kIncomingFile).c_str());
        throw;
    }
    try {
        sendThere();
    } catch (...) {
        // What is done is noted; the rest keeps its old entry for the next sync.
        finishState(false);
        throw;
    }
    step(QStringLiteral("正在记下同步的状态…"));
    finishState(m_summary.heldBack == Summary::HeldBack::None);
    return m_summary;
}

} // namespace

Summary Synchronize(carddav::Client& client, const carddav::AddressBook& book,
                    const StoreAccess& store, const std::atomic_bool* cancel,
                    const ProgressFn& progress) {
    client.setCancelFlag(cancel);
    return Engine(client, book, store, cancel, progress).run();
}

void SetSyncTimeForTesting(qint64 secondsSinceEpoch) {
    g_now = secondsSinceEpoch;
}

void SetSyncDeadlineForTesting(int baseMs, int perCardMs) {
    g_deadlineBaseMs = baseMs;
    g_deadlinePerCardMs = perCardMs;
}

carddav::AddressBook ChooseBook(carddav::Client& client, const QUrl& chosen, const QString& named,
                                const QString& howToChoose, const QString& howToChooseEnglish) {
    const std::vector<carddav::AddressBook> books = client.discover();
    auto same = [](const QUrl& a, const QUrl& b) {
        return a.adjusted(QUrl::StripTrailingSlash | QUrl::NormalizePathSegments) ==
               b.adjusted(QUrl::StripTrailingSlash | QUrl::NormalizePathSegments);
    };
    auto pathOf = [](const carddav::AddressBook& b) {
        return QUrl::fromPercentEncoding(b.url.path(QUrl::FullyEncoded).toUtf8());
    };
    auto listed = [&](const QString& first, bool chinese) {
        QString text = first;
        for (const carddav::AddressBook& b : books)
            text +=
                (chinese ? QStringLiteral("\n  %1（%2）") : QStringLiteral("\n  %1 (%2)"))
                    .arg(b.displayName.isEmpty() ? QStringLiteral("-") : b.displayName, pathOf(b));
        const QString& how = chinese ? howToChoose : howToChooseEnglish;
        if (!how.isEmpty())
            text += QLatin1Char('\n') + how;
        return text;
    };
    auto notFound = [&](const QString& chinese, const QString& english) {
        return Error(Error::Kind::NotFound, 0, listed(chinese, true), listed(english, false));
    };
    if (!named.isEmpty()) {
        // A display name first; a path, whole or its last part, when no name is that.
        std::vector<const carddav::AddressBook*> found;
        for (const carddav::AddressBook& b : books)
            if (b.displayName == named)
                found.push_back(&b);
        if (found.empty()) {
            auto trimmed = [](QString p) {
                while (p.startsWith(QLatin1Char('/')))
                    p.remove(0, 1);
                while (p.endsWith(QLatin1Char('/')))
                    p.chop(1);
                return p;
            };
            const QString wanted = trimmed(named);
            for (const carddav::AddressBook& b : books) {
                const QString path = trimmed(pathOf(b));
                if (!wanted.isEmpty() &&
                    (path == wanted || path.endsWith(QLatin1Char('/') + wanted)))
                    found.push_back(&b);
            }
        }
        if (found.size() == 1)
            return *found.front();
        if (found.empty())
            throw notFound(
                QStringLiteral("服务器上没有名为“%1”的通讯录。服务器上的通讯录：").arg(named),
                QStringLiteral("the server has no address book named \"%1\". The server's "
                               "address books:")
                    .arg(named));
        throw notFound(QStringLiteral("服务器上有 %1 个名为“%2”的通讯录，请用路径选定：")
                           .arg(found.size())
                           .arg(named),
                       QStringLiteral("the server has %1 address books named \"%2\"; choose one "
                                      "by its path:")
                           .arg(found.size())
                           .arg(named));
    }
    for (const carddav::AddressBook& b : books)
        if (!chosen.isEmpty() && (same(b.url, chosen) || b.url.path() == chosen.path()))
            return b;
    if (chosen.isEmpty() && books.size() == 1)
        return books.front();
    if (books.empty())
        throw Error(Error::Kind::NotFound, 0, QStringLiteral("在这个地址上没有找到通讯录。"),
                    QStringLiteral("no address book was found at this address."));
    if (chosen.isEmpty())
        throw notFound(
            QStringLiteral("服务器上有 %1 个通讯录，请先选定一个：").arg(books.size()),
            QStringLiteral("the server has %1 address books; choose one first:").arg(books.size()));
    throw Error(Error::Kind::NotFound, 0,
                QStringLiteral("服务器上已没有选定的通讯录 %1。").arg(chosen.toString()),
                QStringLiteral("the server no longer has the chosen address book %1.")
                    .arg(chosen.toString()));
}

namespace {

QString conflictText(const Conflict& c, bool chinese) {
    struct Text {
        const char* zh;
        const char* en;
        bool copy; // %2: the name the server's version is kept under
    };
    // In the order of Conflict::Kind.
    static const Text kTexts[] = {
        {"%1：两边都改了；本机的版本写到服务器上，服务器的版本另存为“%2”",
         "%1: changed on both sides; the version here went to the server, the server's was kept "
         "as \"%2\"",
         true},
        {"%1：服务器上刚被改过；本机的版本写到服务器上，服务器的版本另存为“%2”",
         "%1: just changed on the server; the version here went to the server, the server's was "
         "kept as \"%2\"",
         true},
        {"%1：两边都新建了；本机的版本写到服务器上，服务器的版本另存为“%2”",
         "%1: added on both sides; the version here went to the server, the server's was kept "
         "as \"%2\"",
         true},
        {"%1：服务器上删除了，本机改了；本机的版本重新写到服务器上",
         "%1: deleted on the server, changed here; the version here went to the server again",
         false},
        {"%1：本机删除了，服务器上改了；服务器的版本取回本机",
         "%1: deleted here, changed on the server; the server's version came back here", false},
    };
    static_assert(std::size(kTexts) == size_t(Conflict::Kind::DeletedHere) + 1);
    const Text& t = kTexts[size_t(c.kind)];
    const QString text = chinese ? QString::fromUtf8(t.zh) : QString::fromLatin1(t.en);
    // Names cut and isolated, as in every summary.
    return t.copy ? text.arg(toolkit::DisplayText(c.name),
                             toolkit::DisplayText(c.name + QString::fromUtf8(kServerCopySuffix)))
                  : text.arg(toolkit::DisplayText(c.name));
}

} // namespace

QString SummaryText(const Summary& s, bool chinese) {
    QString text =
        (chinese ? QStringLiteral("同步完成。\n本机：新增 %1，修改 %2，删除 %3\n服务器：新增 "
                                  "%4，修改 %5，删除 %6\n冲突：%7")
                 : QStringLiteral("Sync done.\nHere: added %1, changed %2, deleted "
                                  "%3\nServer: added %4, changed %5, deleted "
                                  "%6\nConflicts: %7"))
            .arg(s.localAdded)
            .arg(s.localChanged)
            .arg(s.localDeleted)
            .arg(s.serverAdded)
            .arg(s.serverChanged)
            .arg(s.serverDeleted)
            .arg(s.conflicts.size());
    for (const Conflict& c : s.conflicts)
        text += QStringLiteral("\n  ") + conflictText(c, chinese);
    switch (s.heldBack) {
    case Summary::HeldBack::None:
        break;
    case Summary::HeldBack::MassDeletion:
        text += (chinese ? QStringLiteral("\n服务器上删除了 %1 个联系人（上次同步时共 %2 "
                                          "个），本机没有删除它们。")
                         : QStringLiteral("\nThe server deleted %1 contacts (of %2 at the last "
                                          "sync); they were not deleted here."))
                    .arg(s.deletionsHeldBack)
                    .arg(s.syncedBefore);
        if (s.deletedEarlier > 0)
            text += (chinese ? QStringLiteral("近 %1 天的同步已在本机删除了 %2 个联系人。")
                             : QStringLiteral(" Syncs of the last %1 days already deleted %2 "
                                              "contacts here."))
                        .arg(kGuardWindowDays)
                        .arg(s.deletedEarlier);
        break;
    case Summary::HeldBack::LastRecords:
        text += (chinese ? QStringLiteral("\n服务器上删除了本机全部 %1 个联系人；通讯录至少要有"
                                          "一个联系人，本机没有删除它们。")
                         : QStringLiteral("\nThe server deleted all %1 contacts here; a store "
                                          "keeps at least one, so they were not deleted here."))
                    .arg(s.deletionsHeldBack);
        break;
    }
    if (!s.unreadable.isEmpty()) {
        text += (chinese ? QStringLiteral("\n无法读取、未同步的名片：%1")
                         : QStringLiteral("\nCards not readable, not synced: %1"))
                    .arg(s.unreadable.size());
        for (const UnreadableCard& u : s.unreadable)
            text += (chinese ? QStringLiteral("\n  %1：%2") : QStringLiteral("\n  %1: %2"))
                        .arg(u.href, exchange::ReasonText(u.reason, chinese));
    }
    return text;
}

QString SummaryDetails(const Summary& s, bool chinese) {
    struct Kind {
        const char* zh;
        const char* en;
        const std::vector<QString>& names;
        int count;
    };
    const Kind kinds[] = {
        {"本机新增", "Added here", s.localAddedNames, s.localAdded},
        {"本机修改", "Changed here", s.localChangedNames, s.localChanged},
        {"本机删除", "Deleted here", s.localDeletedNames, s.localDeleted},
        {"服务器新增", "Added on the server", s.serverAddedNames, s.serverAdded},
        {"服务器修改", "Changed on the server", s.serverChangedNames, s.serverChanged},
        {"服务器删除", "Deleted on the server", s.serverDeletedNames, s.serverDeleted},
    };
    QStringList lines;
    for (const Kind& k : kinds) {
        const QString label = chinese ? QString::fromUtf8(k.zh) : QString::fromLatin1(k.en);
        if (const QString line = exchange::NamesLine(label, k.names, k.count, chinese);
            !line.isEmpty())
            lines << line;
    }
    return lines.join(QLatin1Char('\n'));
}

} // namespace cardsync
