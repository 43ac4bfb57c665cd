#include "exchange/transfer.h"

#include "duplicates/keys.h"
#include "duplicates/merge.h"
#include "exchange/naming.h"
#include "store/codepage.h"
#include "store/errors.h"
#include "store/files.h"
#include "store/record.h"
#include "store/sysio.h"
#include "store/textfile.h"
#include "toolkit/displaytext.h"

#include <QFile>
#include <QHashFunctions>
#include <QIODevice>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iterator>
#include <map>
#include <memory>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>

namespace exchange {

namespace {

std::string pathOf(const QString& s) {
    return QFile::encodeName(s).toStdString();
}

QString textOf(const std::string& path) {
    return QFile::decodeName(QByteArray::fromStdString(path));
}

// Writes through a buffer of its own to a descriptor with the store's checked
// writes, so a full disk raises the same EInOutError as the store's own files.
// The first failure is kept and every later write refused.
class FdDevice : public QIODevice {
public:
    FdDevice(int fd, std::string path) : m_fd(fd), m_path(std::move(path)) {
        m_buf.reserve(kBlock);
        open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    }
    // Writes what is buffered; rethrows the first failure.
    void drain() {
        if (!m_error)
            flushBuffer();
        if (m_error)
            std::rethrow_exception(m_error);
    }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 n) override {
        if (m_error)
            return -1;
        m_buf.append(data, size_t(n));
        if (m_buf.size() >= kBlock)
            flushBuffer();
        return m_error ? -1 : n;
    }

private:
    static constexpr size_t kBlock = 256 * 1024;
    void flushBuffer() {
        try {
            sysio::writeAll(m_fd, m_buf.data(), m_buf.size(), m_path);
            m_buf.clear();
        } catch (...) {
            m_error = std::current_exception();
        }
    }
    int m_fd;
    std::string m_path;
    std::string m_buf;
    std::exception_ptr m_error;
};

// The bytes of a record's photo when it is a JPEG file small enough to embed.
QByteArray embeddablePhoto(const QString& pic) {
    if (pic.isEmpty())
        return {};
    const std::string path = pathOf(pic);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 4 ||
        st.st_size > kMaxEmbeddedPhotoBytes)
        return {};
    QFile f(pic);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QByteArray bytes = f.readAll();
    // A JPEG starts with its start-of-image marker and ends with end-of-image
    // (some cameras pad after it).
    if (!bytes.startsWith("\xFF\xD8\xFF"))
        return {};
    qsizetype end = bytes.size();
    while (end > 2 && bytes[end - 1] == '\0')
        --end;
    if (bytes[end - 2] != '\xFF' || bytes[end - 1] != '\xD9')
        return {};
    return bytes;
}

// Asks progress about a thousand times over the input (no bar has more
// steps), and at least every 64 KiB: on the command line each question is a
// system call (has Ctrl+C been pressed?), which cost more than a contact.
class ProgressGate {
public:
    ProgressGate(const Progress& progress, int64_t total)
        : m_progress(progress), m_step(std::clamp<int64_t>(total / 1000, 1, 64 * 1024)) {}
    bool operator()(int64_t done, int64_t total) {
        if (!m_progress || done < m_next)
            return true;
        m_next = done + m_step;
        return m_progress(done, total);
    }

private:
    const Progress& m_progress;
    int64_t m_step;
    int64_t m_next = 0;
};

// Opens an exchange file for reading; EInOutError naming it when it cannot
// be, ENotContacts when it is neither a vCard nor text.
std::unique_ptr<QFile> openSource(const std::string& source) {
    // The store's own open gives the error code the program reports.
    sysio::closeFd(sysio::openRead(source), source);
    auto file = std::make_unique<QFile>(textOf(source));
    if (!file->open(QIODevice::ReadOnly))
        throw EInOutError(IoCode::AccessDenied, source);
    if (IsBinary(*file))
        throw ENotContacts(source);
    return file;
}

int64_t sizeOf(const QFile& f) {
    return int64_t(f.size());
}

