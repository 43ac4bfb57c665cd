#include "sync/state.h"

#include "exchange/carduid.h"
#include "store/encrypted.h"
#include "store/sysio.h"

#include <QFile>
#include <QList>

#include <optional>
#include <sodium.h>
#include <string>
#include <utility>

namespace cardsync {

namespace {

constexpr const char* kMagic = "tolvane-sync 1";
// A sealed state: this line, then the nonce and the state's text encrypted.
constexpr const char* kSealedMagic = "tolvane-sync-sealed 1\n";
constexpr char kSubkeyContext[crypto_kdf_CONTEXTBYTES] = {'t', 'v', 'n', 's', 'y', 'n', 'c', '1'};

// The state's own key, derived from the store's so neither reveals the other.
class StateKey {
public:
    explicit StateKey(const SealKey& store) {
        static_assert(crypto_kdf_KEYBYTES == crypto_secretstream_xchacha20poly1305_KEYBYTES);
        crypto_kdf_derive_from_key(m_key, sizeof m_key, 1, kSubkeyContext, store.bytes());
    }
    ~StateKey() { sodium_memzero(m_key, sizeof m_key); }
    const unsigned char* bytes() const { return m_key; }

private:
    unsigned char m_key[crypto_aead_xchacha20poly1305_ietf_KEYBYTES];
};

QByteArray seal(const QByteArray& text, const SealKey& key) {
    const StateKey k(key);
    QByteArray out = kSealedMagic;
    const qsizetype head = out.size();
    out.resize(head + crypto_aead_xchacha20poly1305_ietf_NPUBBYTES + text.size() +
               crypto_aead_xchacha20poly1305_ietf_ABYTES);
    auto* nonce = reinterpret_cast<unsigned char*>(out.data() + head);
    randombytes_buf(nonce, crypto_aead_xchacha20poly1305_ietf_NPUBBYTES);
    unsigned long long written = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(
        nonce + crypto_aead_xchacha20poly1305_ietf_NPUBBYTES, &written,
        reinterpret_cast<const unsigned char*>(text.constData()), size_t(text.size()),
        reinterpret_cast<const unsigned char*>(out.constData()), size_t(head), nullptr, nonce,
        k.bytes());
    return out;
}

// The state's text, or nothing when it is not sealed under this key.
std::optional<QByteArray> unseal(const QByteArray& file, const SealKey& key) {
    const qsizetype head = qsizetype(std::char_traits<char>::length(kSealedMagic));
    const qsizetype min = head + crypto_aead_xchacha20poly1305_ietf_NPUBBYTES +
                          crypto_aead_xchacha20poly1305_ietf_ABYTES;
    if (file.size() < min)
        return std::nullopt;
    const StateKey k(key);
    const auto* nonce = reinterpret_cast<const unsigned char*>(file.constData() + head);
    const auto* cipher = nonce + crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
    const size_t cipherBytes =
        size_t(file.size() - head) - crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
    QByteArray text(qsizetype(cipherBytes - crypto_aead_xchacha20poly1305_ietf_ABYTES),
                    Qt::Uninitialized);
    unsigned long long read = 0;
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(
            reinterpret_cast<unsigned char*>(text.data()), &read, nullptr, cipher, cipherBytes,
            reinterpret_cast<const unsigned char*>(file.constData()), size_t(head), nonce,
            k.bytes()) != 0)
        return std::nullopt;
    return text;
}
constexpr size_t kDigestBytes = exchange::LineDigest::kBytes;

using Hasher = exchange::LineDigest;

QByteArray field(const QString& s) {
    return QUrl::toPercentEncoding(s);
}

QString unfield(const QByteArray& b) {
    return QUrl::fromPercentEncoding(b);
}

} // namespace

