#pragma once
// The server password in the desktop's secret store (GNOME Keyring, KWallet's
// Secret Service, KeePassXC...) through libsecret. Without a running secret
// service every call fails softly and the password is asked at each sync; it
// is never written to disk by this program.

#include <QString>
#include <QUrl>

#include <optional>

namespace cardsync {

// The password kept for this server and user; nullopt when none is kept or
// no secret service answers.
std::optional<QString> LookUpPassword(const QUrl& server, const QString& user);
// Keeps it; false when no secret service took it.
bool StorePassword(const QUrl& server, const QString& user, const QString& password);
// Forgets it (quietly when there is none).
void ForgetPassword(const QUrl& server, const QString& user);

// Makes every call above fail as without a secret service (the tests' machines
// may run one of their own that the tests must not touch).
void DisableSecretServiceForTesting();

} // namespace cardsync