// The names records have, as 64-bit hashes with a seed of this run in one
// open-addressed table: 16 bytes or less a name, where a set of strings took
// about 80, so a store of a million contacts is checked in a few MiB. Two
// different names with one hash (about one chance in 10^8 at a million
// names) would count as one.
class NameSet {
public:
    // True when the name was not in the set.
    bool insert(std::string_view name) {
        if ((m_count + 1) * 4 > m_slots.size() * 3)
            grow();
        const uint64_t h = hashOf(name);
        uint64_t& slot = m_slots[slotOf(h)];
        if (slot != 0)
            return false;
        slot = h;
        ++m_count;
        return true;
    }
    bool contains(std::string_view name) const {
        return !m_slots.empty() && m_slots[slotOf(hashOf(name))] != 0;
    }

private:
    uint64_t hashOf(std::string_view name) const {
        const uint64_t h = qHash(QByteArrayView(name.data(), qsizetype(name.size())), m_seed);
        return h == 0 ? 1 : h; // 0 marks an empty slot
    }
    // The slot holding h, or the empty one where it would go.
    size_t slotOf(uint64_t h) const {
        const size_t mask = m_slots.size() - 1;
        size_t i = size_t(h) & mask;
        while (m_slots[i] != 0 && m_slots[i] != h)
            i = (i + 1) & mask;
        return i;
    }
    void grow() {
        std::vector<uint64_t> old = std::move(m_slots);
        m_slots.assign(std::max<size_t>(1024, old.size() * 2), 0);
        for (const uint64_t h : old)
            if (h != 0)
                m_slots[slotOf(h)] = h;
    }

    size_t m_seed = QHashSeed::globalSeed();
    std::vector<uint64_t> m_slots;
    size_t m_count = 0;
};

// A record's empty name ("-") is no name anything could be a duplicate of.
bool hasName(const std::string& name) {
    return name != "-";
}

// The names of the working file's records, and how many records it holds.
int32_t readNames(const std::string& workingFile, NameSet& names) {
    return ForEachRecord(workingFile, [&](int32_t, TFriendRecord& r) {
        if (hasName(r.Name))
            names.insert(r.Name);
    });
}

// Writes an embedded photo into photoDir under a name of its own.
std::string writePhoto(const std::string& photoDir, const Contact& c) {
    // The name from the picture's bytes, never from what the card calls it.
    const char* suffix = PictureSuffix(c.photo);
    if (!suffix || (std::strcmp(suffix, ".jpg") != 0 && std::strcmp(suffix, ".bmp") != 0))
        return {}; // a kind the photo box cannot show
    if (::mkdir(photoDir.c_str(), 0700) != 0 && errno != EEXIST)
        ThrowIoError(errno, IoOp::OpenWrite, photoDir);
    std::string path = photoDir + "/photo-XXXXXX" + suffix;
    // mkstemps makes the file with mode 0600 and a name no other file has.
    const int fd = ::mkstemps(path.data(), int(std::char_traits<char>::length(suffix)));
    if (fd < 0)
        ThrowIoError(errno, IoOp::OpenWrite, photoDir);
    try {
        sysio::writeAll(fd, c.photo.constData(), size_t(c.photo.size()), path);
        sysio::closeFd(fd, path);
    } catch (...) {
        sysio::closeQuietly(fd);
        sysio::eraseQuietly(path);
        throw;
    }
    return path;
}

// A contact waiting to be merged into a record: its fields (sex 0 when the
// file does not say), and its embedded photo, written only when it is new.
struct Incoming {
    TFriendRecord record;
    Contact photo; // photo and photoType only
};

bool sameFile(const std::string& pic, const QByteArray& bytes) {
    if (duplicates::IsEmptyValue(pic))
        return false;
    QFile f(FromCodePage(pic));
    return f.size() == bytes.size() && f.open(QIODevice::ReadOnly) && f.readAll() == bytes;
}

