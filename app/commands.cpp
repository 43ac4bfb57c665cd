#include "app/commands.h"
#include "app/birthdayscommand.h"
#include "app/synccommand.h"

#include "duplicates/finder.h"
#include "exchange/transfer.h"
#include "store/codepage.h"
#include "store/encrypted.h"
#include "store/errors.h"
#include "store/record.h"
#include "store/session.h"
#include "sync/state.h"
#include "toolkit/termination.h"
#include "toolkit/usersettings.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <termios.h>
#include <unistd.h>

namespace {

// ---------------------------------------------------------------- output

void say(const QString& text) {
    const QByteArray bytes = (QStringLiteral("tolvane: ") + text + QLatin1Char('\n')).toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

// One message in the language of the locale.
void say(bool chinese, const QString& zh, const QString& en) {
    say(chinese ? zh : en);
}

QString nameOf(const std::string& path) {
    return QFile::decodeName(QByteArray::fromStdString(path));
}

std::string pathOf(const QString& s) {
    return QFile::encodeName(s).toStdString();
}

// ---------------------------------------------------------------- the password

// One line of bytes from fd, without its line end; nullopt at the end of input before any.
std::optional<std::string> readLine(int fd) {
    std::string line;
    char c = 0;
    for (;;) {
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (line.empty())
                return std::nullopt;
            break;
        }
        if (c == '\n')
            break;
        line.push_back(c);
    }
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

// The password's bytes as the window computes them: the code page of the text typed.
std::string codePageOf(std::string& typed) {
    QString text = QString::fromLocal8Bit(typed);
    WipeString(typed);
    std::string bytes = ToCodePage(text);
    text.fill(QLatin1Char('\0'));
    return bytes;
}

std::optional<std::string> passwordFromStdin() {
    std::optional<std::string> line = readLine(STDIN_FILENO);
    if (!line || line->empty())
        return std::nullopt;
    return codePageOf(*line);
}

// A line typed at the terminal with echo off, after prompt; nullopt when there
// is no terminal.
std::optional<std::string> lineFromTerminal(const QString& prompt) {
    const int tty = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (tty < 0)
        return std::nullopt;
    const QByteArray text = prompt.toLocal8Bit();
    [[maybe_unused]] ssize_t w = ::write(tty, text.constData(), size_t(text.size()));
    termios saved{};
    const bool isTerminal = ::tcgetattr(tty, &saved) == 0;
    if (isTerminal) {
        termios quiet = saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        quiet.c_lflag |= ECHONL;
        ::tcsetattr(tty, TCSAFLUSH, &quiet);
    }
    std::optional<std::string> line = readLine(tty);
    if (isTerminal)
        ::tcsetattr(tty, TCSAFLUSH, &saved);
    ::close(tty);
    if (!line || line->empty())
        return std::nullopt;
    return line;
}

std::optional<std::string> passwordFromTerminal(bool chinese) {
    std::optional<std::string> line =
        lineFromTerminal(chinese ? QStringLiteral("密码：") : QStringLiteral("Password: "));
    if (!line)
        return std::nullopt;
    return codePageOf(*line);
}

// ---------------------------------------------------------------- the store

// Opens the store in dir and says why when it cannot; false: exit code 1.
} // namespace

bool OpenStoreForCommand(StoreSession& session, const CommandLine& c, bool chinese) {
    const bool fromStdin = c.flags.contains(QStringLiteral("password-stdin"));
    const QString dir = nameOf(session.dir());
    switch (session.Open(
        [&] { return fromStdin ? passwordFromStdin() : passwordFromTerminal(chinese); })) {
    case StoreSession::Opening::Opened:
        return true;
    case StoreSession::Opening::Locked:
        say(chinese,
            QStringLiteral("数据目录 %1 正被另一个 Tolvane 使用（程序窗口还开着？），请先关闭它。")
                .arg(dir),
            QStringLiteral("the data directory %1 is in use by another copy of Tolvane (is its "
                           "window open?); close it first.")
                .arg(dir));
        return false;
    case StoreSession::Opening::Leftover:
        say(chinese,
            QStringLiteral(
                "上次程序没有正常结束，数据目录 %1 中还有未保存的更改。请先打开程序窗口，"
                "决定是否恢复这些更改。")
                .arg(dir),
            QStringLiteral("the last run did not end normally and left unsaved changes in %1; "
                           "open the program's window first to decide about them.")
                .arg(dir));
        return false;
    case StoreSession::Opening::NoPassword:
        say(chinese,
            QStringLiteral("通讯录设有密码：请在终端输入，或用 --password-stdin 从标准输入给出。"),
            QStringLiteral("the store has a password: type it at a terminal, or give it on "
                           "standard input with --password-stdin."));
        return false;
    case StoreSession::Opening::WrongPassword:
        say(chinese, QStringLiteral("密码错误，没有做任何改动。"),
            QStringLiteral("wrong password; nothing was changed."));
        return false;
    case StoreSession::Opening::Damaged:
        say(chinese,
            QStringLiteral(
                "通讯录文件 %1/data.dat 已损坏或被改动，无法打开。该文件保持原样，未作任何改动。")
                .arg(dir),
            QStringLiteral("the store %1/data.dat is damaged or was altered and cannot be opened; "
                           "it was left as it is.")
                .arg(dir));
        return false;
    }
    return false;
}

std::optional<QString> ReadPassword(bool fromStdin, const QString& prompt) {
    std::optional<std::string> line = fromStdin ? readLine(STDIN_FILENO) : lineFromTerminal(prompt);
    if (!line || line->empty())
        return std::nullopt;
    QString text = QString::fromLocal8Bit(*line);
    WipeString(*line);
    return text;
}

void SayForCommand(bool chinese, const QString& zh, const QString& en) {
    say(chinese, zh, en);
}

namespace {

// Stops the work when the user presses Ctrl+C (or the session ends): the
// import or export is then cancelled and leaves nothing behind.
bool notInterrupted(int64_t, int64_t) {
    return !toolkit::TerminationRequested();
}

void interrupted(bool chinese) {
    say(chinese, QStringLiteral("已中断，没有做任何改动。"),
        QStringLiteral("interrupted; nothing was changed."));
}

// ---------------------------------------------------------------- export

int runExport(const CommandLine& c, const std::string& dir, bool chinese) {
    const QString file = c.positional.first();
    const exchange::Format format =
        *exchange::FormatForFile(file, c.flags.contains(QStringLiteral("vcard4")));
    StoreSession session(dir);
    if (!OpenStoreForCommand(session, c, chinese))
        return 1;
    if (session.Empty()) {
        say(chinese, QStringLiteral("通讯录中没有联系人，没有可导出的。"),
            QStringLiteral("the store holds no contact; there is nothing to export."));
        return 1;
    }
    const exchange::ExportResult r =
        exchange::ExportContacts(session.workingFile(), pathOf(file), format, notInterrupted,
                                 cardsync::ExportCardUids(dir, session.key()));
    if (r.cancelled) {
        interrupted(chinese);
        return 1;
    }
    say(chinese, QStringLiteral("已将 %1 个联系人导出到 %2。").arg(r.exported).arg(file),
        QStringLiteral("exported %1 contact(s) to %2.").arg(r.exported).arg(file));
    return 0;
}

// ---------------------------------------------------------------- import

int runImport(const CommandLine& c, const std::string& dir, bool chinese) {
    const QString file = c.positional.first();
    const QString how = c.values.value(QStringLiteral("duplicates"), QStringLiteral("skip"));
    const exchange::Duplicates policy =
        how == QLatin1String("rename")  ? exchange::Duplicates::Rename
        : how == QLatin1String("add")   ? exchange::Duplicates::Add
        : how == QLatin1String("merge") ? exchange::Duplicates::Merge
                                        : exchange::Duplicates::Skip;
    StoreSession session(dir);
    if (!OpenStoreForCommand(session, c, chinese))
        return 1;
    exchange::ImportSummary s;
    try {
        s = exchange::ImportContacts(pathOf(file), session.workingFile(),
                                     dir + "/" + exchange::kPhotoFolder, policy, notInterrupted);
    } catch (const exchange::ENotContacts& e) {
        say(chinese, e.message(true), e.message(false));
        return 1;
    }
    if (s.cancelled) {
        interrupted(chinese);
        return 1;
    }
    // Saved as Save does; nothing to save when nothing came in.
    if (s.imported > 0 || s.changed > 0)
        session.Save();
    say(exchange::SummaryText(s, chinese, 1000));
    return 0;
}

// ---------------------------------------------------------------- duplicates

// The groups on standard output: the reasons, then number TAB name a record;
// a blank line between groups. Groups marked as no duplicates are left out.
int runDuplicates(const CommandLine& c, const std::string& dir, bool chinese) {
    StoreSession session(dir);
    if (!OpenStoreForCommand(session, c, chinese))
        return 1;
    duplicates::NotDuplicates apart;
    // Read only when there: a listing makes no settings file.
    if (QFile::exists(toolkit::UserSettingsPath(nameOf(dir))))
        apart.Load(*toolkit::OpenUserSettings(nameOf(dir)));
    std::optional<std::vector<duplicates::Group>> groups;
    if (!session.Empty())
        groups = duplicates::FindDuplicates(session.workingFile(), apart, notInterrupted);
    else
        groups.emplace();
    if (!groups) {
        interrupted(chinese);
        return 1;
    }
    // The names of the grouped records, in one pass.
    std::map<int32_t, QString> names;
    for (const duplicates::Group& g : *groups)
        for (const int32_t n : g.numbers)
            names[n];
    if (!names.empty())
        ForEachRecord(session.workingFile(), [&](int32_t i, TFriendRecord& r) {
            if (const auto it = names.find(i + 1); it != names.end())
                it->second = FromCodePage(r.Name);
        });
    QString out;
    for (const duplicates::Group& g : *groups) {
        if (!out.isEmpty())
            out += QLatin1Char('\n');
        out += duplicates::ReasonsText(g.reasons, chinese) + QLatin1Char('\n');
        for (const int32_t n : g.numbers)
            out += QStringLiteral("%1\t%2\n").arg(n).arg(names[n]);
    }
    const QByteArray bytes = out.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
    if (groups->empty())
        say(chinese, QStringLiteral("没有找到可能重复的联系人。"),
            QStringLiteral("no probable duplicates found."));
    return 0;
}

// ---------------------------------------------------------------- the table

struct Subcommand {
    const char* name;
    const char* usage; // after "tolvane [--data-dir DIR] "
    const char* en;    // what it does, for --help
    const char* zh;
    QList<QCommandLineOption> (*options)();
    // Checks what the parser cannot; an error text when the words are wrong.
    QString (*check)(const CommandLine&);
    int (*run)(const CommandLine&, const std::string&, bool);
    int files = 1; // how many FILE arguments it takes
};

QCommandLineOption passwordStdin() {
    return QCommandLineOption(QStringLiteral("password-stdin"));
}

QString checkExport(const CommandLine& c) {
    const std::optional<exchange::Format> f = exchange::FormatForFile(c.positional.first(), false);
    if (!f)
        return QStringLiteral("the file name must end in .vcf or .csv.");
    if (*f == exchange::Format::Csv && c.flags.contains(QStringLiteral("vcard4")))
        return QStringLiteral("--vcard4 is for a .vcf file.");
    return {};
}

QString checkImport(const CommandLine& c) {
    if (const auto how = c.values.find(QStringLiteral("duplicates")); how != c.values.end()) {
        if (!QStringList{"skip", "rename", "add", "merge"}.contains(*how))
            return QStringLiteral("--duplicates takes skip, rename, add or merge.");
    }
    return {};
}

// One line per subcommand; a new subcommand is one more row.
const Subcommand kCommands[] = {
    {"export", "export FILE [--vcard4] [--password-stdin]",
     "writes every contact to FILE: vCard 3.0 for .vcf (4.0 with --vcard4),\n"
     "CSV for .csv",
     "把所有联系人写入文件：.vcf 为 vCard 3.0（加 --vcard4 为 4.0），.csv 为 CSV",
     [] {
         return QList<QCommandLineOption>{QCommandLineOption(QStringLiteral("vcard4")),
                                          passwordStdin()};
     },
     checkExport, runExport},
    {"import", "import FILE [--duplicates skip|rename|add|merge] [--password-stdin]",
     "adds the contacts of a vCard or CSV file and saves; --duplicates says\n"
     "what becomes of a name the store has (skip, the default; rename: \"name (2)\";\n"
     "add anyway; merge into that contact, differing values into its note)",
     "导入 vCard 或 CSV 文件中的联系人并保存；--duplicates 指定同名的联系人\n"
     "如何处理（skip 跳过，默认；rename 加编号，如“张三 (2)”；add 照样导入；\n"
     "merge 合并到同名的联系人，不同的值写进备注）",
     [] {
         return QList<QCommandLineOption>{
             QCommandLineOption(QStringLiteral("duplicates"), QString(), QStringLiteral("how")),
             passwordStdin()};
     },
     checkImport, runImport},
    {"sync", "sync [--url URL --user NAME] [--book BOOK] [--password-stdin] [--allow-mass-delete]",
     "syncs the contacts with the CardDAV address book of the saved settings\n"
     "(or the one URL leads to, for NAME; with several there, the one --book\n"
     "names by its display name or path), saves, and prints what changed on each side; the\n"
     "server's password comes from the desktop's secret store, the terminal or\n"
     "the next line of standard input (--password-stdin; after the store's own\n"
     "password when the store has one); contacts deleted on the server are only\n"
     "deleted here when they are at most half of those synced (or fewer than 20),\n"
     "also counted with those the syncs of the last 7 days deleted, else with\n"
     "--allow-mass-delete; what a sync deletes here is kept 30 days in 最近删除",
     "与保存的同步设置（或 URL 和 NAME）所指的 CardDAV 通讯录同步并保存，列出两边的变化；\n"
     "URL 上有多个通讯录时用 --book 以名称或路径选定一个；\n"
     "服务器密码取自桌面的密码库、终端，或标准输入的下一行（--password-stdin；\n"
     "通讯录设有密码时在通讯录密码之后）；服务器上删除的联系人超过已同步的一半\n"
     "（且至少 20 个，近 7 天各次同步删除的一并计算）时，只有加上 --allow-mass-delete\n"
     "才在本机删除；同步在本机删除的联系人在“最近删除”中保留 30 天",
     SyncOptions, CheckSyncCommand, RunSyncCommand, 0},
    {"birthdays", "birthdays [--days N] [--from YYYY-MM-DD] [--ics FILE] [--password-stdin]",
     "prints the birthdays from that day (today) to N days later (30), in date\n"
     "order, one a line: the date, a tab, the days left, a tab, the name, and for\n"
     "a lunar birthday a tab and the birthday as written; with --ics, writes\n"
     "every birthday to FILE as an iCalendar file instead; the store is only read",
     "列出从该日（默认今天）起 N 天内（默认 30 天）的生日，按日期排列，每行一个：\n"
     "日期、制表符、还有几天、制表符、姓名，农历生日再加制表符和所填的生日；\n"
     "给出 --ics 时改为把所有生日写成 iCalendar 文件 FILE；不改动通讯录",
     BirthdaysOptions, CheckBirthdaysCommand, RunBirthdaysCommand, 0},
    {"duplicates", "duplicates [--password-stdin]",
     "lists the groups of probable duplicate contacts: a line with the reasons,\n"
     "then one line a contact (its number, a tab, its name), a blank line\n"
     "between groups",
     "列出可能重复的联系人：每组先是一行原因，然后每个联系人一行（编号、制表符、姓名），\n"
     "组与组之间空一行",
     [] { return QList<QCommandLineOption>{passwordStdin()}; },
     [](const CommandLine&) { return QString(); }, runDuplicates, 0},
};

const Subcommand* find(const QString& name) {
    for (const Subcommand& c : kCommands)
        if (name == QLatin1String(c.name))
            return &c;
    return nullptr;
}

} // namespace

bool IsCommand(const QString& word) {
    return find(word) != nullptr;
}

std::optional<CommandLine> ParseCommand(const QStringList& words, QString* error) {
    const Subcommand* sub = find(words.value(0));
    if (!sub) {
        *error = QStringLiteral("Unexpected argument '%1'.").arg(words.value(0));
        return std::nullopt;
    }
    QCommandLineParser parser;
    const QCommandLineOption dataDir(QStringLiteral("data-dir"), QString(), QStringLiteral("DIR"));
    parser.addOption(dataDir);
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    parser.addOption(help);
    const QList<QCommandLineOption> options = sub->options();
    parser.addOptions(options);
    if (!parser.parse(words)) { // words[0], the name, stands where the program would
        *error = parser.errorText();
        return std::nullopt;
    }
    CommandLine c;
    c.name = words.first();
    if (parser.isSet(help)) {
        c.flags.insert(QStringLiteral("help"));
        return c;
    }
    c.positional = parser.positionalArguments();
    if (c.positional.size() != sub->files) {
        *error = c.positional.size() < sub->files
                     ? QStringLiteral("%1 needs a FILE.").arg(c.name)
                     : QStringLiteral("Unexpected argument '%1'.").arg(c.positional.at(sub->files));
        return std::nullopt;
    }
    if (parser.isSet(dataDir)) {
        const QString dir = parser.value(dataDir);
        if (dir.isEmpty()) {
            *error = QStringLiteral("--data-dir needs a directory.");
            return std::nullopt;
        }
        c.dataDir = pathOf(dir);
    }
    for (const QCommandLineOption& o : options) {
        if (!parser.isSet(o))
            continue;
        if (o.valueName().isEmpty())
            c.flags.insert(o.names().first());
        else
            c.values.insert(o.names().first(), parser.value(o));
    }
    if (const QString wrong = sub->check(c); !wrong.isEmpty()) {
        *error = wrong;
        return std::nullopt;
    }
    return c;
}

QString CommandsUsage(bool chinese) {
    QString text;
    for (const Subcommand& c : kCommands)
        text += (chinese ? QStringLiteral("      tolvane [--data-dir 目录] %1\n")
                         : QStringLiteral("       tolvane [--data-dir DIR] %1\n"))
                    .arg(QString::fromLatin1(c.usage));
    return text;
}

QString CommandsHelp(bool chinese) {
    QString text = chinese ? QStringLiteral("命令（不打开窗口）：\n")
                           : QStringLiteral("Commands (no window):\n");
    for (const Subcommand& c : kCommands) {
        QString what = chinese ? QString::fromUtf8(c.zh) : QString::fromUtf8(c.en);
        what.replace(QLatin1Char('\n'), QStringLiteral("\n    "));
        text += QStringLiteral("  %1\n    %2\n").arg(QString::fromLatin1(c.name), what);
    }
    text +=
        chinese
            ? QStringLiteral("命令会锁定数据目录（程序窗口开着时不能运行）；通讯录设有密码时，\n"
                             "在终端输入密码，或用 --password-stdin 从标准输入读入。\n"
                             "退出码：0 完成，1 被拒绝或失败（原因写在标准错误中），2 参数有误。\n")
            : QStringLiteral("A command takes the data directory's lock (it cannot run while the\n"
                             "window is open); for a store with a password it asks for it at the\n"
                             "terminal, or reads it from standard input with --password-stdin.\n"
                             "Exit status: 0 done, 1 refused or failed (why on standard error),\n"
                             "2 bad arguments.\n");
    return text;
}

int RunCommand(const CommandLine& command, const std::string& dir, bool chinese) {
    const Subcommand* sub = find(command.name);
    // A settings file set aside is said on standard error; the command goes on without it.
    toolkit::SetUserSettingsNotice([](const QString& text) { say(text); });
    try {
        return sub->run(command, dir, chinese);
    } catch (const EInOutError& e) {
        const QString file = nameOf(e.path().empty() ? dir : e.path());
        say(chinese,
            QStringLiteral("文件 %1 读写失败：%2").arg(file, QString::fromLocal8Bit(e.what())),
            QStringLiteral("%1: %2").arg(file, QString::fromLocal8Bit(e.what())));
    } catch (const std::exception& e) {
        say(QString::fromLocal8Bit(e.what()));
    }
    return 1;
}
