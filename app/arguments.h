#pragma once
// The command line: --help, --version and --data-dir. It is read before Qt
// starts, so that the first two need no display and the data directory is
// known before the store is prepared.

#include "app/commands.h"
#include "store/datadir.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <string>

struct Arguments {
    enum class Action { Run, Help, Version, Error, Command };
    Action action = Action::Run;
    std::optional<std::string> dataDir; // --data-dir, in the file system's encoding
    QString error;                      // what is wrong, for Action::Error
    std::optional<CommandLine> command; // for Action::Command
    QStringList files;                  // vCard files to offer for import, for Action::Run
};

// Reads the program's arguments; arguments[0] is the program. Qt's own
// options (-platform, -style, -display, ...) are accepted and left to
// QApplication. --help wins over --version. Arguments that all name vCard files
// (.vcf, .vcard, or file: addresses of them), as a desktop's "open with" passes
// them, open the window and are offered for import.
Arguments ParseArguments(const QStringList& arguments);

// Whether the texts of --help and --version are Chinese: the locale that
// messages follow (LC_ALL, else LC_MESSAGES, else LANG; the first one set and
// not empty) is a Chinese one ("zh", "zh_CN.UTF-8", "zh_TW", ...).
bool ChineseLocale(const char* lcAll, const char* lcMessages, const char* lang);

// An argument error as the locale's language says it: the errors are made in
// English (Qt's parser's too) and said in Chinese under a Chinese locale.
QString ArgumentErrorText(const QString& error, bool chinese);

// The help: usage, options, the data-directory rule and the directory it chose.
QString HelpText(bool chinese, const DataDirChoice& choice);
QString VersionText(bool chinese);

// What the data-directory rule needs, looked up in this process: its
// executable, the built install prefix, the environment.
DataDirInputs LookUpDataDirInputs(const std::optional<std::string>& dataDirOption);

// The start before Qt: reads the arguments, prints the help, the version or
// what is wrong, chooses the data directory and makes it (mode 0700) when it
// is the user's data folder or --data-dir's. exitCode is set when the program
// ends here: 0 after --help or --version, 1 when no data directory can be
// had, 2 for bad arguments.
struct StartPlan {
    std::optional<int> exitCode;
    std::string dataDir;
    std::optional<CommandLine> command; // a subcommand to run instead of the window
    QStringList files;                  // vCard files to offer for import, made absolute
};

// Runs plan.command without a window; returns the exit code.
int RunPlannedCommand(const StartPlan& plan);
StartPlan PlanStart(int argc, char* argv[]);