// The photo files a record holds: its own and those its note names
// ("照片: path" entries, as merges write them).
std::vector<std::string> heldPhotos(const TFriendRecord& r) {
    std::vector<std::string> held;
    if (!duplicates::IsEmptyValue(r.Pic))
        held.push_back(r.Pic);
    const std::string label = duplicates::FieldLabel(duplicates::kPicField) + ": ";
    const std::string_view note = r.Other;
    for (size_t at = 0; at < note.size();) {
        size_t end = note.find("; ", at);
        if (end == std::string_view::npos)
            end = note.size();
        const std::string_view entry = note.substr(at, end - at);
        if (entry.size() > label.size() && entry.substr(0, label.size()) == label)
            held.emplace_back(entry.substr(label.size()));
        at = end + 2;
    }
    return held;
}

// The telephone and e-mail keys of a record as hashes, sorted: what tells two
// contacts of one name apart as one person or two.
std::vector<uint64_t> contactHashes(const TFriendRecord& r) {
    std::vector<uint64_t> out;
    for (const std::string& k : duplicates::ContactKeys(r))
        out.push_back(qHash(QByteArrayView(k.data(), qsizetype(k.size())), size_t(0x5eed)));
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// A record's telephone numbers and e-mail as written, the empty ones left out.
QStringList contactValues(const TFriendRecord& r) {
    QStringList out;
    for (const std::string* v : {&r.Phone1, &r.Phone2, &r.Mobile, &r.Email})
        if (!duplicates::IsEmptyValue(*v))
            out << FromCodePage(*v).trimmed();
    return out;
}

// A record of a name an imported contact may be merged into.
struct Holder {
    int32_t number = 0;
    std::vector<uint64_t> keys; // contactHashes, with those of the contacts merged into it
};

bool sameValues(const TFriendRecord& a, const TFriendRecord& b) {
    for (int field = 0; field < duplicates::kFieldCount; ++field)
        if (duplicates::FieldValue(a, field) != duplicates::FieldValue(b, field))
            return false;
    return true;
}

// Merges the waiting contacts into their records (by number), rewriting the
// working file through tmp.tvn beside it; the file is left alone when no
// record changes. Photos written are added to `photos`.
void mergeWaiting(const std::string& workingFile, std::map<int32_t, std::vector<Incoming>>& waiting,
                  const std::string& photoDir, std::vector<std::string>& photos,
                  ImportSummary& summary) {
    const std::string tmp = workingFile.substr(0, workingFile.rfind('/') + 1) + "tmp.tvn";
    TextFile in(workingFile);
    TextFile out(tmp);
    try {
        out.rewrite();
        in.reset();
        TFriendRecord r;
        int32_t read = 0;
        for (auto& [number, contacts] : waiting) {
            CopyRecords(in, out, number - 1 - read, CopyNumbering::AsRead, 0, r);
            ReadRecord(in, r);
            read = number;
            std::vector<TFriendRecord> group{r};
            for (Incoming& c : contacts) {
                if (!c.photo.photo.isEmpty()) {
                    // A photo the record already holds, by its bytes: its own, one its note
                    // names, or one an earlier contact of this import brought.
                    std::string path;
                    for (const TFriendRecord& g : group) {
                        for (const std::string& held : heldPhotos(g))
                            if (sameFile(held, c.photo.photo)) {
                                path = held;
                                break;
                            }
                        if (!path.empty())
                            break;
                    }
                    if (path.empty()) {
                        path = writePhoto(photoDir, c.photo);
                        if (!path.empty())
                            photos.push_back(path);
                        path = ToCodePage(textOf(path));
                    }
                    if (!path.empty())
                        c.record.Pic = path;
                }
                group.push_back(std::move(c.record));
            }
            const TFriendRecord merged =
                duplicates::MergeRecords(group, duplicates::DefaultChoices(group));
            const bool changed = !sameValues(merged, r);
            out.writeLine(r.Num);
            WriteRecordBody(out, changed ? merged : r);
            if (changed) {
                if (summary.changed++ == 0)
                    summary.firstChanged = number;
                ListName(summary.changedNames, FromCodePage(r.Name));
            }
        }
        CopyRecords(in, out, -1, CopyNumbering::AsRead, 0, r);
        out.close();
        in.close();
        if (summary.changed == 0) {
            sysio::eraseQuietly(tmp);
            return;
        }
        // The last step: until the rename the working file is as it was.
        sysio::renameOver(tmp, workingFile);
    } catch (...) {
        try {
            if (out.isOpen())
                out.close();
        } catch (...) {
        }
        sysio::eraseQuietly(tmp);
        throw;
    }
}

} // namespace

