#include "toolkit/notification.h"

#include "toolkit/displaytext.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QGuiApplication>
#include <QStringList>
#include <QVariantMap>

namespace toolkit {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");

void notify(QDBusConnection bus, const QString& summary, const QString& body) {
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    const QString desktopName = QGuiApplication::desktopFileName();
    QVariantMap hints;
    if (!desktopName.isEmpty())
        hints.insert(QStringLiteral("desktop-entry"), desktopName);
    call << QCoreApplication::applicationName() << uint(0)
         << (desktopName.isEmpty() ? QString() : desktopName) << summary << body << QStringList()
         << hints << int(-1);
    bus.asyncCall(call);
}

} // namespace

void SendDesktopNotification(const QString& fullSummary, const QString& fullBody) {
    // A notification service lays out whatever it is sent: a body of a few
    // hundred thousand characters kept Debian's daemon busy for half a minute.
    const QString summary = CappedText(fullSummary, kMostNotificationSummary);
    const QString body = CappedText(fullBody, kMostNotificationBody);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    // A service that reads markup in the body gets names such as "A&B <x>" as text.
    const QDBusMessage ask = QDBusMessage::createMethodCall(kService, kPath, kInterface,
                                                            QStringLiteral("GetCapabilities"));
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(ask));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [bus, summary, body](QDBusPendingCallWatcher* w) {
                         w->deleteLater();
                         const QDBusPendingReply<QStringList> reply = *w;
                         if (reply.isError())
                             return; // no notification service
                         const bool markup = reply.value().contains(QStringLiteral("body-markup"));
                         notify(bus, summary, markup ? body.toHtmlEscaped() : body);
                     });
}

} // namespace toolkit
