#include "app/arguments.h"

#include "store/errors.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <pwd.h>
#include <unistd.h>

namespace {

// Options QGuiApplication, QApplication and the xcb platform read from the
// command line; they stay in argv for QApplication to take out.
struct QtOption {
    const char* name;
    bool takesValue;
};
constexpr QtOption kQtOptions[] = {
    {"platform", true},
    {"platformpluginpath", true},
    {"platformtheme", true},
    {"plugin", true},
    {"qwindowgeometry", true},
    {"qwindowicon", true},
    {"qwindowtitle", true},
    {"session", true},
    {"display", true},
    {"geometry", true},
    {"name", true},
    {"style", true},
    {"stylesheet", true},
    {"qmljsdebugger", true},
    {"reverse", false},
    {"widgetcount", false},
    {"nograb", false},
    {"dograb", false},
    {"sync", false},
};

const char* env(const char* name) {
    return std::getenv(name);
}

void print(std::FILE* stream, const QString& text) {
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

QString dirText(const std::string& dir) {
    return QFile::decodeName(QByteArray::fromStdString(dir));
}

// A file the window offers for import: a vCard file's path or file: address, as the desktop
// entry's %F or a file manager gives it.
std::optional<QString> vCardFile(const QString& argument) {
    QString path = argument;
    if (argument.startsWith(QLatin1String("file:"), Qt::CaseInsensitive)) {
        const QUrl url(argument);
        if (!url.isLocalFile())
            return std::nullopt;
        path = url.toLocalFile();
    } else if (argument.contains(QLatin1String("://"))) {
        return std::nullopt; // an address the window cannot read from
    }
    if (!path.endsWith(QLatin1String(".vcf"), Qt::CaseInsensitive) &&
        !path.endsWith(QLatin1String(".vcard"), Qt::CaseInsensitive))
        return std::nullopt;
    return path;
}

} // namespace

Arguments ParseArguments(const QStringList& arguments) {
    QCommandLineParser parser;
    // Qt's own options are spelled with one dash and a whole word ("-platform").
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    // Everything after a subcommand's name is the subcommand's own.
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption version(QStringList{QStringLiteral("v"), QStringLiteral("version")});
    const QCommandLineOption dataDir(QStringLiteral("data-dir"), QString(), QStringLiteral("DIR"));
    parser.addOptions({help, version, dataDir});
    for (const QtOption& o : kQtOptions) {
        QCommandLineOption option(QString::fromLatin1(o.name));
        if (o.takesValue)
            option.setValueName(QStringLiteral("value"));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }

    Arguments result;
    if (!parser.parse(arguments)) {
        result.action = Arguments::Action::Error;
        result.error = parser.errorText();
        return result;
    }
    const QStringList extra = parser.positionalArguments();
    for (const QString& word : extra) {
        const std::optional<QString> file = vCardFile(word);
        if (!file || IsCommand(extra.first())) {
            result.files.clear();
            break;
        }
        result.files << *file;
    }
    if (!extra.isEmpty() && result.files.isEmpty()) {
        result.command = ParseCommand(extra, &result.error);
        if (!result.command) {
            result.action = Arguments::Action::Error;
            return result;
        }
        result.action = Arguments::Action::Command;
    }
    if (parser.isSet(dataDir)) {
        const QString dir = parser.value(dataDir);
        if (dir.isEmpty()) {
            result.action = Arguments::Action::Error;
            result.error = QStringLiteral("--data-dir needs a directory.");
            return result;
        }
        result.dataDir = QFile::encodeName(dir).toStdString();
    }
    if (result.command && result.command->dataDir)
        result.dataDir = result.command->dataDir;
    if (parser.isSet(help) || (result.command && result.command->flags.contains("help")))
        result.action = Arguments::Action::Help;
    else if (parser.isSet(version))
        result.action = Arguments::Action::Version;
    return result;
}

bool ChineseLocale(const char* lcAll, const char* lcMessages, const char* lang) {
    for (const char* value : {lcAll, lcMessages, lang}) {
        if (value && *value) {
            const QByteArray locale(value);
            return locale == "zh" || locale.startsWith("zh_") || locale.startsWith("zh.") ||
                   locale.startsWith("zh@");
        }
    }
    return false;
}

QString HelpText(bool chinese, const DataDirChoice& choice) {
    QString text;
    if (chinese) {
        text =
            QStringLiteral("用法：tolvane [--data-dir 目录] [文件.vcf ...]\n") +
            CommandsUsage(true) +
            QStringLiteral("\n"
                           "Tolvane 通讯录。不带选项时打开程序窗口；给出 vCard 文件时，\n"
                           "程序启动（输入密码）后询问是否导入这些文件中的联系人。\n"
                           "\n"
                           "选项：\n"
                           "  --data-dir 目录   数据放在该目录中（不存在时以权限 0700 创建）\n"
                           "  -h, --help        显示本帮助后退出\n"
                           "  -v, --version     显示版本后退出\n"
                           "Qt 的通用选项（-platform、-style、-display 等）同样可用。\n"
                           "\n") +
            CommandsHelp(true) +
            QStringLiteral("\n"
                           "数据存放的位置：\n"
                           "  1. 给出 --data-dir 目录 时，在该目录中；\n"
                           "  2. 否则，程序从它能写入、又不是安装位置的文件夹运行时（便携副本、\n"
                           "     构建目录），在程序所在的文件夹中；\n"
                           "  3. 否则（程序安装在某个前缀下，或它的文件夹不能写入），在\n"
                           "     $XDG_DATA_HOME/tolvane 中，未设置 XDG_DATA_HOME 时在\n"
                           "     ~/.local/share/tolvane 中，以权限 0700 创建。\n"
                           "\n");
        switch (choice.reason) {
        case DataDirReason::Option:
            text += QStringLiteral("本次的数据目录：%1（规则 1，--data-dir）\n");
            break;
        case DataDirReason::Portable:
            text += QStringLiteral("本次的数据目录：%1（规则 2，程序所在的文件夹）\n");
            break;
        case DataDirReason::Installed:
            text += QStringLiteral("本次的数据目录：%1（规则 3，已安装的程序）\n");
            break;
        case DataDirReason::NoHome:
            return text +
                   QStringLiteral("本次的数据目录：无（XDG_DATA_HOME 和 HOME 都没有给出主目录，"
                                  "请用 --data-dir 指定）\n");
        }
    } else {
        text = QStringLiteral("Usage: tolvane [--data-dir DIR] [FILE.vcf ...]\n") +
               CommandsUsage(false) +
               QStringLiteral(
                   "\n"
                   "Tolvane, a contact book. Without options it opens its window; given vCard\n"
                   "files, it offers them for import once it has started (after the password).\n"
                   "\n"
                   "Options:\n"
                   "  --data-dir DIR   keep the data in DIR (made with mode 0700 when missing)\n"
                   "  -h, --help       show this help and exit\n"
                   "  -v, --version    show the version and exit\n"
                   "Qt's usual options (-platform, -style, -display, ...) are accepted too.\n"
                   "\n") +
               CommandsHelp(false) +
               QStringLiteral(
                   "\n"
                   "Where the data lives:\n"
                   "  1. in DIR, when --data-dir DIR is given;\n"
                   "  2. otherwise in the program's own folder, when the program runs from a\n"
                   "     folder it can write that is not an installed one (a portable copy,\n"
                   "     the build tree);\n"
                   "  3. otherwise (the program installed under a prefix, or its folder not\n"
                   "     writable) in $XDG_DATA_HOME/tolvane, or ~/.local/share/tolvane when\n"
                   "     XDG_DATA_HOME is not set, made with mode 0700.\n"
                   "\n");
        switch (choice.reason) {
        case DataDirReason::Option:
            text += QStringLiteral("Data directory now: %1 (rule 1, --data-dir)\n");
            break;
        case DataDirReason::Portable:
            text += QStringLiteral("Data directory now: %1 (rule 2, the program's folder)\n");
            break;
        case DataDirReason::Installed:
            text += QStringLiteral("Data directory now: %1 (rule 3, installed program)\n");
            break;
        case DataDirReason::NoHome:
            return text + QStringLiteral("Data directory now: none (neither XDG_DATA_HOME nor "
                                         "HOME names a home folder; use --data-dir)\n");
        }
    }
    return text.arg(dirText(choice.dir));
}

QString VersionText(bool chinese) {
    return (chinese ? QStringLiteral("Tolvane 版本 %1\n") : QStringLiteral("Tolvane %1\n"))
        .arg(QStringLiteral(TOLVANE_VERSION));
}

DataDirInputs LookUpDataDirInputs(const std::optional<std::string>& dataDirOption) {
    namespace fs = std::filesystem;
    DataDirInputs in;
    std::error_code error;
    // What Qt's applicationDirPath reads on Linux, known before Qt starts.
    const fs::path exe = fs::read_symlink("/proc/self/exe", error);
    if (!error) {
        in.executable = exe.string();
        in.executableDirWritable = DirWritable(exe.parent_path().string());
        in.installTreeAround = InstallTreeAround(exe.parent_path().string(), TOLVANE_INSTALL_BINDIR,
                                                 TOLVANE_INSTALLED_DESKTOP_ENTRY);
    }
    in.installPrefix = TOLVANE_INSTALL_PREFIX;
    in.binDir = TOLVANE_INSTALL_BINDIR;
    if (const char* xdg = env("XDG_DATA_HOME"))
        in.xdgDataHome = xdg;
    if (const char* home = env("HOME"); home && *home)
        in.home = home;
    else if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir)
        in.home = pw->pw_dir;
    in.dataDirOption = dataDirOption;
    const fs::path cwd = fs::current_path(error);
    if (!error)
        in.currentDir = cwd.string();
    return in;
}

