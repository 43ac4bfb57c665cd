// The command line: --help, --version and --data-dir, their language, and
// the real program choosing its data directory when started from the build
// tree, from an install tree and from a folder it cannot write; the export and
// import commands between data directories, refused while the directory is
// locked, with a wrong password or a working file left by a crash, and on a
// full disk.

#include "app/arguments.h"
#include "duplicates/finder.h"
#include "store/codepage.h"
#include "store/dirlock.h"
#include "store/encrypted.h"
#include "support/contacts.h"
#include "support/harness.h"
#include "support/processrun.h"
#include "toolkit/usersettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kProgram = QStringLiteral(TOLVANE_EXECUTABLE);
const QString kVersion = QStringLiteral(TOLVANE_VERSION);
const QString kMarker = QStringLiteral("share/applications/tolvane.desktop");

using Run = ProcessRun;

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
        const QString& workingDir = {}, const QByteArray& input = {}) {
    return RunProcess(program, arguments, environment(set), workingDir, input);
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

QStringList filesIn(const QString& dir) {
    return QDir(dir).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
}

QByteArray vcards(int count) {
    QStringList names;
    for (int i = 1; i <= count; ++i)
        names << QStringLiteral("新朋友%1").arg(i);
    return VCards(names);
}

const QString kLocked = QStringLiteral(
    "tolvane: the data directory %1 is in use by another copy of Tolvane (is its window "
    "open?); close it first.\n");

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
        QTest::newRow("export") << QStringList{"export", "a.vcf"} << int(A::Command) << none;
        QTest::newRow("--data-dir before import")
            << QStringList{"--data-dir", "/d", "import", "a.csv", "--duplicates", "rename"}
            << int(A::Command) << "/d";
        QTest::newRow("--data-dir after export")
            << QStringList{"export", "a.vcf", "--vcard4", "--data-dir", "/e"} << int(A::Command)
            << "/e";
        QTest::newRow("export without its file") << QStringList{"export"} << int(A::Error) << none;
        QTest::newRow("import --help") << QStringList{"import", "--help"} << int(A::Help) << none;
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

    // vCard files, as a desktop's "open with" gives them (%F), open the window and are offered
    // for import; anything else stays an error.
    void vCardFiles_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("files"); // empty: none (then "error" says whether refused)
        QTest::addColumn<QString>("error");
        QTest::newRow("one") << QStringList{"book.vcf"} << QStringList{"book.vcf"} << QString();
        QTest::newRow("two, any case, .vcard")
            << QStringList{"/tmp/a.VCF", "通讯录.vcard"}
            << QStringList{"/tmp/a.VCF", "通讯录.vcard"} << QString();
        QTest::newRow("with --data-dir")
            << QStringList{"--data-dir", "/d", "a.vcf"} << QStringList{"a.vcf"} << QString();
        QTest::newRow("a file: address")
            << QStringList{"file:///tmp/%E9%80%9A.vcf"} << QStringList{"/tmp/通.vcf"} << QString();
        QTest::newRow("another address")
            << QStringList{"https://example.org/a.vcf"} << QStringList{}
            << "Unexpected argument 'https://example.org/a.vcf'.";
        QTest::newRow("a .csv") << QStringList{"a.csv"} << QStringList{}
                                << "Unexpected argument 'a.csv'.";
        QTest::newRow("a .vcf and another")
            << QStringList{"a.vcf", "b.txt"} << QStringList{} << "Unexpected argument 'a.vcf'.";
        QTest::newRow("a command's file")
            << QStringList{"export", "a.vcf"} << QStringList{} << QString();
    }

    void vCardFiles() {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, files);
        QFETCH(QString, error);
        const Arguments a = ParseArguments(QStringList{QStringLiteral("tolvane")} + arguments);
        QCOMPARE(a.files, files);
        QCOMPARE(a.error, error);
        if (!files.isEmpty())
            QCOMPARE(int(a.action), int(Arguments::Action::Run));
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
        QVERIFY(en.startsWith(QStringLiteral("Usage: tolvane [--data-dir DIR] [FILE.vcf ...]\n")));
        QVERIFY(en.contains(QStringLiteral("Where the data lives:\n")));
        QVERIFY(en.contains(QStringLiteral("$XDG_DATA_HOME/tolvane, or ~/.local/share/tolvane")));
        QVERIFY2(en.endsWith(english), qPrintable(en));
        const QString zh = HelpText(true, choice);
        QVERIFY(zh.startsWith(QStringLiteral("用法：tolvane [--data-dir 目录] [文件.vcf ...]\n")));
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

    // In the locale's language as a whole: English, or Chinese under a Chinese locale.
    void badArguments_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("what");
        QTest::addColumn<QString>("chinese");
        QTest::newRow("unknown option") << QStringList{"--bogus"} << "Unknown option 'bogus'."
                                        << "未知的选项：bogus。";
        QTest::newRow("an argument") << QStringList{"book"} << "Unexpected argument 'book'."
                                     << "多余的参数：book。";
        QTest::newRow("--data-dir without its value")
            << QStringList{"--data-dir"} << "Missing value after '--data-dir'."
            << "选项 --data-dir 后面缺少值。";
        QTest::newRow("--data-dir empty")
            << QStringList{"--data-dir="} << "--data-dir needs a directory."
            << "--data-dir 后面须给出一个目录。";
        QTest::newRow("export, no file") << QStringList{"export"} << "export needs a FILE."
                                         << "export 须给出一个文件。";
        QTest::newRow("export, two files")
            << QStringList{"export", "a.vcf", "b.vcf"} << "Unexpected argument 'b.vcf'."
            << "多余的参数：b.vcf。";
        QTest::newRow("export, a .txt")
            << QStringList{"export", "a.txt"} << "the file name must end in .vcf or .csv."
            << "文件名须以 .vcf 或 .csv 结尾。";
        QTest::newRow("export, CSV as vCard 4.0")
            << QStringList{"export", "a.csv", "--vcard4"} << "--vcard4 is for a .vcf file."
            << "--vcard4 只用于 .vcf 文件。";
        QTest::newRow("import, unknown option")
            << QStringList{"import", "a.vcf", "--bogus"} << "Unknown option 'bogus'."
            << "未知的选项：bogus。";
        QTest::newRow("import, --duplicates join")
            << QStringList{"import", "a.vcf", "--duplicates", "join"}
            << "--duplicates takes skip, rename, add or merge."
            << "--duplicates 的值须为 skip、rename、add 或 merge。";
        QTest::newRow("import, --vcard4")
            << QStringList{"import", "a.vcf", "--vcard4"} << "Unknown option 'vcard4'."
            << "未知的选项：vcard4。";
        QTest::newRow("sync, --url alone") << QStringList{"sync", "--url", "http://127.0.0.1:1/"}
                                           << "--url and --user go together."
                                           << "--url 和 --user 须一起给出。";
        QTest::newRow("birthdays, --days 9999") << QStringList{"birthdays", "--days", "99999"}
                                                << "--days takes a number of days from 0 to 36600."
                                                << "--days 须为 0 到 36600 之间的天数。";
        QTest::newRow("birthdays, --from 12/18")
            << QStringList{"birthdays", "--from", "12/18"} << "--from takes a date as YYYY-MM-DD."
            << "--from 须为 YYYY-MM-DD 形式的日期。";
        QTest::newRow("birthdays, past 9999")
            << QStringList{"birthdays", "--from", "9999-12-31", "--days", "36600"}
            << "--from and --days reach past 9999-12-31, the last day the program can write."
            << "--from 与 --days 超出了 9999-12-31，程序能写出的最后一天。";
    }

    void badArguments() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, what);
        QFETCH(QString, chinese);
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QString dir = root.path() + QStringLiteral("/book");
        if (arguments.size() > 1) // a subcommand's: nothing is made before the words are right
            arguments << QStringLiteral("--data-dir") << dir;
        for (const char* lang : {"C.UTF-8", "zh_CN.UTF-8"}) {
            const Run r = run(kProgram, arguments, {QStringLiteral("LANG=") + lang});
            QVERIFY(!QFileInfo::exists(dir));
            QCOMPARE(r.exitCode, 2);
            QCOMPARE(r.out, QString());
            QCOMPARE(r.err,
                     std::strcmp(lang, "C.UTF-8") == 0
                         ? QStringLiteral("tolvane: %1\nTry 'tolvane --help'.\n").arg(what)
                         : QStringLiteral("tolvane：%1\n用法请见 tolvane --help。\n").arg(chinese));
        }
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
    // ---- export and import ---------------------------------------------------------------

    // Every field of a store survives export from one data directory and import into an
    // empty other one: the two stores hold the same bytes.
    void exportThenImport_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QStringList>("options");
        QTest::newRow("vCard 3.0") << "book.vcf" << QStringList{};
        QTest::newRow("vCard 4.0") << "book.vcf" << QStringList{"--vcard4"};
        QTest::newRow("CSV") << "book.csv" << QStringList{};
    }

    void exportThenImport() {
        QFETCH(QString, file);
        QFETCH(QStringList, options);
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QString a = root.path() + QStringLiteral("/a");
        const QString b = root.path() + QStringLiteral("/b");
        QVERIFY(QDir().mkpath(a));
        WriteSealedStore(a, RecordsText(Numbered(3)));
        const QByteArray sealed = ReadBytes(a + QStringLiteral("/data.dat"));
        const QString out = root.path() + QLatin1Char('/') + file;

        Run r = run(kProgram, QStringList{"--data-dir", a, "export", out} + options);
        QCOMPARE(r.err, QStringLiteral("tolvane: exported 3 contact(s) to %1.\n").arg(out));
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.out, QString());
        QCOMPARE(filesIn(a), QStringList{QStringLiteral("data.dat")});
        QCOMPARE(ReadBytes(a + QStringLiteral("/data.dat")), sealed);

        r = run(kProgram, {"--data-dir", b, "import", out}, {QStringLiteral("LANG=zh_CN.UTF-8")});
        QCOMPARE(r.err, QStringLiteral("tolvane: 导入了 3 个联系人。\n"));
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(filesIn(b), QStringList{QStringLiteral("data.dat")});
        QCOMPARE(QString::fromLatin1(Unsealed(ReadBytes(b + QStringLiteral("/data.dat")))),
                 QString::fromLatin1(Unsealed(sealed)));

        // Again: every name is there now, and the default leaves them out.
        r = run(kProgram, {"--data-dir", b, "import", out});
        QCOMPARE(r.exitCode, 0);
        QVERIFY2(
            r.err.startsWith(QStringLiteral("tolvane: Imported 0 contact(s); skipped 3:\n"
                                            "\u2068r1\u2069: a contact of that name exists\n")),
            qPrintable(r.err));
        QVERIFY(r.err.endsWith(QStringLiteral("\nDuplicate names: skip\n")));
        QCOMPARE(QString::fromLatin1(Unsealed(ReadBytes(b + QStringLiteral("/data.dat")))),
                 QString::fromLatin1(Unsealed(sealed)));
    }

    // The store's own data.dat is no contacts file: refused with a message naming it, in the
    // user's language, and nothing imported or saved.
    void importRefusesABinaryFile_data() {
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QString>("message");
        QTest::newRow("C") << "C"
                           << "tolvane: %1 is not a contacts file (neither a vCard nor text); "
                              "nothing was imported.\n";
        QTest::newRow("zh_CN.UTF-8") << "zh_CN.UTF-8"
                                     << "tolvane: 文件 %1 不是联系人文件（既不是 "
                                        "vCard，也不是文本），没有导入任何联系人。\n";
    }

    void importRefusesABinaryFile() {
        QFETCH(QString, lang);
        QFETCH(QString, message);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        WriteSealedStore(dir.path(), RecordsText(Numbered(50)));
        const QString file = dir.path() + QStringLiteral("/copy.dat");
        QVERIFY(QFile::copy(dir.path() + QStringLiteral("/data.dat"), file));
        const QByteArray sealed = ReadBytes(dir.path() + QStringLiteral("/data.dat"));
        const QStringList before = filesIn(dir.path());
        const Run r = run(kProgram, {"--data-dir", dir.path(), "import", file},
                          {QStringLiteral("LANG=") + lang});
        QCOMPARE(r.err, message.arg(file));
        QCOMPARE(r.exitCode, 1);
        QCOMPARE(filesIn(dir.path()), before);
        QCOMPARE(ReadBytes(dir.path() + QStringLiteral("/data.dat")), sealed);
    }

    // duplicates: a reason line, then number TAB name a record, a blank line between groups;
    // nothing changes in the store. Then import --duplicates merge twice: the second changes
    // nothing.
    void duplicatesAndMerge() {
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QString d = root.path() + QStringLiteral("/d");
        QVERIFY(QDir().mkpath(d));
        WriteSealedStore(
            d, ContactsText({MakeContact({{0, "张伟"}, {11, "13800138000"}}),
                             MakeContact({{0, "李娜"}}),
                             MakeContact({{0, "Wei"}, {6, "+86 138 0013 8000"}}),
                             MakeContact({{0, "张伟 (2)"}}), MakeContact({{0, "李娜"}})}));
        const QByteArray sealed = ReadBytes(d + QStringLiteral("/data.dat"));
        Run r = run(kProgram, {"--data-dir", d, "duplicates"});
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.out, QStringLiteral("same name: 张伟; same phone number: 13800138000\n"
                                       "1\t张伟\n3\tWei\n4\t张伟 (2)\n"
                                       "\n"
                                       "same name: 李娜\n"
                                       "2\t李娜\n5\t李娜\n"));
        QCOMPARE(r.err, QString());
        QCOMPARE(filesIn(d), QStringList{QStringLiteral("data.dat")});
        QCOMPARE(ReadBytes(d + QStringLiteral("/data.dat")), sealed);
        r = run(kProgram, {"--data-dir", d, "duplicates"}, {QStringLiteral("LANG=zh_CN.UTF-8")});
        QVERIFY2(
            r.out.startsWith(QStringLiteral("同名：张伟；电话号码相同：13800138000\n1\t张伟\n")),
            qPrintable(r.out));
        // A pair marked 不是重复 (张伟 and Wei, by their digests) is left out; 张伟 (2) stays
        // with 张伟.
        {
            const auto settings = toolkit::OpenUserSettings(d, true);
            settings->setValue(
                QStringLiteral("duplicates/notDuplicates"),
                QStringList{QString::fromLatin1(
                    duplicates::RecordDigest(MakeContact({{0, "张伟"}, {11, "13800138000"}}))
                        .toHex() +
                    ',' +
                    duplicates::RecordDigest(MakeContact({{0, "Wei"}, {6, "+86 138 0013 8000"}}))
                        .toHex())});
        }
        r = run(kProgram, {"--data-dir", d, "duplicates"});
        QCOMPARE(r.out, QStringLiteral("same name: 张伟\n1\t张伟\n4\t张伟 (2)\n"
                                       "\n"
                                       "same name: 李娜\n"
                                       "2\t李娜\n5\t李娜\n"));
        QVERIFY(QFile::remove(toolkit::UserSettingsPath(d)));

        const QString file = root.path() + QStringLiteral("/phone.vcf");
        // Neither 李娜 has a number or an e-mail: one person.
        WriteBytes(file, "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:李娜\r\nORG:Lenovo\r\nEND:VCARD\r\n");
        r = run(kProgram, {"--data-dir", d, "import", file, "--duplicates", "merge"});
        QCOMPARE(r.err, QStringLiteral("tolvane: Imported 0 contact(s), 1 merged into contacts of "
                                       "the same name (1 record(s) changed: \u2068李娜\u2069).\n"
                                       "Duplicate names: merge\n"));
        QCOMPARE(r.exitCode, 0);
        const QByteArray merged = ReadBytes(d + QStringLiteral("/data.dat"));
        QVERIFY(Unsealed(merged).contains("Lenovo"));
        r = run(kProgram, {"--data-dir", d, "import", file, "--duplicates", "merge"});
        QCOMPARE(r.exitCode, 0);
        QVERIFY2(r.err.contains(QStringLiteral("(0 record(s) changed)")), qPrintable(r.err));
        QCOMPARE(ReadBytes(d + QStringLiteral("/data.dat")), merged);

        WriteSealedStore(d, ContactsText({MakeContact({{0, "张伟"}})}));
        r = run(kProgram, {"--data-dir", d, "duplicates"});
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.out, QString());
        QCOMPARE(r.err, QStringLiteral("tolvane: no probable duplicates found.\n"));
    }

    // Each command speaks the locale's language as a whole: under C or en_US every line it
    // prints is English (a reader's skip reason and the sync's refusal too), under zh_CN
    // Chinese. The store holds Anna twice and Bob; the file to import a card without its END
    // between two good ones. %1 stands for the folder the store and the files are in.
    void languageOfEachCommand_data() {
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QStringList>("command");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");
        struct Case {
            const char* name;
            QStringList command;
            int exitCode;
            QString out, err;     // English
            QString outZh, errZh; // Chinese
        };
        const QString birthdays = QStringLiteral("2026-05-01\t11\tAnna\n");
        const QString grouped = QStringLiteral("1\tAnna\n2\tAnna\n");
        const Case cases[] = {
            {"import",
             {"import", "%1/cards.vcf"},
             0,
             {},
             "tolvane: Imported 2 contact(s); skipped 1:\nline 5: card without END:VCARD\n",
             {},
             "tolvane: 导入了 2 个联系人；跳过了 1 个：\n第 5 行：名片没有 END:VCARD 结尾\n"},
            {"export",
             {"export", "%1/out.csv"},
             0,
             {},
             "tolvane: exported 3 contact(s) to %1/out.csv.\n",
             {},
             "tolvane: 已将 3 个联系人导出到 %1/out.csv。\n"},
            {"birthdays", {"birthdays", "--from", "2026-04-20"}, 0, birthdays, {}, birthdays, {}},
            {"duplicates",
             {"duplicates"},
             0,
             "same name: Anna\n" + grouped,
             {},
             "同名：Anna\n" + grouped,
             {}},
            {"sync without settings",
             {"sync"},
             1,
             {},
             "tolvane: no sync settings yet: fill them in under the window's sync settings, or "
             "give --url and --user.\n",
             {},
             "tolvane: 还没有同步设置：请在程序窗口的“同步设置”中填写，或给出 --url 和 --user。\n"},
            {"sync, no server there",
             {"sync", "--url", "http://127.0.0.1:1/", "--user", "u", "--password-stdin"},
             1,
             {},
             "tolvane: cannot connect to the sync server 127.0.0.1:1: Connection refused\n",
             {},
             "tolvane: 无法连接同步服务器 127.0.0.1:1：Connection refused\n"},
        };
        for (const Case& c : cases)
            for (const char* lang : {"C", "en_US.UTF-8", "zh_CN.UTF-8"}) {
                const bool chinese = QByteArray(lang).startsWith("zh");
                QTest::addRow("%s, LANG=%s", c.name, lang)
                    << QString::fromLatin1(lang) << c.command << c.exitCode
                    << (chinese ? c.outZh : c.out) << (chinese ? c.errZh : c.err);
            }
    }

    void languageOfEachCommand() {
        QFETCH(QString, lang);
        QFETCH(QStringList, command);
        QFETCH(int, exitCode);
        QFETCH(QString, out);
        QFETCH(QString, err);
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QString d = root.path() + QStringLiteral("/d");
        QVERIFY(QDir().mkpath(d));
        WriteSealedStore(d, ContactsText({MakeContact({{0, "Anna"}, {4, "1990-05-01"}}),
                                          MakeContact({{0, "Anna"}}), MakeContact({{0, "Bob"}})}));
        WriteBytes(root.path() + QStringLiteral("/cards.vcf"),
                   "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Carl\r\nEND:VCARD\r\n"
                   "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Dora\r\n"
                   "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Emil\r\nEND:VCARD\r\n");
        for (QString& word : command)
            word.replace(QStringLiteral("%1"), root.path());
        const Run r = run(kProgram, QStringList{"--data-dir", d} + command,
                          {QStringLiteral("LANG=") + lang}, {}, "x\n");
        QCOMPARE(r.err, QString(err).replace(QStringLiteral("%1"), root.path()));
        QCOMPARE(r.out, out);
        QCOMPARE(r.exitCode, exitCode);
        if (!lang.startsWith(QStringLiteral("zh"))) {
            static const QRegularExpression han(QStringLiteral("\\p{Han}"));
            QVERIFY(!r.err.contains(han));
            QVERIFY(!r.out.contains(han));
        }
    }

    // The lock of a running window (here held by this process) refuses both commands, which
    // change nothing.
    void refusedWhileLocked_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QString>("message");
        QTest::newRow("export") << "export"
                                << "C" << kLocked;
        QTest::newRow("import, Chinese")
            << "import"
            << "zh_CN.UTF-8"
            << "tolvane: 数据目录 %1 正被另一个 Tolvane 使用（程序窗口还开着？），请先关闭它。\n";
    }

    void refusedWhileLocked() {
        QFETCH(QString, command);
        QFETCH(QString, lang);
        QFETCH(QString, message);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        WriteSealedStore(dir.path(), RecordsText(Numbered(2)));
        const QString file = dir.path() + QStringLiteral("/book.vcf");
        if (command == QLatin1String("import"))
            WriteBytes(file, vcards(2));
        const QStringList before = filesIn(dir.path());
        const QByteArray sealed = ReadBytes(dir.path() + QStringLiteral("/data.dat"));
        DirLock lock;
        QVERIFY(lock.tryLock(QFile::encodeName(dir.path()).toStdString()));
        const Run r = run(kProgram, {"--data-dir", dir.path(), command, file},
                          {QStringLiteral("LANG=") + lang});
        QCOMPARE(r.exitCode, 1);
        QCOMPARE(r.err, message.arg(dir.path()));
        QCOMPARE(filesIn(dir.path()), before);
        QCOMPARE(ReadBytes(dir.path() + QStringLiteral("/data.dat")), sealed);
    }

    // A store with a password: the right one on standard input imports and saves, still
    // encrypted; a wrong one, or none, changes nothing.
    void password_data() {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("message");
        QTest::newRow("right") << QByteArray("秘密\n") << 0 << "tolvane: Imported 2 contact(s).\n";
        QTest::newRow("right, CR LF")
            << QByteArray("秘密\r\n") << 0 << "tolvane: Imported 2 contact(s).\n";
        QTest::newRow("wrong") << QByteArray("secret\n") << 1
                               << "tolvane: wrong password; nothing was changed.\n";
        QTest::newRow("none") << QByteArray() << 1
                              << "tolvane: the store has a password: type it at a terminal, or "
                                 "give it on standard input with --password-stdin.\n";
    }

    void password() {
        QFETCH(QByteArray, input);
        QFETCH(int, exitCode);
        QFETCH(QString, message);
        SetKdfParamsForTesting(kCheapKdf);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const std::string password = ToCodePage(QStringLiteral("秘密"));
        WriteEncryptedStore(dir.path(), RecordsText(Numbered(2)), password);
        const QString file = dir.path() + QStringLiteral("/in.vcf");
        WriteBytes(file, vcards(2));
        const QString sealedPath = dir.path() + QStringLiteral("/data.dat");
        const QByteArray sealed = ReadBytes(sealedPath);
        const Run r = run(kProgram, {"--data-dir", dir.path(), "import", file, "--password-stdin"},
                          {QStringLiteral("LANG=C.UTF-8")}, {}, input);
        QCOMPARE(r.err, message);
        QCOMPARE(r.exitCode, exitCode);
        QCOMPARE(filesIn(dir.path()), (QStringList{"data.dat", "in.vcf"}));
        if (exitCode != 0) {
            QCOMPARE(ReadBytes(sealedPath), sealed);
            return;
        }
        const std::optional<std::string> text =
            ReadEncryptedStore(QFile::encodeName(sealedPath).toStdString(), password);
        QVERIFY(text);
        QVERIFY(QByteArray::fromStdString(*text).startsWith(
            QByteArray::fromStdString(RecordsText(Numbered(2)))));
        QVERIFY(text->find(ToCodePage(QStringLiteral("#4\r\n新朋友2\r\n"))) != std::string::npos);
    }

    // A working file a crash left behind may hold unsaved changes: only the window offers
    // them back, so the commands refuse and leave it.
    void refusedOverALeftoverWorkingFile() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        WriteSealedStore(dir.path(), RecordsText(Numbered(1)));
        const QByteArray left = QByteArray::fromStdString(RecordsText(Numbered(2)));
        WriteBytes(dir.path() + QStringLiteral("/data.tvn"), left);
        const QString out = dir.path() + QStringLiteral("/out.vcf");
        const Run r = run(kProgram, {"--data-dir", dir.path(), "export", out});
        QCOMPARE(r.exitCode, 1);
        QCOMPARE(r.err, QStringLiteral("tolvane: the last run did not end normally and left "
                                       "unsaved changes in %1; open the program's window first "
                                       "to decide about them.\n")
                            .arg(dir.path()));
        QCOMPARE(ReadBytes(dir.path() + QStringLiteral("/data.tvn")), left);
        QVERIFY(!QFileInfo::exists(out));
    }

    void exportOfAnEmptyStore() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString out = dir.path() + QStringLiteral("/out.csv");
        const Run r = run(kProgram, {"--data-dir", dir.path(), "export", out});
        QCOMPARE(r.exitCode, 1);
        QCOMPARE(r.err, QStringLiteral("tolvane: the store holds no contact; there is nothing "
                                       "to export.\n"));
        QCOMPARE(filesIn(dir.path()), QStringList{});
    }

    // A disk that fills up (a file-size limit on the process, as a full disk refuses the
    // write) fails the command: the export's target keeps what it held and no temporary
    // copy is left; an import leaves data.dat as it was.
    void fullDisk_data() {
        QTest::addColumn<QString>("command");
        QTest::newRow("export") << "export";
        QTest::newRow("import") << "import";
    }

    void fullDisk() {
        QFETCH(QString, command);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const std::string text = RecordsText(Numbered(50));
        WriteSealedStore(dir.path(), text);
        const QString sealedPath = dir.path() + QStringLiteral("/data.dat");
        const QByteArray sealed = ReadBytes(sealedPath);
        const QString file = dir.path() + QStringLiteral("/book.vcf");
        // The working file fits; what is written beyond its size does not.
        const qint64 limit = qint64(text.size()) + 200;
        if (command == QLatin1String("export")) {
            const Run whole = run(kProgram, {"--data-dir", dir.path(), "export", file});
            QCOMPARE(whole.exitCode, 0);
            QVERIFY(QFileInfo(file).size() > limit);
            WriteBytes(file, "the file that was there");
        } else {
            WriteBytes(file, vcards(200));
        }
        const QStringList before = filesIn(dir.path());
        // The limit's signal is ignored, so the write fails as on a full disk.
        const Run r =
            run(QStringLiteral("/bin/sh"),
                {"-c",
                 "trap '' XFSZ; exec prlimit --fsize=" + QString::number(limit) + " \"$0\" \"$@\"",
                 kProgram, "--data-dir", dir.path(), command, file});
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.startsWith(QStringLiteral("tolvane: ")), qPrintable(r.err));
        QCOMPARE(filesIn(dir.path()), before);
        QCOMPARE(ReadBytes(sealedPath), sealed);
        if (command == QLatin1String("export")) {
            QVERIFY2(r.err.contains(file), qPrintable(r.err));
            QCOMPARE(ReadBytes(file), QByteArray("the file that was there"));
        }
    }
};

QTEST_GUILESS_MAIN(TstCommandLine)
#include "tst_commandline.moc"
