#pragma once
// The subcommands: work on the store without showing a window
// ("tolvane [--data-dir DIR] export FILE"). Each takes the directory lock and
// opens the store as the window does; messages go to standard error.
// Exit codes: 0 done, 1 refused or failed, 2 bad arguments.

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>
#include <string>

// A subcommand's words as read: its name, its positional arguments, the
// values of its options and the flags given.
struct CommandLine {
    QString name;
    QStringList positional;
    QHash<QString, QString> values;
    QSet<QString> flags;
    std::optional<std::string> dataDir; // --data-dir given after the subcommand
};

// Whether word names a subcommand.
bool IsCommand(const QString& word);

// Reads a subcommand's words (its name first). nullopt, with error set, when
// they are wrong: exit code 2. With -h or --help only the flag "help" is set.
std::optional<CommandLine> ParseCommand(const QStringList& words, QString* error);

// The subcommands' usage lines for --help, one per subcommand, and what they do.
QString CommandsUsage(bool chinese);
QString CommandsHelp(bool chinese);

// Runs a parsed subcommand on the store in dir; returns the exit code.
int RunCommand(const CommandLine& command, const std::string& dir, bool chinese);

class StoreSession;

// For the subcommands in files of their own.
// Opens the store in dir and says why when it cannot; false: exit code 1.
bool OpenStoreForCommand(StoreSession& session, const CommandLine& c, bool chinese);
// A password: one line of standard input, or typed at the terminal without
// echo after prompt; nullopt when none is to be had.
std::optional<QString> ReadPassword(bool fromStdin, const QString& prompt);
// A message on standard error in the locale's language.
void SayForCommand(bool chinese, const QString& zh, const QString& en);
