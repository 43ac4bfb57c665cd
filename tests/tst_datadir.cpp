// Where the program keeps its files: the rule that picks the data directory,
// and the making of that directory with mode 0700.

#include "store/datadir.h"
#include "store/errors.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

mode_t modeOf(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return mode_t(-1);
    return st.st_mode & 07777;
}

// Whether DirWritable says yes for `dir` when asked by an ordinary user. The
// superuser may write anywhere, so as root the question is asked by a child
// that has become nobody.
bool writableForOrdinaryUser(const QString& dir) {
    const std::string path = QFile::encodeName(dir).toStdString();
    if (::geteuid() != 0)
        return DirWritable(path);
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(3);
        ::_exit(DirWritable(path) ? 1 : 0);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) > 1)
        qFatal("the child asking as nobody failed");
    return WEXITSTATUS(status) == 1;
}

const QString kMarker = QStringLiteral("share/applications/tolvane.desktop");

} // namespace

Q_DECLARE_METATYPE(DataDirReason)

class TstDataDir : public QObject {
    Q_OBJECT

private slots:
    void choose_data() {
        QTest::addColumn<QString>("executable");
        QTest::addColumn<QString>("installPrefix");
        QTest::addColumn<bool>("installTreeAround");
        QTest::addColumn<bool>("writable");
        QTest::addColumn<QString>("xdgDataHome");
        QTest::addColumn<QString>("home");
        QTest::addColumn<QString>("option"); // "<none>": not given
        QTest::addColumn<QString>("dir");
        QTest::addColumn<DataDirReason>("reason");

        const QString none = QStringLiteral("<none>");
        const auto P = DataDirReason::Portable;
        const auto I = DataDirReason::Installed;
        const auto O = DataDirReason::Option;
        // clang-format off
        QTest::newRow("build tree: beside the executable")
            << "/work/t/build/app/tolvane" << "/usr/local" << false << true << "" << "/home/u" << none
            << "/work/t/build/app" << P;
        QTest::newRow("portable copy in a writable folder, XDG_DATA_HOME set")
            << "/home/u/contacts/tolvane" << "/usr/local" << false << true << "/home/u/xdg" << "/home/u" << none
            << "/home/u/contacts" << P;
        QTest::newRow("installed under the built prefix, XDG_DATA_HOME set")
            << "/usr/local/bin/tolvane" << "/usr/local" << false << true << "/home/u/xdg" << "/home/u" << none
            << "/home/u/xdg/tolvane" << I;
        QTest::newRow("installed under the built prefix, XDG_DATA_HOME unset")
            << "/usr/local/bin/tolvane" << "/usr/local" << false << true << "" << "/home/u" << none
            << "/home/u/.local/share/tolvane" << I;
        QTest::newRow("built prefix written with a trailing slash")
            << "/usr/bin/tolvane" << "/usr/" << false << true << "" << "/root" << none
            << "/root/.local/share/tolvane" << I;
        QTest::newRow("elsewhere under the built prefix, not its bin folder")
            << "/usr/local/src/t/build/app/tolvane" << "/usr/local" << false << true << "" << "/home/u" << none
            << "/usr/local/src/t/build/app" << P;
        QTest::newRow("install tree made with another prefix")
            << "/home/u/.local/bin/tolvane" << "/usr/local" << true << true << "" << "/home/u" << none
            << "/home/u/.local/share/tolvane" << I;
        QTest::newRow("unwritable folder, XDG_DATA_HOME set")
            << "/opt/tolvane/tolvane" << "/usr/local" << false << false << "/home/u/xdg" << "/home/u" << none
            << "/home/u/xdg/tolvane" << I;
        QTest::newRow("unwritable folder, XDG_DATA_HOME unset")
            << "/opt/tolvane/tolvane" << "/usr/local" << false << false << "" << "/home/u" << none
            << "/home/u/.local/share/tolvane" << I;
        QTest::newRow("relative XDG_DATA_HOME is ignored")
            << "/usr/local/bin/tolvane" << "/usr/local" << false << true << "xdg" << "/home/u" << none
            << "/home/u/.local/share/tolvane" << I;
        QTest::newRow("XDG_DATA_HOME with a trailing slash")
            << "/usr/local/bin/tolvane" << "/usr/local" << false << true << "/home/u/xdg/" << "/home/u" << none
            << "/home/u/xdg/tolvane" << I;
        QTest::newRow("executable unknown")
            << "" << "/usr/local" << false << true << "" << "/home/u" << none
            << "/home/u/.local/share/tolvane" << I;
        QTest::newRow("neither XDG_DATA_HOME nor HOME")
            << "/usr/local/bin/tolvane" << "/usr/local" << false << true << "" << "" << none
            << "" << DataDirReason::NoHome;
        QTest::newRow("--data-dir over the executable's folder")
            << "/work/t/build/app/tolvane" << "/usr/local" << false << true << "" << "/home/u" << "/srv/book"
            << "/srv/book" << O;
        QTest::newRow("--data-dir over the installed rule")
            << "/usr/local/bin/tolvane" << "/usr/local" << false << false << "/home/u/xdg" << "/home/u" << "/srv/book/"
            << "/srv/book" << O;
        QTest::newRow("--data-dir without a home")
            << "/usr/local/bin/tolvane" << "/usr/local" << false << true << "" << "" << "/srv/book"
            << "/srv/book" << O;
        QTest::newRow("relative --data-dir is taken from the current folder")
            << "/usr/local/bin/tolvane" << "/usr/local" << false << true << "" << "/home/u" << "../book/./x"
            << "/home/u/book/x" << O;
        // clang-format on
    }

