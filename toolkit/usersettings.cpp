#include "toolkit/usersettings.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>

#include <stdexcept>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace toolkit {

namespace {

constexpr mode_t kPrivateMode = 0600;

UserSettingsNotice& notice() {
    static UserSettingsNotice n;
    return n;
}

void tell(const QString& message) {
    if (notice())
        notice()(message);
    else
        qWarning("%s", qUtf8Printable(message));
}

QByteArray encoded(const QString& path) {
    return QFile::encodeName(path);
}

QString errorText(int err) {
    return QString::fromLocal8Bit(std::strerror(err));
}

// Why a settings file is not read; the tag goes into the name it is set aside under.
struct Trouble {
    const char* tag = nullptr; // nullptr: the file is fine (or missing)
    QString why;               // "是一个符号链接" and so on
};

// The first line (1-based) that no settings file holds, 0 when there is
// none: the file is UTF-8 without control characters other than tab and line
// ends, and each line is blank, a comment, a [group] or a key=value.
int badLine(const QByteArray& bytes) {
    int number = 0;
    for (const QByteArray& line : bytes.split('\n')) {
        ++number;
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString text = utf8(line);
        if (utf8.hasError())
            return number;
        for (const QChar c : text)
            if (c.unicode() < 0x20 && c != u'\t' && c != u'\r')
                return number;
        QStringView t = QStringView(text).trimmed();
        if (number == 1 && t.startsWith(QChar(0xFEFF))) // a byte order mark an editor wrote
            t = t.mid(1).trimmed();
        if (t.isEmpty() || t.startsWith(u';') || t.startsWith(u'#') ||
            (t.startsWith(u'[') && t.endsWith(u']')) || t.contains(u'='))
            continue;
        return number;
    }
    return 0;
}

// Reads the settings file at path without following a link: its bytes in
// `bytes`, or what is wrong with it. A missing file is fine and empty.
Trouble inspect(const QString& path, QByteArray& bytes) {
    struct stat st;
    if (::lstat(encoded(path).constData(), &st) != 0) {
        if (errno == ENOENT)
            return {};
        return {"unreadable", QStringLiteral("无法读取（%1）").arg(errorText(errno))};
    }
    if (S_ISLNK(st.st_mode))
        return {"link", QStringLiteral("是一个符号链接")};
    if (!S_ISREG(st.st_mode))
        return {"unreadable", QStringLiteral("不是普通文件")};
    const QString tooLarge = QStringLiteral("超过 %1 MiB").arg(kMostUserSettingsBytes >> 20);
    if (st.st_size > kMostUserSettingsBytes)
        return {"too-large", tooLarge};
    const int fd =
        ::open(encoded(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ELOOP)
            return {"link", QStringLiteral("是一个符号链接")};
        return {"unreadable", QStringLiteral("无法读取（%1）").arg(errorText(errno))};
    }
    Trouble trouble;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        trouble = {"unreadable", QStringLiteral("不是普通文件")};
    } else {
        // Owner only, as every file of the data directory.
        if ((st.st_mode & 07777) != kPrivateMode)
            (void)::fchmod(fd, kPrivateMode);
        bytes.resize(std::min<qint64>(st.st_size, kMostUserSettingsBytes) + 1);
        qsizetype got = 0;
        while (got < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + got, size_t(bytes.size() - got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                trouble = {"unreadable", QStringLiteral("无法读取（%1）").arg(errorText(errno))};
                break;
            }
            if (n == 0)
                break;
            got += n;
        }
        bytes.truncate(got);
        if (!trouble.tag && got > kMostUserSettingsBytes)
            trouble = {"too-large", tooLarge};
    }
    ::close(fd);
    if (!trouble.tag) {
        if (const int line = badLine(bytes))
            trouble = {"damaged", QStringLiteral("第 %1 行不是设置文件的格式").arg(line)};
    }
    return trouble;
}

// Renames what stands at path (the link itself, not what it leads to) to a
// free name saying why; that name, or an empty one when it cannot be renamed.
QString setAside(const QString& path, const char* tag, QString& error) {
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    for (int n = 1; n < 100; ++n) {
        QString target = QStringLiteral("%1.%2-%3").arg(path, QLatin1String(tag), stamp);
        if (n > 1)
            target += QStringLiteral("-%1").arg(n);
        struct stat st;
        if (::lstat(encoded(target).constData(), &st) == 0)
            continue;
        if (::rename(encoded(path).constData(), encoded(target).constData()) == 0)
            return target;
        error = errorText(errno);
        return {};
    }
    error = errorText(EEXIST);
    return {};
}