QString ArgumentErrorText(const QString& error, bool chinese) {
    if (!chinese)
        return error;
    // The messages are written in English where they are made, Qt's parser's
    // among them; this is their Chinese, matched as gettext matches a msgid.
    struct Entry {
        const char* english; // a regular expression over the whole message
        const char* chinese; // %1 is the expression's first capture
    };
    static const Entry kCatalog[] = {
        {"Unknown options?:? '?(.*?)'?\\.", "未知的选项：%1。"},
        {"Missing value after '(.*)'\\.", "选项 %1 后面缺少值。"},
        {"Unexpected value after '(.*)'\\.", "选项 %1 不接受值。"},
        {"Unexpected argument '(.*)'\\.", "多余的参数：%1。"},
        {"--data-dir needs a directory\\.", "--data-dir 后面须给出一个目录。"},
        {"(\\S+) needs a FILE\\.", "%1 须给出一个文件。"},
        {"the file name must end in \\.vcf or \\.csv\\.", "文件名须以 .vcf 或 .csv 结尾。"},
        {"--vcard4 is for a \\.vcf file\\.", "--vcard4 只用于 .vcf 文件。"},
        {"--duplicates takes skip, rename, add or merge\\.",
         "--duplicates 的值须为 skip、rename、add 或 merge。"},
        {"--url and --user go together\\.", "--url 和 --user 须一起给出。"},
        {"--url needs an address such as (.*)\\.", "--url 须给出一个地址，如 %1。"},
        {"--days takes a number of days from 0 to (\\d+)\\.", "--days 须为 0 到 %1 之间的天数。"},
        {"--from takes a date as YYYY-MM-DD\\.", "--from 须为 YYYY-MM-DD 形式的日期。"},
        {"--from and --days reach past (\\S+), the last day the program can write\\.",
         "--from 与 --days 超出了 %1，程序能写出的最后一天。"},
        {"--days is not for --ics\\.", "--days 不能与 --ics 一起使用。"},
        {"--from with --ics is at most (\\S+): 30 years of lunar birthdays must end by \\S+\\.",
         "与 --ics 一起时 --from 最晚为 %1：农历生日要写 30 年，须在 9999-12-31 之前结束。"},
    };
    for (const Entry& e : kCatalog) {
        const QRegularExpression re(QRegularExpression::anchoredPattern(QString::fromUtf8(e.english)));
        const QRegularExpressionMatch m = re.match(error);
        if (!m.hasMatch())
            continue;
        QString text = QString::fromUtf8(e.chinese);
        return m.lastCapturedIndex() >= 1 ? text.arg(m.captured(1)) : text;
    }
    return error; // a message the catalog does not know yet stays as it was made
}