    void choose() {
        QFETCH(QString, executable);
        QFETCH(QString, installPrefix);
        QFETCH(bool, installTreeAround);
        QFETCH(bool, writable);
        QFETCH(QString, xdgDataHome);
        QFETCH(QString, home);
        QFETCH(QString, option);
        QFETCH(QString, dir);
        QFETCH(DataDirReason, reason);

        DataDirInputs in;
        in.executable = executable.toStdString();
        in.installPrefix = installPrefix.toStdString();
        in.binDir = "bin";
        in.installTreeAround = installTreeAround;
        in.executableDirWritable = writable;
        in.xdgDataHome = xdgDataHome.toStdString();
        in.home = home.toStdString();
        if (option != QLatin1String("<none>"))
            in.dataDirOption = option.toStdString();
        in.currentDir = "/home/u/work/sub/..";
        const DataDirChoice choice = ChooseDataDir(in);
        QCOMPARE(QString::fromStdString(choice.dir), dir);
        QCOMPARE(choice.reason, reason);
    }

    // An install tree is told by the program's desktop entry in the prefix
    // around the executable's folder.
    void installTree_data() {
        QTest::addColumn<QString>("exeDir"); // under the temporary prefix
        QTest::addColumn<QString>("binDir");
        QTest::addColumn<bool>("marker");
        QTest::addColumn<bool>("expected");
        QTest::newRow("bin beside share") << "bin"
                                          << "bin" << true << true;
        QTest::newRow("bin/ with a slash") << "bin/"
                                           << "bin/" << true << true;
        QTest::newRow("deeper bin folder") << "lib/tolvane/bin"
                                           << "lib/tolvane/bin" << true << true;
        QTest::newRow("no desktop entry") << "bin"
                                          << "bin" << false << false;
        QTest::newRow("not the bin folder") << "app"
                                            << "bin" << true << false;
        QTest::newRow("a folder ending like bin") << "xbin"
                                                  << "bin" << true << false;
        QTest::newRow("absolute bin folder") << "bin"
                                             << "/bin" << true << false;
    }

    void installTree() {
        QFETCH(QString, exeDir);
        QFETCH(QString, binDir);
        QFETCH(bool, marker);
        QFETCH(bool, expected);
        QTemporaryDir prefix;
        QVERIFY(prefix.isValid());
        QVERIFY(QDir(prefix.path()).mkpath(exeDir));
        if (marker) {
            QVERIFY(QDir(prefix.path()).mkpath(QStringLiteral("share/applications")));
            QFile entry(prefix.filePath(kMarker));
            QVERIFY(entry.open(QIODevice::WriteOnly));
        }
        QCOMPARE(InstallTreeAround(prefix.filePath(exeDir).toStdString(), binDir.toStdString(),
                                   kMarker.toStdString()),
                 expected);
    }

    // A desktop entry that is a folder is not the program's install.
    void installTreeNeedsAFile() {
        QTemporaryDir prefix;
        QVERIFY(QDir(prefix.path()).mkpath(QStringLiteral("bin")));
        QVERIFY(QDir(prefix.path()).mkpath(kMarker));
        QVERIFY(!InstallTreeAround(prefix.filePath(QStringLiteral("bin")).toStdString(), "bin",
                                   kMarker.toStdString()));
    }

