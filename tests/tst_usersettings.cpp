// The settings file under the data directory's rules: never through a link,
// owner-only, replaced in one step; a file that is a link, no plain file,
// oversized or no settings file is set aside with a message, not rewritten.

#include "support/harness.h"
#include "toolkit/usersettings.h"

#include <QRandomGenerator>
#include <QtTest>

#include <sys/stat.h>

namespace {

QStringList entries(const QString& dir) {
    return QDir(dir).entryList(
        QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

struct stat statOf(const QString& path) {
    struct stat st {};
    ::lstat(QFile::encodeName(path).constData(), &st);
    return st;
}

} // namespace

class TstUserSettings : public QObject {
    Q_OBJECT

    QStringList m_notices;

private slots:
    void init() {
        m_notices.clear();
        toolkit::SetUserSettingsNotice([this](const QString& text) { m_notices << text; });
    }
    void cleanup() { toolkit::SetUserSettingsNotice({}); }

    void setAside_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("tag");
        QTest::addColumn<QString>("why");
        QTest::newRow("a link") << u"link"_qs << u"link"_qs << u"是一个符号链接"_qs;
        QTest::newRow("random bytes")
            << u"random"_qs << u"damaged"_qs << u"第 1 行不是设置文件的格式"_qs;
        QTest::newRow("text, not settings")
            << u"text"_qs << u"damaged"_qs << u"第 3 行不是设置文件的格式"_qs;
        QTest::newRow("oversized") << u"large"_qs << u"too-large"_qs << u"超过 16 MiB"_qs;
        QTest::newRow("a folder") << u"folder"_qs << u"unreadable"_qs << u"不是普通文件"_qs;
    }
    void setAside() {
        QFETCH(QString, kind);
        QFETCH(QString, tag);
        QFETCH(QString, why);
        QTemporaryDir dir, elsewhere;
        QVERIFY(dir.isValid() && elsewhere.isValid());
        const QString path = toolkit::UserSettingsPath(dir.path());
        const QString outside = elsewhere.filePath(u"other.ini"_qs);
        const QByteArray outsideBytes = "[ContactList]\nkept=1\n";
        WriteBytes(outside, outsideBytes);
        QByteArray before;
        if (kind == u"link"_qs) {
            QVERIFY(QFile::link(outside, path));
        } else if (kind == u"random"_qs) {
            before.resize(1 << 16);
            QRandomGenerator random(31);
            random.fillRange(reinterpret_cast<quint32*>(before.data()), before.size() / 4);
            before[0] = '\xff';
        } else if (kind == u"text"_qs) {
            before = "[General]\nkey=value\nno equals sign here\n";
        } else if (kind == u"large"_qs) {
            // Well-formed, but beyond what is read.
            before = QByteArray("k=v\n").repeated(int(toolkit::kMostUserSettingsBytes / 4) + 1);
        } else {
            QVERIFY(QDir(dir.path()).mkdir(u"settings.ini"_qs));
        }
        if (!before.isEmpty())
            WriteBytes(path, before);

        toolkit::OpenUserSettings(dir.path(), true)->setValue(u"Group/key"_qs, 7);

        QCOMPARE(m_notices.size(), 1);
        const QStringList aside =
            QDir(dir.path())
                .entryList({u"settings.ini.%1-*"_qs.arg(tag)}, QDir::AllEntries | QDir::System);
        QCOMPARE(aside.size(), 1);
        const QString asidePath = QDir(dir.path()).filePath(aside[0]);
        QCOMPARE(
            m_notices[0],
            u"设置文件 %1 %2，程序不读也不改写它，已把它改名为 %3。窗口大小等设置恢复为默认。"_qs
                .arg(path, why, asidePath));
        // Set aside untouched; the link's file untouched.
        QCOMPARE(ReadBytes(outside), outsideBytes);
        if (kind == u"link"_qs)
            QCOMPARE(QFileInfo(asidePath).symLinkTarget(), outside);
        else if (!before.isEmpty())
            QCOMPARE(ReadBytes(asidePath), before);
        // The new file: plain, the owner's only, with just the new setting.
        const struct stat st = statOf(path);
        QVERIFY(S_ISREG(st.st_mode));
        QCOMPARE(st.st_mode & 07777, mode_t(0600));
        QCOMPARE(toolkit::OpenUserSettings(dir.path())->allKeys(), QStringList{u"Group/key"_qs});
        QCOMPARE(toolkit::OpenUserSettings(dir.path())->value(u"Group/key"_qs).toInt(), 7);
        QCOMPARE(entries(dir.path()), (QStringList{u"settings.ini"_qs, aside[0]}));
        QCOMPARE(m_notices.size(), 1);
    }

    // A file of another mode becomes the owner's only; a change replaces it in one step (a new
    // file renamed over it); an unchanged file is not written again; reading makes no file.
    void ownerOnlyAndReplacedWhole() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = toolkit::UserSettingsPath(dir.path());
        QCOMPARE(toolkit::OpenUserSettings(dir.path())->value(u"Group/key"_qs, 1).toInt(), 1);
        QCOMPARE(entries(dir.path()), QStringList());

        WriteBytes(path, "[Group]\nkey=2\nother=x\n");
        QVERIFY(::chmod(QFile::encodeName(path).constData(), 0644) == 0);
        const struct stat first = statOf(path);
        QCOMPARE(toolkit::OpenUserSettings(dir.path())->value(u"Group/key"_qs).toInt(), 2);
        QCOMPARE(statOf(path).st_mode & 07777, mode_t(0600));
        QCOMPARE(statOf(path).st_ino, first.st_ino); // read, not written

        {
            auto settings = toolkit::OpenUserSettings(dir.path(), true);
            settings->setValue(u"Group/key"_qs, 2); // as it was
        }
        QCOMPARE(statOf(path).st_ino, first.st_ino);

        toolkit::OpenUserSettings(dir.path(), true)->setValue(u"Group/key"_qs, 3);
        const struct stat after = statOf(path);
        QVERIFY(after.st_ino != first.st_ino);
        QCOMPARE(after.st_mode & 07777, mode_t(0600));
        auto settings = toolkit::OpenUserSettings(dir.path());
        QCOMPARE(settings->value(u"Group/key"_qs).toInt(), 3);
        QCOMPARE(settings->value(u"Group/other"_qs).toString(), u"x"_qs);
        settings.reset();
        QCOMPARE(entries(dir.path()), QStringList{u"settings.ini"_qs});
        QVERIFY(m_notices.isEmpty());
    }

    // What a crash inside a write leaves (the copy, QSettings's lock and save file) goes at
    // the next read; a file set aside and files of other names stay.
    void crashLeftoversRemoved() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QStringList left = {u"settings.ini.Ab12Cd"_qs, u"settings.ini.Ab12Cd.lock"_qs,
                                  u"settings.ini.Ab12Cd.Ef34Gh"_qs};
        const QStringList kept = {u"settings.ini"_qs, u"settings.ini.damaged-20260101-120000"_qs,
                                  u"settings.ini.mine"_qs};
        for (const QString& name : left + kept)
            WriteBytes(QDir(dir.path()).filePath(name), "[Group]\nkey=1\n");
        QCOMPARE(toolkit::OpenUserSettings(dir.path())->value(u"Group/key"_qs).toInt(), 1);
        QStringList sorted = kept;
        sorted.sort();
        QCOMPARE(entries(dir.path()), sorted);
    }
};

QTEST_MAIN(TstUserSettings)
#include "tst_usersettings.moc"