std::optional<Format> FormatForFile(const QString& path, bool vcard4) {
    if (path.endsWith(QLatin1String(".vcf"), Qt::CaseInsensitive))
        return vcard4 ? Format::VCard4 : Format::VCard3;
    if (path.endsWith(QLatin1String(".csv"), Qt::CaseInsensitive))
        return Format::Csv;
    return std::nullopt;
}

ExportResult ExportContacts(const std::string& workingFile, const std::string& target,
                            Format format, const Progress& progress, CardUids uids) {
    ExportResult result;
    TextFile in(workingFile);
    in.reset();
    const int64_t total = int64_t(FileSize(workingFile));

    const bool replaced = sysio::replaceFile(target, [&](int fd) {
        FdDevice device(fd, target);
        const std::unique_ptr<Writer> writer = OpenWriter(device, format);
        TFriendRecord r;
        ProgressGate gate(progress, total);
        while (!in.eof()) {
            if (!gate(int64_t(in.position()), total)) {
                result.cancelled = true;
                return false;
            }
            ReadRecord(in, r);
            Contact c = FromRecord(r);
            c.uid = uids.next(r);
            c.photo = embeddablePhoto(c.pic);
            if (!c.photo.isEmpty())
                c.photoType = QStringLiteral("jpeg");
            writer->write(c);
            ++result.exported;
        }
        const bool written = writer->finish();
        device.drain();
        if (!written)
            throw EInOutError(IoCode::DiskWrite, target);
        in.close();
        return true;
    });
    if (!replaced)
        return result;
    if (progress)
        progress(total, total);
    return result;
}

ENotContacts::ENotContacts(const std::string& path)
    : std::runtime_error("not a contacts file: " + path), m_path(path) {}

QString ENotContacts::message(bool chinese) const {
    const QString file = textOf(m_path);
    return chinese ? QStringLiteral("文件 %1 不是联系人文件（既不是 vCard，也不是文本），"
                                    "没有导入任何联系人。")
                         .arg(file)
                   : QStringLiteral("%1 is not a contacts file (neither a vCard nor text); "
                                    "nothing was imported.")
                         .arg(file);
}

std::optional<DuplicateNames> CountDuplicateNames(const std::string& source,
                                                  const std::string& workingFile,
                                                  const Progress& progress, size_t listed) {
    const std::unique_ptr<QFile> file = openSource(source);
    NameSet stored;
    readNames(workingFile, stored);
    NameSet names; // names of the file met so far
    std::unordered_set<std::string> listedNames;
    const int64_t total = sizeOf(*file);
    const std::unique_ptr<Reader> reader = OpenReader(*file);
    ProgressGate gate(progress, total);
    DuplicateNames d;
    std::vector<std::string> pairNames; // the names of d.pairs, as the records have them
    Contact c;
    while (reader->next(c)) {
        if (!gate(reader->bytesRead(), total))
            return std::nullopt;
        // A contact named after its other fields is never a duplicate, but
        // its new name is one a later contact can have.
        const bool namedAfter = NameFromOtherFields(c);
        std::string name = ToRecord(c).Name;
        if (!hasName(name))
            continue;
        const bool inStore = stored.contains(name);
        const bool firstInFile = names.insert(name);
        if (namedAfter || (!inStore && firstInFile))
            continue;
        ++(inStore ? d.inStore : d.inFile);
        if (d.pairs.size() < DuplicateNames::kPairsShown) {
            DuplicateNames::Pair& p = d.pairs.emplace_back();
            p.name = c.name;
            p.number = inStore ? -1 : 0; // the record's number is looked up below
            p.incoming = contactValues(ToRecord(c));
            pairNames.push_back(name);
        }
        if (!listedNames.count(name)) {
            if (d.names.size() < listed) {
                d.names.push_back(c.name.isEmpty() ? QStringLiteral("-") : c.name);
                listedNames.insert(std::move(name));
            } else {
                d.moreNames = true;
            }
        }
    }
    // The other side of each pair: the store's first record of the name, or the file's
    // first contact of it.
    size_t open = d.pairs.size();
    if (open > 0)
        ForEachRecord(workingFile, [&](int32_t i, TFriendRecord& r) {
            for (size_t k = 0; k < d.pairs.size(); ++k)
                if (d.pairs[k].number < 0 && pairNames[k] == r.Name) {
                    d.pairs[k].number = i + 1;
                    d.pairs[k].stored = contactValues(r);
                    --open;
                }
        });
    if (open > 0) {
        const std::unique_ptr<QFile> again = openSource(source);
        const std::unique_ptr<Reader> earlier = OpenReader(*again);
        std::vector<bool> found(d.pairs.size(), false);
        while (open > 0 && earlier->next(c)) {
            NameFromOtherFields(c);
            const TFriendRecord r = ToRecord(c);
            for (size_t k = 0; k < d.pairs.size(); ++k)
                if (d.pairs[k].number == 0 && !found[k] && pairNames[k] == r.Name) {
                    found[k] = true;
                    d.pairs[k].stored = contactValues(r);
                    --open;
                }
        }
    }
    return d;
}