StartPlan PlanStart(int argc, char* argv[]) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const Arguments args = ParseArguments(arguments);
    const bool chinese = ChineseLocale(env("LC_ALL"), env("LC_MESSAGES"), env("LANG"));
    if (args.action == Arguments::Action::Error) {
        print(stderr, (chinese ? QStringLiteral("tolvane：%1\n用法请见 tolvane --help。\n")
                               : QStringLiteral("tolvane: %1\nTry 'tolvane --help'.\n"))
                          .arg(ArgumentErrorText(args.error, chinese)));
        return {2, {}, {}, {}};
    }
    if (args.action == Arguments::Action::Version) {
        print(stdout, VersionText(chinese));
        return {0, {}, {}, {}};
    }
    const DataDirChoice choice = ChooseDataDir(LookUpDataDirInputs(args.dataDir));
    if (args.action == Arguments::Action::Help) {
        print(stdout, HelpText(chinese, choice));
        return {0, {}, {}, {}};
    }
    if (choice.reason == DataDirReason::NoHome) {
        print(stderr, chinese ? QStringLiteral("tolvane：XDG_DATA_HOME 和 HOME 都没有指出存放数据的"
                                               "主目录，请用 --data-dir 目录 指定一个。\n")
                              : QStringLiteral("tolvane: neither XDG_DATA_HOME nor HOME names a "
                                               "home folder for the data; give one with "
                                               "--data-dir DIR.\n"));
        return {1, {}, {}, {}};
    }
    if (choice.reason != DataDirReason::Portable) {
        try {
            MakeDataDir(choice.dir);
        } catch (const EInOutError& e) {
            print(stderr, (chinese ? QStringLiteral("tolvane：无法建立数据目录 %1：%2\n")
                                   : QStringLiteral("tolvane: cannot make the data directory %1: %2\n"))
                              .arg(dirText(e.path().empty() ? choice.dir : e.path()),
                                   QString::fromLocal8Bit(e.what())));
            return {1, {}, {}, {}};
        }
    }
    QStringList files;
    for (const QString& file : args.files)
        files << QFileInfo(file).absoluteFilePath();
    return {std::nullopt, choice.dir, args.command, files};
}

int RunPlannedCommand(const StartPlan& plan) {
    return RunCommand(*plan.command, plan.dataDir,
                      ChineseLocale(env("LC_ALL"), env("LC_MESSAGES"), env("LANG")));
}
