#pragma once
// A desktop notification: the freedesktop notification service on the
// session bus (org.freedesktop.Notifications), through Qt D-Bus. Nothing is
// shown, and nothing waits, when no bus or no such service is there.

#include <QString>

namespace toolkit {

// The longest summary and body sent, in UTF-16 units; longer ones are cut with "…".
inline constexpr qsizetype kMostNotificationSummary = 200;
inline constexpr qsizetype kMostNotificationBody = 1000;

// Sends one notification from the application (its name and icon) and
// returns at once; the service's answers arrive later and are not needed.
// Markup in the texts is shown as text.
void SendDesktopNotification(const QString& summary, const QString& body);

} // namespace toolkit
