// The command line: --help, --version and --data-dir, their language, and
// the real program choosing its data directory when started from the build
// tree, from an install tree and from a folder it cannot write.

#include "app/arguments.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kProgram = QStringLiteral(TOLVANE_EXECUTABLE);
const QString kVersion = QStringLiteral(TOLVANE_VERSION);
const QString kMarker = QStringLiteral("share/applications/tolvane.desktop");

struct Run {
    int exitCode = -1;
    QString out;
    QString err;
};

// The environment of a run: this one without the variables the program reads,
// then `set` ("NAME=value").
QProcessEnvironment environment(const QStringList& set) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG", "LANGUAGE", "XDG_DATA_HOME"})
        env.remove(QString::fromLatin1(name));
    for (const QString& pair : set)
        env.insert(pair.section(QLatin1Char('='), 0, 0), pair.section(QLatin1Char('='), 1));
    return env;
}

Run run(const QString& program, const QStringList& arguments, const QStringList& set = {},
        const QString& workingDir = {}) {
    QProcess p;
    p.setProcessEnvironment(environment(set));
    if (!workingDir.isEmpty())
        p.setWorkingDirectory(workingDir);
    p.start(program, arguments);
    Run r;
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit)
        return r;
    r.exitCode = p.exitCode();
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

mode_t modeOf(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return mode_t(-1);
    return st.st_mode & 07777;
}

// A copy of the program at root/relativePath, as an install or a portable copy would put it.
QString copyProgram(const QString& root, const QString& relativePath) {
    const QString target = root + QLatin1Char('/') + relativePath;
    if (!QDir().mkpath(QFileInfo(target).path()) || !QFile::copy(kProgram, target))
        return {};
    return target;
}

// An install tree under root/prefix: the program in bin/, its desktop entry in share/.
QString installTree(const QString& root) {
    const QString prefix = root + QStringLiteral("/prefix");
    const QString program = copyProgram(prefix, QStringLiteral("bin/tolvane"));
    if (program.isEmpty() || !QDir().mkpath(prefix + QStringLiteral("/share/applications")))
        return {};
    QFile entry(prefix + QLatin1Char('/') + kMarker);
    if (!entry.open(QIODevice::WriteOnly))
        return {};
    return program;
}

QString helpLine(const QString& dir, int rule) {
    const char* why[] = {"", "--data-dir", "the program's folder", "installed program"};
    return QStringLiteral("Data directory now: %1 (rule %2, %3)\n")
        .arg(dir)
        .arg(rule)
        .arg(QString::fromLatin1(why[rule]));
}

} // namespace