RecordKey KeyOf(const TFriendRecord& r) {
    Hasher rest, meaning;
    bool details = false;
    const std::string sex = std::to_string(r.Sex);
    meaning.line(r.Name);
    for (Hasher* h : {&rest, &meaning})
        h->line(sex);
    for (std::string TFriendRecord::*f : kFieldsAfterSex) {
        rest.line(r.*f);
        details = details || (!(r.*f).empty() && r.*f != "-");
        if (f != &TFriendRecord::Pic)
            meaning.line(r.*f);
    }
    return {exchange::ContentDigest(r), exchange::NameDigest(r), rest.finish(), meaning.finish(),
            details};
}

SyncState LoadState(const std::string& dir, const SealKey* key) {
    SyncState state;
    QFile file(QFile::decodeName(QByteArray::fromStdString(dir + "/" + kStateFile)));
    if (!file.open(QIODevice::ReadOnly))
        return state;
    QByteArray text = file.readAll();
    if (text.startsWith(kSealedMagic)) {
        std::optional<QByteArray> plain = key ? unseal(text, *key) : std::nullopt;
        sodium_memzero(text.data(), size_t(text.size()));
        if (!plain)
            return state;
        text = std::move(*plain);
    }
    const QList<QByteArray> lines = text.split('\n');
    if (lines.isEmpty() || lines.front() != kMagic)
        return state;
    for (const QByteArray& line : lines) {
        const QList<QByteArray> f = line.split('\t');
        if (f.size() == 2 && f[0] == "book") {
            state.book = QUrl(unfield(f[1]));
        } else if (f.size() == 2 && f[0] == "token") {
            state.token = QByteArray::fromBase64(f[1]);
        } else if (f.size() == 2 && f[0] == "held") {
            bool ok = false;
            const int n = f[1].toInt(&ok);
            if (ok && n >= 0)
                state.heldFrom = n;
        } else if (f.size() == 4 && f[0] == "deleted") {
            bool ok[3] = {};
            const DeletionRound r{f[1].toLongLong(&ok[0]), f[2].toInt(&ok[1]), f[3].toInt(&ok[2])};
            if (ok[0] && ok[1] && ok[2] && r.deleted >= 0 && r.before >= 0)
                state.rounds.push_back(r);
        } else if (f.size() >= 8 && f.size() <= 10 && f[0] == "item") {
            SyncItem item{unfield(f[1]),
                          unfield(f[2]),
                          QByteArray::fromBase64(f[3]),
                          QByteArray::fromHex(f[4]),
                          QByteArray::fromHex(f[5]),
                          QByteArray::fromHex(f[6]),
                          f[7] == "1",
                          f.value(8) == "1",
                          QByteArray::fromHex(f.value(9))};
            if (item.content.size() == kDigestBytes && !item.href.isEmpty())
                state.items.push_back(std::move(item));
        }
    }
    return state;
}

exchange::CardUids ExportCardUids(const std::string& dir, const SealKey* key) {
    exchange::CardUids uids;
    for (const SyncItem& i : LoadState(dir, key).items)
        uids.addSynced(i.content, i.name, i.uid);
    return uids;
}

void SaveState(const std::string& dir, const SyncState& state, const SealKey* key) {
    QByteArray out = kMagic;
    out += "\nbook\t" + field(state.book.toString()) + "\ntoken\t" + state.token.toBase64() + '\n';
    if (state.heldFrom >= 0)
        out += "held\t" + QByteArray::number(state.heldFrom) + '\n';
    for (const DeletionRound& r : state.rounds)
        out += "deleted\t" + QByteArray::number(r.at) + '\t' + QByteArray::number(r.deleted) +
               '\t' + QByteArray::number(r.before) + '\n';
    for (const SyncItem& i : state.items)
        out += "item\t" + field(i.uid) + '\t' + field(i.href) + '\t' + i.etag.toBase64() + '\t' +
               i.content.toHex() + '\t' + i.name.toHex() + '\t' + i.rest.toHex() + '\t' +
               (i.own ? '1' : '0') + '\t' + (i.written ? '1' : '0') + '\t' + i.meaning.toHex() +
               '\n';
    if (key)
        out = seal(out, *key);
    sysio::replaceFile(dir + "/" + kStateFile,
                       std::string_view(out.constData(), size_t(out.size())));
}

} // namespace cardsync