    // The installed rule against a temporary prefix on disk, as the program
    // looks it up: built for that prefix, or the tree holding its desktop entry.
    void temporaryPrefix() {
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QString prefix = root.filePath(QStringLiteral("prefix"));
        QVERIFY(QDir().mkpath(prefix + QStringLiteral("/bin")));
        QVERIFY(QDir().mkpath(prefix + QStringLiteral("/share/applications")));
        QFile entry(prefix + QLatin1Char('/') + kMarker);
        QVERIFY(entry.open(QIODevice::WriteOnly));
        entry.close();

        DataDirInputs in;
        in.executable = (prefix + QStringLiteral("/bin/tolvane")).toStdString();
        in.binDir = "bin";
        in.executableDirWritable = DirWritable((prefix + QStringLiteral("/bin")).toStdString());
        QVERIFY(in.executableDirWritable);
        in.xdgDataHome = root.filePath(QStringLiteral("xdg")).toStdString();
        in.home = root.filePath(QStringLiteral("home")).toStdString();
        const std::string xdgDir = in.xdgDataHome + "/tolvane";

        in.installPrefix = prefix.toStdString(); // built for it
        QCOMPARE(ChooseDataDir(in).dir, xdgDir);
        in.installPrefix = "/usr/local"; // built for another, found by the tree
        in.installTreeAround = InstallTreeAround((prefix + QStringLiteral("/bin")).toStdString(),
                                                 "bin", kMarker.toStdString());
        QVERIFY(in.installTreeAround);
        QCOMPARE(ChooseDataDir(in).dir, xdgDir);
        QVERIFY(QFile::remove(prefix + QLatin1Char('/') + kMarker)); // a copy, not an install
        in.installTreeAround = InstallTreeAround((prefix + QStringLiteral("/bin")).toStdString(),
                                                 "bin", kMarker.toStdString());
        QCOMPARE(ChooseDataDir(in).dir, (prefix + QStringLiteral("/bin")).toStdString());
        QCOMPARE(ChooseDataDir(in).reason, DataDirReason::Portable);
    }

    void writableFolder() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(DirWritable(dir.path().toStdString()));
        QVERIFY(!DirWritable(dir.filePath(QStringLiteral("missing")).toStdString()));
        QVERIFY(!DirWritable(""));
    }

    // A folder an ordinary user cannot write makes the program count as installed.
    void unwritableFolder() {
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QString folder = root.filePath(QStringLiteral("opt"));
        QVERIFY(QDir().mkpath(folder));
        // Reachable by nobody, writable by its owner only.
        QVERIFY(::chmod(QFile::encodeName(root.path()).constData(), 0755) == 0);
        QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0555) == 0);
        const bool writable = writableForOrdinaryUser(folder);
        QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0755) == 0);
        QVERIFY(!writable);

        DataDirInputs in;
        in.executable = (folder + QStringLiteral("/tolvane")).toStdString();
        in.installPrefix = "/usr/local";
        in.binDir = "bin";
        in.executableDirWritable = writable;
        in.home = "/home/u";
        QCOMPARE(ChooseDataDir(in).dir, std::string("/home/u/.local/share/tolvane"));
    }

    void makeNewFolders() {
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QString dir = root.filePath(QStringLiteral("home/.local/share/tolvane"));
        const mode_t oldMask = ::umask(022);
        MakeDataDir(dir.toStdString());
        ::umask(oldMask);
        for (const char* made :
             {"home", "home/.local", "home/.local/share", "home/.local/share/tolvane"})
            QCOMPARE(modeOf(root.filePath(QString::fromLatin1(made))), mode_t(0700));
        // Once more: nothing to do.
        MakeDataDir(dir.toStdString());
        QCOMPARE(modeOf(dir), mode_t(0700));
    }

    void existingFoldersKeepTheirMode() {
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QString share = root.filePath(QStringLiteral("share"));
        QVERIFY(QDir().mkpath(share));
        QVERIFY(::chmod(QFile::encodeName(share).constData(), 0751) == 0);
        MakeDataDir((share + QStringLiteral("/tolvane/")).toStdString());
        QCOMPARE(modeOf(share), mode_t(0751));
        QCOMPARE(modeOf(share + QStringLiteral("/tolvane")), mode_t(0700));
    }

    void fileInTheWay_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("dir");
        QTest::newRow("the directory itself") << "tolvane"
                                              << "tolvane";
        QTest::newRow("a folder above it") << "share"
                                           << "share/tolvane";
    }

    void fileInTheWay() {
        QFETCH(QString, file);
        QFETCH(QString, dir);
        QTemporaryDir root;
        QFile blocker(root.filePath(file));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        QVERIFY_THROWS_EXCEPTION(EInOutError, MakeDataDir(root.filePath(dir).toStdString()));
    }
};

QTEST_GUILESS_MAIN(TstDataDir)
#include "tst_datadir.moc"