void syncDir(const QString& dir) {
    const int fd = ::open(encoded(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        (void)::fsync(fd);
        ::close(fd);
    }
}

bool writeAll(int fd, const QByteArray& bytes) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// How many UserSettings of this process are open: with none, a copy beside
// the settings file is a crash's leftover (the data directory's lock keeps
// other processes out).
int g_open = 0;

// Copies a crash left: "settings.ini." and six letters or digits (the copy),
// maybe followed by QSettings's own ".lock" or its save file's six more.
void removeLeftovers(const QString& path) {
    const QFileInfo info(path);
    const QDir dir = info.dir();
    static const QRegularExpression copy(
        QStringLiteral("^[A-Za-z0-9]{6}(\\.lock|\\.[A-Za-z0-9]{6})?$"));
    const QString prefix = info.fileName() + u'.';
    for (const QString& name :
         dir.entryList({prefix + u'*'}, QDir::Files | QDir::System | QDir::Hidden))
        if (copy.match(QStringView(name).mid(prefix.size())).hasMatch())
            ::unlink(encoded(dir.filePath(name)).constData());
}

// QSettings over a private copy of the settings file; what changed replaces
// the file in one step when it goes.
class UserSettings : public QSettings {
public:
    UserSettings(const QString& copy, QString target, QByteArray original, bool keep)
        : QSettings(copy, QSettings::IniFormat), m_copy(copy), m_target(std::move(target)),
          m_original(std::move(original)), m_keep(keep) {
        ++g_open;
    }

    ~UserSettings() override {
        sync();
        commit();
        ::unlink(encoded(m_copy).constData());
        --g_open;
    }

private:
    void commit() {
        if (!m_keep || status() != QSettings::NoError)
            return;
        const int fd = ::open(encoded(m_copy).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return; // nothing was set: QSettings made no file
        QByteArray now;
        char buffer[65536];
        ssize_t n;
        bool ok = true;
        while ((n = ::read(fd, buffer, sizeof buffer)) != 0) {
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                ok = false;
                break;
            }
            now.append(buffer, n);
        }
        ::close(fd);
        if (!ok || now == m_original)
            return;
        // A file of our own, flushed, then renamed over the settings file: the rename
        // replaces whatever stands at the name (a link too) and follows nothing.
        QByteArray pattern = encoded(m_target) + ".XXXXXX";
        const int out = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (out < 0) {
            qWarning("settings: %s", qUtf8Printable(errorText(errno)));
            return;
        }
        if (!writeAll(out, now) || ::fsync(out) != 0 || ::close(out) != 0 ||
            ::rename(pattern.constData(), encoded(m_target).constData()) != 0) {
            qWarning("settings: %s: %s", qUtf8Printable(m_target),
                     qUtf8Printable(errorText(errno)));
            ::unlink(pattern.constData());
            return;
        }
        syncDir(QFileInfo(m_target).absolutePath());
    }

    QString m_copy;
    QString m_target;
    QByteArray m_original;
    bool m_keep;
};

} // namespace

void SetUserSettingsNotice(UserSettingsNotice n) {
    notice() = std::move(n);
}

QString UserSettingsPath(const QString& dataDir) {
    return QDir(dataDir).filePath(QStringLiteral("settings.ini"));
}

std::unique_ptr<QSettings> OpenUserSettings(const QString& dataDir, bool) {
    const QString path = UserSettingsPath(dataDir);
    if (g_open == 0)
        removeLeftovers(path);
    QByteArray bytes;
    bool keep = true;
    if (const Trouble trouble = inspect(path, bytes); trouble.tag) {
        bytes.clear();
        QString error;
        const QString aside = setAside(path, trouble.tag, error);
        if (!aside.isEmpty()) {
            tell(QStringLiteral("设置文件 %1 %2，程序不读也不改写它，已把它改名为 %3。"
                                "窗口大小等设置恢复为默认。")
                     .arg(path, trouble.why, aside));
        } else {
            keep = false;
            tell(QStringLiteral("设置文件 %1 %2，程序不读也不改写它；它也无法改名（%3），"
                                "这次运行的设置不会保存。")
                     .arg(path, trouble.why, error));
        }
    }
    // The private copy the settings are read from and written to: beside the file, else (a
    // folder that cannot be written) in the temporary folder, so that reading never fails.
    QByteArray copy;
    int err = 0;
    for (const QString& base :
         {path, QDir(QDir::tempPath()).filePath(QStringLiteral("tolvane-settings"))}) {
        copy = encoded(base) + ".XXXXXX";
        const int fd = ::mkostemp(copy.data(), O_CLOEXEC);
        if (fd < 0) {
            err = errno;
            continue;
        }
        const bool written = writeAll(fd, bytes);
        err = errno;
        ::close(fd);
        if (written) {
            err = 0;
            break;
        }
        ::unlink(copy.constData());
    }
    if (err != 0)
        throw std::runtime_error(
            QStringLiteral("无法读取设置文件 %1：%2").arg(path, errorText(err)).toStdString());
    return std::make_unique<UserSettings>(QFile::decodeName(copy), path, bytes, keep);
}

} // namespace toolkit
