#include "trash/trash.h"

#include "store/encrypted.h"
#include "store/errors.h"
#include "store/files.h"
#include "store/sealedstore.h"
#include "store/sysio.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QList>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

namespace trash {

namespace {

constexpr const char* kMagic = "tolvane-trash 1";
constexpr const char* kTrailer = "NOPWD\r\n";

std::string tagOf(const SealKey* key) {
    if (!key)
        return {};
    return std::string(reinterpret_cast<const char*>(key->salt().data()), key->salt().size()) +
           std::to_string(key->params().opsLimit) + '/' + std::to_string(key->params().memKiB);
}

QByteArray bytes(const std::string& s) {
    return QByteArray(s.data(), qsizetype(s.size())).toPercentEncoding();
}

std::string unbytes(const QByteArray& b) {
    return QByteArray::fromPercentEncoding(b).toStdString();
}

// What tells a pending entry's contact in the working file: all its lines but the number.
QByteArray contentOf(const TFriendRecord& r) {
    QCryptographicHash h(QCryptographicHash::Sha256);
    h.addData(QByteArrayView(r.Name.data(), qsizetype(r.Name.size())));
    h.addData(QByteArray("\n") + QByteArray::number(r.Sex));
    for (std::string TFriendRecord::*f : kFieldsAfterSex) {
        h.addData(QByteArrayView("\n", 1));
        h.addData(QByteArrayView((r.*f).data(), qsizetype((r.*f).size())));
    }
    return h.result();
}

QByteArray textOf(const std::vector<Entry>& entries) {
    QByteArray out = QByteArray(kMagic) + '\n';
    for (const Entry& e : entries) {
        out += "entry\t" + QByteArray::number(e.deletedAt) + '\t' + (e.pending ? '1' : '0') + '\t' +
               e.server.toUtf8().toPercentEncoding() + '\t' + bytes(e.record.Name) + '\t' +
               QByteArray::number(e.record.Sex);
        for (std::string TFriendRecord::*f : kFieldsAfterSex)
            out += '\t' + bytes(e.record.*f);
        out += '\n';
    }
    return out;
}

// The plain text of trash.dat under key, or nothing when it does not open under it.
std::optional<QByteArray> unseal(const std::string& path, const SealKey* key) {
    if (key) {
        const int fd = sysio::openRead(path);
        QByteArray text;
        OpenResult r = OpenResult::WrongKey;
        try {
            r = DecryptStore(fd, path, *key, [&](const uint8_t* p, size_t n) {
                text.append(reinterpret_cast<const char*>(p), qsizetype(n));
            });
        } catch (const EStoreDamaged&) {
            r = OpenResult::WrongKey;
        }
        sysio::closeQuietly(fd);
        if (r != OpenResult::Opened)
            return std::nullopt;
        return text;
    }
    QFile file(QFile::decodeName(QByteArray::fromStdString(path)));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray text = file.readAll();
    const std::vector<uint8_t> ks = Keystream(DefaultKey(), size_t(text.size()));
    for (qsizetype i = 0; i < text.size(); ++i)
        text[i] = char(uint8_t(text[i]) ^ ks[size_t(i)]);
    if (!text.startsWith(QByteArray(kMagic) + '\n') || !text.endsWith(kTrailer))
        return std::nullopt;
    text.chop(qsizetype(std::strlen(kTrailer)));
    return text;
}

} // namespace

Trash::Trash(std::string dir) : m_dir(std::move(dir)) {}

void Trash::ensureLoaded(const SealKey* key, qint64 now) {
    if (m_loaded)
        return;
    // A plain copy left by a write cut short.
    sysio::eraseQuietly(path(kTrashPlainFile));
    // Loaded only once all went well: a read that fails leaves nothing to write over the file.
    m_entries.clear();
    m_unreadable = false;
    const std::string file = path(kTrashFile);
    if (QFile::exists(QFile::decodeName(QByteArray::fromStdString(file)))) {
        std::optional<QByteArray> text = unseal(file, key);
        if (!text || !text->startsWith(QByteArray(kMagic) + '\n'))
            m_unreadable = true;
        else
            read(*text, now);
    }
    m_keyTag = tagOf(key);
    m_loaded = true;
}

void Trash::read(QByteArray& text, qint64 now) {
    const qint64 oldest = now - qint64(kKeepDays) * 86400;
    bool anyPending = false;
    for (const QByteArray& line : text.split('\n')) {
        const QList<QByteArray> f = line.split('\t');
        if (f.size() != 6 + qsizetype(kFieldsAfterSex.size()) || f[0] != "entry")
            continue;
        Entry e;
        bool ok = false;
        e.deletedAt = f[1].toLongLong(&ok);
        if (!ok)
            continue;
        e.pending = f[2] == "1";
        e.server = QString::fromUtf8(QByteArray::fromPercentEncoding(f[3]));
        e.record.Name = unbytes(f[4]);
        e.record.Sex = f[5].toInt();
        for (size_t k = 0; k < kFieldsAfterSex.size(); ++k)
            e.record.*kFieldsAfterSex[k] = unbytes(f[6 + qsizetype(k)]);
        if (e.deletedAt < oldest) {
            m_changed = true;
            continue;
        }
        anyPending = anyPending || e.pending;
        e.id = m_nextId++;
        m_entries.push_back(std::move(e));
    }
    sodium_memzero(text.data(), size_t(text.size()));
    if (!anyPending)
        return;
    // A sync died around its save: what the working file still holds was never deleted.
    QSet<QByteArray> here;
    const std::string working = path(kWorkingFile);
    if (FileExists(working))
        ForEachRecord(working, [&](int32_t, TFriendRecord& r) { here.insert(contentOf(r)); });
    std::erase_if(m_entries,
                  [&](const Entry& e) { return e.pending && here.contains(contentOf(e.record)); });
    for (Entry& e : m_entries)
        e.pending = false;
    m_changed = true;
}

std::vector<const Entry*> Trash::listed() const {
    std::vector<const Entry*> out;
    for (const Entry& e : m_entries)
        if (!e.restored)
            out.push_back(&e);
    std::stable_sort(out.begin(), out.end(),
                     [](const Entry* a, const Entry* b) { return a->deletedAt > b->deletedAt; });
    return out;
}

const Entry* Trash::find(uint64_t id) const {
    for (const Entry& e : m_entries)
        if (e.id == id && !e.restored)
            return &e;
    return nullptr;
}

void Trash::add(const std::vector<TFriendRecord>& records, const QString& server, qint64 now) {
    for (const TFriendRecord& r : records) {
        Entry e;
        e.record = r;
        e.record.Num.clear();
        e.deletedAt = now;
        e.server = server;
        e.id = m_nextId++;
        e.pending = true;
        m_entries.push_back(std::move(e));
    }
    if (!records.empty())
        m_changed = true;
}

std::optional<TFriendRecord> Trash::restore(uint64_t id) {
    for (Entry& e : m_entries)
        if (e.id == id && !e.restored) {
            e.restored = true;
            m_changed = true;
            return e.record;
        }
    return std::nullopt;
}

void Trash::beforeStoreSave(const SealKey* key) {
    const bool waiting =
        std::any_of(m_entries.begin(), m_entries.end(), [](const Entry& e) { return e.pending; });
    if (waiting)
        write(key);
}

void Trash::afterStoreSave(const SealKey* key) {
    if (!m_loaded)
        return;
    if (!m_changed && tagOf(key) == m_keyTag)
        return;
    // No trash yet and nothing for it: no file is made.
    if (m_entries.empty() &&
        !QFile::exists(QFile::decodeName(QByteArray::fromStdString(path(kTrashFile)))))
        return;
    std::erase_if(m_entries, [](const Entry& e) { return e.restored; });
    for (Entry& e : m_entries)
        e.pending = false;
    write(key);
    m_changed = false;
}

void Trash::write(const SealKey* key) {
    const std::string file = path(kTrashFile), plain = path(kTrashPlainFile);
    if (m_unreadable) {
        // Under another key (a password changed by a run that died between its two
        // saves) or damaged: kept aside, never written over.
        const std::string aside =
            file + ".unreadable-" + std::to_string(QDateTime::currentSecsSinceEpoch());
        if (::rename(file.c_str(), aside.c_str()) != 0 && errno != ENOENT)
            ThrowIoError(errno, IoOp::OpenWrite, file);
        m_unreadable = false;
    }
    // Restored entries stay on the disk until the store with their records is saved.
    std::vector<Entry> kept;
    for (const Entry& e : m_entries) {
        Entry c = e;
        c.restored = false;
        kept.push_back(std::move(c));
    }
    QByteArray text = textOf(kept);
    try {
        WriteWholeFile(plain, std::string_view(text.constData(), size_t(text.size())));
        if (key)
            SealFileEncrypted(plain, file, *key);
        else
            SealFile(plain, kTrailer, file, DefaultKey());
    } catch (...) {
        sysio::eraseQuietly(plain);
        sodium_memzero(text.data(), size_t(text.size()));
        throw;
    }
    sysio::eraseQuietly(plain);
    sodium_memzero(text.data(), size_t(text.size()));
    m_keyTag = tagOf(key);
}

int32_t AppendToWorkingFile(const std::string& dir, const TFriendRecord& record) {
    const std::string data = dir + "/" + kWorkingFile, temp = dir + "/" + kTempFile;
    TextFile in(data), out(temp);
    out.rewrite();
    TFriendRecord r;
    int32_t last = 0;
    if (FileExists(data) && FileSize(data) > 0) {
        in.reset();
        last = CopyRecords(in, out, -1, CopyNumbering::Renumber, 0, r);
        in.close();
    }
    WriteNumberLine(out, ++last);
    WriteRecordBody(out, record);
    out.close();
    sysio::renameOver(temp, data);
    return last;
}

QString DeletedWhenText(qint64 deletedAt) {
    return QDateTime::fromSecsSinceEpoch(deletedAt).toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

} // namespace trash