ImportSummary ImportContacts(const std::string& source, const std::string& workingFile,
                             const std::string& photoDir, Duplicates policy,
                             const Progress& progress) {
    ImportSummary summary;
    summary.policy = policy;
    NameSet names;
    // For merges: the records of each name, and the contacts waiting for them.
    std::unordered_map<std::string, std::vector<Holder>> ofName;
    std::map<int32_t, std::vector<Incoming>> waiting;
    const bool merging = policy == Duplicates::Merge;
    int32_t number = merging
                         ? ForEachRecord(workingFile,
                                         [&](int32_t i, TFriendRecord& r) {
                                             if (!hasName(r.Name))
                                                 return;
                                             names.insert(r.Name);
                                             ofName[r.Name].push_back({i + 1, contactHashes(r)});
                                         })
                         : readNames(workingFile, names);
    const std::unique_ptr<QFile> file = openSource(source);
    const int64_t total = sizeOf(*file);
    const std::unique_ptr<Reader> reader = OpenReader(*file);

    const uint64_t sizeBefore = FileSize(workingFile);
    const bool photoDirBefore = ::access(photoDir.c_str(), F_OK) == 0;
    std::vector<std::string> photos;
    // Cuts the working file back and removes what this import wrote.
    auto undo = [&] {
        TruncateFileQuiet(workingFile, sizeBefore);
        for (const std::string& p : photos)
            sysio::eraseQuietly(p);
        if (!photoDirBefore)
            ::rmdir(photoDir.c_str());
    };
    const auto skip = [&](SkippedContact k) {
        if (summary.skipped.size() < kSkippedListed)
            summary.skipped.push_back(std::move(k));
        ++summary.skippedCount;
    };
    // The next free "name (k)" per name, so many copies of one name stay cheap.
    std::unordered_map<std::string, int> nextSuffix;

    TextFile out(workingFile);
    ProgressGate gate(progress, total);
    try {
        out.append();
        Contact c;
        while (reader->next(c)) {
            if (!gate(reader->bytesRead(), total)) {
                summary.cancelled = true;
                break;
            }
            const bool named = NameFromOtherFields(c);
            TFriendRecord r = ToRecord(c);
            std::vector<uint64_t> keys;
            if (!named && hasName(r.Name) && names.contains(r.Name)) {
                ++summary.duplicates;
                if (merging) {
                    // Into the first record of the name that is the same person; none:
                    // another person of that name, added as a contact of its own.
                    keys = contactHashes(r);
                    std::vector<Holder>& holders = ofName[r.Name];
                    const auto same = std::find_if(holders.begin(), holders.end(), [&](auto& h) {
                        return duplicates::ContactsAgree(h.keys, keys);
                    });
                    if (same != holders.end()) {
                        // Its numbers and addresses now tell the record too.
                        std::vector<uint64_t> joined;
                        std::set_union(same->keys.begin(), same->keys.end(), keys.begin(),
                                       keys.end(), std::back_inserter(joined));
                        same->keys = std::move(joined);
                        r.Sex = c.sex;
                        Incoming& in = waiting[same->number].emplace_back();
                        in.record = std::move(r);
                        in.photo.photo = std::move(c.photo);
                        in.photo.photoType = c.photoType;
                        ++summary.merged;
                        continue;
                    }
                    ++summary.notSame;
                    ListName(summary.notSameNames, FromCodePage(r.Name));
                }
                if (policy == Duplicates::Skip) {
                    skip({0, c.name, Reason::SameName});
                    continue;
                }
                if (policy == Duplicates::Rename) {
                    int& k = nextSuffix.try_emplace(r.Name, 2).first->second;
                    std::string renamed;
                    // Fields have no length limit: the suffix always fits.
                    do
                        renamed = r.Name + " (" + std::to_string(k++) + ")";
                    while (names.contains(renamed));
                    r.Name = std::move(renamed);
                    ++summary.renamed;
                    ListName(summary.renamedNames, FromCodePage(r.Name));
                }
            }
            if (!c.photo.isEmpty()) {
                const std::string photo = writePhoto(photoDir, c);
                if (!photo.empty()) {
                    photos.push_back(photo);
                    c.pic = textOf(photo);
                    c.photo.clear();
                    r.Pic = ToRecord(c).Pic;
                }
            }
            if (hasName(r.Name))
                names.insert(r.Name);
            ListName(summary.importedNames, FromCodePage(r.Name));
            if (merging && hasName(r.Name))
                ofName[r.Name].push_back({number + 1, keys.empty() ? contactHashes(r) : keys});
            WriteNumberLine(out, ++number);
            WriteRecordBody(out, r);
            if (summary.firstNumber == 0)
                summary.firstNumber = number;
            ++summary.imported;
            if (named)
                ++summary.named;
        }
        out.close();
        if (!summary.cancelled && !waiting.empty())
            mergeWaiting(workingFile, waiting, photoDir, photos, summary);
    } catch (...) {
        try {
            if (out.isOpen())
                out.close();
        } catch (...) {
        }
        undo();
        throw;
    }
    if (summary.cancelled) {
        undo();
        summary.imported = summary.renamed = summary.named = summary.duplicates = 0;
        summary.merged = summary.changed = summary.notSame = 0;
        summary.firstNumber = 0;
        summary.changedNames.clear();
        summary.notSameNames.clear();
        summary.skipped.clear();
        summary.skippedCount = 0;
        summary.importedNames.clear();
        summary.renamedNames.clear();
        return summary;
    }
    for (const Problem& p : reader->problems())
        skip({p.line, QString(), p.reason});
    if (progress)
        progress(total, total);
    return summary;
}