class TstCommandLine : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY2(QFileInfo(kProgram).isExecutable(), qPrintable(kProgram)); }

    void parse_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("action");
        QTest::addColumn<QString>("dataDir"); // "<none>": not given
        using A = Arguments::Action;
        const QString none = QStringLiteral("<none>");
        QTest::newRow("nothing") << QStringList{} << int(A::Run) << none;
        QTest::newRow("--help") << QStringList{"--help"} << int(A::Help) << none;
        QTest::newRow("-h") << QStringList{"-h"} << int(A::Help) << none;
        QTest::newRow("--version") << QStringList{"--version"} << int(A::Version) << none;
        QTest::newRow("-v") << QStringList{"-v"} << int(A::Version) << none;
        QTest::newRow("help wins over version") << QStringList{"-v", "-h"} << int(A::Help) << none;
        QTest::newRow("--data-dir DIR")
            << QStringList{"--data-dir", "/a b"} << int(A::Run) << "/a b";
        QTest::newRow("--data-dir=DIR") << QStringList{"--data-dir=rel"} << int(A::Run) << "rel";
        QTest::newRow("Chinese folder name")
            << QStringList{"--data-dir", "/tmp/通讯录"} << int(A::Run) << "/tmp/通讯录";
        QTest::newRow("the last --data-dir")
            << QStringList{"--data-dir", "/a", "--data-dir", "/b"} << int(A::Run) << "/b";
        QTest::newRow("--data-dir with --help")
            << QStringList{"--help", "--data-dir", "/a"} << int(A::Help) << "/a";
        QTest::newRow("Qt: -platform NAME")
            << QStringList{"-platform", "offscreen"} << int(A::Run) << none;
        QTest::newRow("Qt: --platform NAME")
            << QStringList{"--platform", "xcb"} << int(A::Run) << none;
        QTest::newRow("Qt: -style=NAME -reverse")
            << QStringList{"-style=fusion", "-reverse"} << int(A::Run) << none;
        QTest::newRow("Qt: -display with --data-dir")
            << QStringList{"-display", ":1", "--data-dir", "/d"} << int(A::Run) << "/d";
        QTest::newRow("unknown option") << QStringList{"--bogus"} << int(A::Error) << none;
        QTest::newRow("unknown short option") << QStringList{"-x"} << int(A::Error) << none;
        QTest::newRow("an argument") << QStringList{"contacts.dat"} << int(A::Error) << none;
        QTest::newRow("--data-dir without its value")
            << QStringList{"--data-dir"} << int(A::Error) << none;
        QTest::newRow("--data-dir empty") << QStringList{"--data-dir="} << int(A::Error) << none;
        QTest::newRow("Qt option without its value")
            << QStringList{"-platform"} << int(A::Error) << none;
    }

    void parse() {
        QFETCH(QStringList, arguments);
        QFETCH(int, action);
        QFETCH(QString, dataDir);
        const Arguments a = ParseArguments(QStringList{QStringLiteral("tolvane")} + arguments);
        QCOMPARE(int(a.action), action);
        QCOMPARE(a.action == Arguments::Action::Error, !a.error.isEmpty());
        if (dataDir == QLatin1String("<none>"))
            QVERIFY(!a.dataDir);
        else
            QCOMPARE(QFile::decodeName(QByteArray::fromStdString(a.dataDir.value())), dataDir);
    }

    void locale_data() {
        QTest::addColumn<QString>("lcAll"); // "-": unset
        QTest::addColumn<QString>("lcMessages");
        QTest::addColumn<QString>("lang");
        QTest::addColumn<bool>("chinese");
        QTest::newRow("nothing set") << "-"
                                     << "-"
                                     << "-" << false;
        QTest::newRow("LANG=C") << "-"
                                << "-"
                                << "C" << false;
        QTest::newRow("LANG=en_US.UTF-8") << "-"
                                          << "-"
                                          << "en_US.UTF-8" << false;
        QTest::newRow("LANG=zh_CN.UTF-8") << "-"
                                          << "-"
                                          << "zh_CN.UTF-8" << true;
        QTest::newRow("LANG=zh_CN.GB18030") << "-"
                                            << "-"
                                            << "zh_CN.GB18030" << true;
        QTest::newRow("LANG=zh_TW.UTF-8") << "-"
                                          << "-"
                                          << "zh_TW.UTF-8" << true;
        QTest::newRow("LANG=zh_SG") << "-"
                                    << "-"
                                    << "zh_SG" << true;
        QTest::newRow("LANG=zh") << "-"
                                 << "-"
                                 << "zh" << true;
        QTest::newRow("LANG=zu_ZA (not zh)") << "-"
                                             << "-"
                                             << "zu_ZA.UTF-8" << false;
        QTest::newRow("LANG=zhx (not zh)") << "-"
                                           << "-"
                                           << "zhx" << false;
        QTest::newRow("LC_ALL=C over LANG=zh") << "C"
                                               << "-"
                                               << "zh_CN.UTF-8" << false;
        QTest::newRow("LC_ALL=zh over LANG=en") << "zh_CN.UTF-8"
                                                << "-"
                                                << "en_GB.UTF-8" << true;
        QTest::newRow("LC_MESSAGES=zh over LANG=C") << "-"
                                                    << "zh_CN.UTF-8"
                                                    << "C" << true;
        QTest::newRow("LC_MESSAGES=C over LANG=zh") << "-"
                                                    << "C"
                                                    << "zh_CN.UTF-8" << false;
        QTest::newRow("empty LC_ALL is unset") << ""
                                               << "-"
                                               << "zh_CN.UTF-8" << true;
    }

    void locale() {
        QFETCH(QString, lcAll);
        QFETCH(QString, lcMessages);
        QFETCH(QString, lang);
        QFETCH(bool, chinese);
        const QByteArray a = lcAll.toLatin1(), m = lcMessages.toLatin1(), l = lang.toLatin1();
        auto value = [](const QString& s, const QByteArray& b) {
            return s == QLatin1String("-") ? nullptr : b.constData();
        };
        QCOMPARE(ChineseLocale(value(lcAll, a), value(lcMessages, m), value(lang, l)), chinese);
    }

    void helpText_data() {
        QTest::addColumn<int>("reason");
        QTest::addColumn<QString>("english");
        QTest::addColumn<QString>("chinese");
        QTest::newRow("--data-dir") << int(DataDirReason::Option) << helpLine("/srv/书", 1)
                                    << "本次的数据目录：/srv/书（规则 1，--data-dir）\n";
        QTest::newRow("portable") << int(DataDirReason::Portable) << helpLine("/srv/书", 2)
                                  << "本次的数据目录：/srv/书（规则 2，程序所在的文件夹）\n";
        QTest::newRow("installed") << int(DataDirReason::Installed) << helpLine("/srv/书", 3)
                                   << "本次的数据目录：/srv/书（规则 3，已安装的程序）\n";
        QTest::newRow("no home")
            << int(DataDirReason::NoHome)
            << "Data directory now: none (neither XDG_DATA_HOME nor HOME names a home "
               "folder; use --data-dir)\n"
            << "本次的数据目录：无（XDG_DATA_HOME 和 HOME 都没有给出主目录，请用 --data-dir "
               "指定）\n";
    }

    // Both languages state the rule and end with the directory it chose.
    void helpText() {
        QFETCH(int, reason);
        QFETCH(QString, english);
        QFETCH(QString, chinese);
        const DataDirChoice choice{reason == int(DataDirReason::NoHome) ? "" : "/srv/书",
                                   DataDirReason(reason)};
        const QString en = HelpText(false, choice);
        QVERIFY(en.startsWith(QStringLiteral("Usage: tolvane [--data-dir DIR]\n")));
        QVERIFY(en.contains(QStringLiteral("Where the data lives:\n")));
        QVERIFY(en.contains(QStringLiteral("$XDG_DATA_HOME/tolvane, or ~/.local/share/tolvane")));
        QVERIFY2(en.endsWith(english), qPrintable(en));
        const QString zh = HelpText(true, choice);
        QVERIFY(zh.startsWith(QStringLiteral("用法：tolvane [--data-dir 目录]\n")));
        QVERIFY(zh.contains(QStringLiteral("数据存放的位置：\n")));
        QVERIFY(zh.contains(QStringLiteral("$XDG_DATA_HOME/tolvane")));
        QVERIFY2(zh.endsWith(chinese), qPrintable(zh));
    }

    // ---- the real program ----------------------------------------------------------------

    void version_data() {
        QTest::addColumn<QString>("option");
        QTest::addColumn<QStringList>("env");
        QTest::addColumn<bool>("chinese");
        QTest::newRow("--version, no locale") << "--version" << QStringList{} << false;
        QTest::newRow("-v, LANG=en_US.UTF-8") << "-v" << QStringList{"LANG=en_US.UTF-8"} << false;
        QTest::newRow("--version, LANG=zh_CN.UTF-8")
            << "--version" << QStringList{"LANG=zh_CN.UTF-8"} << true;
        QTest::newRow("-v, LC_ALL=C over LANG=zh_CN.UTF-8")
            << "-v" << QStringList{"LC_ALL=C", "LANG=zh_CN.UTF-8"} << false;
    }

    void version() {
        QFETCH(QString, option);
        QFETCH(QStringList, env);
        QFETCH(bool, chinese);
        const Run r = run(kProgram, {option}, env);
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.out, chinese ? QStringLiteral("Tolvane 版本 %1\n").arg(kVersion)
                                : QStringLiteral("Tolvane %1\n").arg(kVersion));
        QCOMPARE(r.err, QString());
    }

    void helpFromTheBuildTree_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("env");
        QTest::addColumn<QString>("expected");
        const QString here = QFileInfo(kProgram).canonicalPath();
        QTest::newRow("--help, English")
            << QStringList{"--help"} << QStringList{} << helpLine(here, 2);
        QTest::newRow("-h, Chinese")
            << QStringList{"-h"} << QStringList{"LANG=zh_CN.UTF-8"}
            << QStringLiteral("本次的数据目录：%1（规则 2，程序所在的文件夹）\n").arg(here);
        QTest::newRow("XDG_DATA_HOME does not move a portable copy")
            << QStringList{"--help"} << QStringList{"XDG_DATA_HOME=/nowhere"} << helpLine(here, 2);
        QTest::newRow("--data-dir, with a Qt option")
            << QStringList{"-platform", "offscreen", "--data-dir", "/srv/book", "--help"}
            << QStringList{} << helpLine("/srv/book", 1);
    }

    void helpFromTheBuildTree() {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, env);
        QFETCH(QString, expected);
        const Run r = run(kProgram, arguments, env);
        QCOMPARE(r.exitCode, 0);
        QVERIFY2(r.out.endsWith(expected), qPrintable(r.out));
        QCOMPARE(r.err, QString());
    }

    void relativeDataDir() {
        QTemporaryDir work;
        QVERIFY(work.isValid());
        const QString cwd = QFileInfo(work.path()).canonicalFilePath();
        const Run r =
            run(kProgram,
                {QStringLiteral("--data-dir"), QStringLiteral("book"), QStringLiteral("--help")},
                {}, cwd);
        QCOMPARE(r.exitCode, 0);
        QVERIFY2(r.out.endsWith(helpLine(cwd + QStringLiteral("/book"), 1)), qPrintable(r.out));
        QVERIFY(!QFileInfo::exists(cwd + QStringLiteral("/book"))); // --help makes nothing
    }

    void badArguments_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("what");
        QTest::newRow("unknown option") << QStringList{"--bogus"} << "Unknown option 'bogus'.";
        QTest::newRow("an argument") << QStringList{"book"} << "Unexpected argument 'book'.";
        QTest::newRow("--data-dir without its value")
            << QStringList{"--data-dir"} << "Missing value after '--data-dir'.";
        QTest::newRow("--data-dir empty")
            << QStringList{"--data-dir="} << "--data-dir needs a directory.";
    }

    void badArguments() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, what);
        const Run r = run(kProgram, arguments, {QStringLiteral("LANG=zh_CN.UTF-8")});
        QCOMPARE(r.exitCode, 2);
        QCOMPARE(r.out, QString());
        QCOMPARE(r.err, QStringLiteral("tolvane: %1\nTry 'tolvane --help'.\n").arg(what));
    }

    // The program copied into a temporary install tree counts as installed.
    void helpFromAnInstallTree_data() {
        QTest::addColumn<QStringList>("env");
        QTest::addColumn<QString>("dataDir"); // under the test's folder
        QTest::newRow("XDG_DATA_HOME set") << QStringList{"XDG_DATA_HOME=@/xdg"} << "/xdg/tolvane";
        QTest::newRow("XDG_DATA_HOME unset")
            << QStringList{"HOME=@/home"} << "/home/.local/share/tolvane";
        QTest::newRow("XDG_DATA_HOME empty")
            << QStringList{"XDG_DATA_HOME=", "HOME=@/home"} << "/home/.local/share/tolvane";
        QTest::newRow("XDG_DATA_HOME relative")
            << QStringList{"XDG_DATA_HOME=xdg", "HOME=@/home"} << "/home/.local/share/tolvane";
    }

    void helpFromAnInstallTree() {
        QFETCH(QStringList, env);
        QFETCH(QString, dataDir);
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QString program = installTree(root.path());
        QVERIFY(!program.isEmpty());
        env.replaceInStrings(QStringLiteral("@"), root.path());
        const Run r = run(program, {QStringLiteral("--help")}, env);
        QCOMPARE(r.exitCode, 0);
        QVERIFY2(r.out.endsWith(helpLine(root.path() + dataDir, 3)), qPrintable(r.out));
        QVERIFY(!QFileInfo::exists(root.path() + dataDir));
    }

    // A copy in a folder the user cannot write counts as installed; as root it
    // is run as nobody, since the superuser can write the folder.
    void helpFromAnUnwritableFolder() {
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QString program = copyProgram(root.path(), QStringLiteral("opt/tolvane"));
        QVERIFY(!program.isEmpty());
        const QString folder = QFileInfo(program).path();
        QVERIFY(::chmod(QFile::encodeName(root.path()).constData(), 0755) == 0);
        const QStringList env{QStringLiteral("XDG_DATA_HOME=") + root.path() + "/xdg"};
        if (::geteuid() == 0) {
            // Root can write the folder: a portable copy.
            const Run asRoot = run(program, {QStringLiteral("--help")}, env);
            QVERIFY2(asRoot.out.endsWith(helpLine(folder, 2)), qPrintable(asRoot.out));
            const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
            QVERIFY2(!setpriv.isEmpty(), "setpriv (util-linux) is needed to run as nobody");
            const Run asNobody =
                run(setpriv,
                    {"--reuid=65534", "--regid=65534", "--clear-groups", program, "--help"}, env);
            QCOMPARE(asNobody.exitCode, 0);
            QVERIFY2(asNobody.out.endsWith(helpLine(root.path() + "/xdg/tolvane", 3)),
                     qPrintable(asNobody.out + asNobody.err));
        } else {
            QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0555) == 0);
            const Run r = run(program, {QStringLiteral("--help")}, env);
            QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0755) == 0);
            QCOMPARE(r.exitCode, 0);
            QVERIFY2(r.out.endsWith(helpLine(root.path() + "/xdg/tolvane", 3)), qPrintable(r.out));
        }
    }

    // The window's start-up writes its picture into the chosen directory, made
    // with mode 0700, and nothing beside the program.
    void startsAndKeepsItsFiles_data() {
        QTest::addColumn<bool>("installed");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("dataDir"); // under the test's folder
        QTest::newRow("installed, XDG_DATA_HOME") << true << QStringList{} << "/xdg/tolvane";
        QTest::newRow("portable copy, --data-dir")
            << false << QStringList{"--data-dir", "@/book"} << "/book";
    }

    void startsAndKeepsItsFiles() {
        QFETCH(bool, installed);
        QFETCH(QStringList, arguments);
        QFETCH(QString, dataDir);
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QString program = installed
                                    ? installTree(root.path())
                                    : copyProgram(root.path(), QStringLiteral("copy/tolvane"));
        QVERIFY(!program.isEmpty());
        const QString dir = root.path() + dataDir;
        arguments.replaceInStrings(QStringLiteral("@"), root.path());

        QProcess p;
        p.setProcessEnvironment(
            environment({"QT_QPA_PLATFORM=offscreen", "XDG_DATA_HOME=" + root.path() + "/xdg",
                         "HOME=" + root.path() + "/home"}));
        p.start(program, arguments);
        QVERIFY(p.waitForStarted());
        // The first start asks about the empty store and waits there.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(dir + QStringLiteral("/data.tvn")), 60000);
        ::kill(pid_t(p.processId()), SIGTERM);
        if (!p.waitForFinished(30000)) {
            p.kill();
            p.waitForFinished();
        }
        QCOMPARE(modeOf(dir), mode_t(0700));
        QVERIFY(QFileInfo::exists(dir + QStringLiteral("/nophoto.jpg")));
        QCOMPARE(QDir(QFileInfo(program).path()).entryList(QDir::Files),
                 QStringList{QStringLiteral("tolvane")});
    }
};

QTEST_GUILESS_MAIN(TstCommandLine)
#include "tst_commandline.moc"
