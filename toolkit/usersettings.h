#pragma once
// The user's own choices beyond the store (window sizes and places, the
// birthday reminder, groups marked as not duplicates): one INI file in the
// data directory, under the rules of the data directory's own files. Nothing
// about contacts here; each caller picks its own group of keys.

#include <QSettings>
#include <QString>

#include <functional>
#include <memory>

namespace toolkit {

// The largest settings file read: far above what the program writes (a
// hundred thousand groups marked as not duplicates take about 7 MB).
inline constexpr qint64 kMostUserSettingsBytes = qint64(16) << 20;

// The settings file of a data directory, read and written under these rules:
// - it is never opened through a symbolic link, nor when it is no plain file,
//   is unreadable, larger than kMostUserSettingsBytes or not in the settings
//   format (UTF-8 lines of [group], key=value, comments): such a file is set
//   aside (renamed "settings.ini.<why>-<date>-<time>", see SetAsideName),
//   untouched, with a message to the notice (below), and the settings start
//   from their defaults;
// - the settings are read from a private copy beside it (mode 0600); what a
//   caller changes reaches settings.ini when the object goes: the copy is
//   flushed to the disk and renamed over it, and the folder flushed, so the
//   file is always the old one or the whole new one, mode 0600;
// - an unchanged file is not written again.
// forWriting is kept for the callers' sake: reading makes no file either way.
std::unique_ptr<QSettings> OpenUserSettings(const QString& dataDir, bool forWriting = false);

// Its path, for tests and the README.
QString UserSettingsPath(const QString& dataDir);

// Where the message about a settings file set aside goes (the main window
// shows it in a box, the command line on standard error); none: qWarning.
using UserSettingsNotice = std::function<void(const QString& message)>;
void SetUserSettingsNotice(UserSettingsNotice notice);

} // namespace toolkit