namespace {

// The first few names, then how many more.
QString namesOf(const std::vector<QString>& names, int64_t total, bool chinese) {
    constexpr size_t kShown = 5;
    QStringList shown;
    for (size_t i = 0; i < names.size() && i < kShown; ++i)
        shown << toolkit::DisplayText(names[i]);
    QString text = shown.join(chinese ? QStringLiteral("、") : QStringLiteral(", "));
    if (total > qsizetype(shown.size()))
        text += chinese ? QStringLiteral(" 等") : QStringLiteral(", ...");
    return text;
}

} // namespace

QString SummaryText(const ImportSummary& s, bool chinese, int listed) {
    QString text;
    const int64_t skipped = std::max<int64_t>(s.skippedCount, qsizetype(s.skipped.size()));
    const qsizetype kept = qsizetype(s.skipped.size());
    if (chinese) {
        text = QStringLiteral("导入了 %1 个联系人").arg(s.imported);
        if (s.renamed > 0)
            text += QStringLiteral("，其中 %1 个因同名加了编号").arg(s.renamed);
        if (s.named > 0)
            text += QStringLiteral("，%1 个没有姓名，以昵称、公司、E-mail 或电话为名").arg(s.named);
        if (s.merged > 0)
            text += QStringLiteral("，%1 个与同名的联系人合并（%2 个记录有了新内容%3）")
                        .arg(s.merged)
                        .arg(s.changed)
                        .arg(s.changed > 0
                                 ? QStringLiteral("：") + namesOf(s.changedNames, s.changed, true)
                                 : QString());
        if (s.notSame > 0)
            text +=
                QStringLiteral("，%1 个同名但不是同一人（电话和 E-mail 都不同），作为新联系人导入")
                    .arg(s.notSame);
        text +=
            skipped > 0 ? QStringLiteral("；跳过了 %1 个：").arg(skipped) : QStringLiteral("。");
    } else {
        text = QStringLiteral("Imported %1 contact(s)").arg(s.imported);
        if (s.renamed > 0)
            text += QStringLiteral(", %1 of them renamed with a number").arg(s.renamed);
        if (s.named > 0)
            text += QStringLiteral(", %1 without a name named after their nickname, company, "
                                   "e-mail or phone")
                        .arg(s.named);
        if (s.merged > 0)
            text += QStringLiteral(", %1 merged into contacts of the same name (%2 record(s) "
                                   "changed%3)")
                        .arg(s.merged)
                        .arg(s.changed)
                        .arg(s.changed > 0
                                 ? QStringLiteral(": ") + namesOf(s.changedNames, s.changed, false)
                                 : QString());
        if (s.notSame > 0)
            text += QStringLiteral(", %1 with the same name but not the same person (no phone "
                                   "or e-mail in common), added as contacts of their own")
                        .arg(s.notSame);
        text += skipped > 0 ? QStringLiteral("; skipped %1:").arg(skipped) : QStringLiteral(".");
    }
    for (qsizetype i = 0; i < kept && i < listed; ++i) {
        const SkippedContact& k = s.skipped[size_t(i)];
        if (k.line > 0)
            text += (chinese ? QStringLiteral("\n第 %1 行：%2") : QStringLiteral("\nline %1: %2"))
                        .arg(k.line)
                        .arg(ReasonText(k.reason, chinese));
        else
            text += (chinese ? QStringLiteral("\n%1：%2") : QStringLiteral("\n%1: %2"))
                        .arg(toolkit::DisplayText(k.name), ReasonText(k.reason, chinese));
    }
    const int64_t shown = std::min<int64_t>(kept, listed);
    if (skipped > shown)
        text += chinese ? QStringLiteral("\n……另有 %1 个").arg(skipped - shown)
                        : QStringLiteral("\n... and %1 more").arg(skipped - shown);
    static const char* const kPolicyZh[] = {"跳过", "加编号后导入", "照样导入", "合并"};
    static const char* const kPolicyEn[] = {"skip", "rename", "add", "merge"};
    const int p = int(s.policy);
    if (s.duplicates > 0)
        text += chinese ? QStringLiteral("\n同名的联系人：%1").arg(QString::fromUtf8(kPolicyZh[p]))
                        : QStringLiteral("\nDuplicate names: %1").arg(QLatin1String(kPolicyEn[p]));
    return text;
}

QString SummaryDetails(const ImportSummary& s) {
    std::vector<QString> skipped;
    int64_t skippedNamed = 0;
    for (const SkippedContact& k : s.skipped)
        if (k.line == 0) {
            ++skippedNamed;
            ListName(skipped, k.name);
        }
    QStringList lines;
    for (const QString& line :
         {NamesLine(QStringLiteral("导入的联系人"), s.importedNames, s.imported),
          NamesLine(QStringLiteral("加了编号的联系人"), s.renamedNames, s.renamed),
          NamesLine(QStringLiteral("跳过的同名联系人"), skipped, skippedNamed),
          NamesLine(QStringLiteral("有了新内容的联系人"), s.changedNames, s.changed),
          NamesLine(QStringLiteral("同名但不是同一人"), s.notSameNames, s.notSame)})
        if (!line.isEmpty())
            lines << line;
    return lines.join(QLatin1Char('\n'));
}

} // namespace exchange
