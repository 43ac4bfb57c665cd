// The birthday reminder at start and the birthdays command: the window's one
// notification (exact text, none when the setting is 0 or nobody is near),
// the 生日提醒 settings window, the notification on a private D-Bus session
// (a service of this test, and Debian's notification-daemon on an Xvfb of
// its own with the real program), the start unchanged when no notification
// service runs, and `tolvane birthdays`.

#include "birthday/birthdate.h"
#include "birthday/birthdaycalendar.h"
#include "birthday/lunarcalendar.h"
#include "birthday/reminder.h"
#include "store/codepage.h"
#include "support/harness.h"
#include "support/processrun.h"
#include "support/store_testutil.h"
#include "toolkit/notification.h"
#include "toolkit/usersettings.h"
#include "ui/birthdayui.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QtTest>

#include <csignal>

namespace {

const QString kProgram = QStringLiteral(TOLVANE_EXECUTABLE);

// A contact with just a name and a birthday, the rest "-".
std::string contact(int n, const QString& name, const QString& birth) {
    TFriendRecord r;
    r.Name = ToCodePage(name);
    r.Sex = 1;
    r.Birth = ToCodePage(birth);
    for (auto field : kFieldsAfterSex)
        if ((r.*field).empty())
            r.*field = "-";
    return storetest::recordText(r, n);
}

// A name as the notification shows it: between U+2068 and U+2069.
QString isolated(const QString& name) {
    return QChar(0x2068) + name + QChar(0x2069);
}

QString monthDay(QDate d) {
    return QStringLiteral("%1月%2日").arg(d.month()).arg(d.day());
}

struct Book {
    std::string text;
    QString expected; // the notification's body
};

// Five contacts: today (with its year), in 3 days, lunar in 5 days, in 10 days, no date.
Book book(QDate today) {
    birthday::LunarCalendar lunar;
    const birthday::LunarCalendar::Date l = lunar.dateOf(today.addDays(5));
    const QString lunarText = birthday::LunarDateText(l.month, l.leap, l.day);
    const QDate in3 = today.addDays(3);
    const QDate in10 = today.addDays(10);
    Book b;
    b.text = contact(1, QStringLiteral("张三"), today.toString(QStringLiteral("1980-MM-dd"))) +
             contact(2, QStringLiteral("赵六"), monthDay(in10)) +
             contact(3, QStringLiteral("王五"), QStringLiteral("农历") + lunarText) +
             contact(4, QStringLiteral("钱七"), QStringLiteral("不记得")) +
             contact(5, QStringLiteral("李四"), in3.toString(QStringLiteral("--MM-dd")));
    b.expected = QStringLiteral("%6：%1，今天，满 %2 岁\n%7：%3，还有 3 天\n"
                                "%8：%4（农历%5），还有 5 天")
                     .arg(monthDay(today))
                     .arg(today.year() - 1980)
                     .arg(monthDay(in3), monthDay(today.addDays(5)), lunarText,
                          isolated(QStringLiteral("张三")), isolated(QStringLiteral("李四")),
                          isolated(QStringLiteral("王五")));
    return b;
}

// The ages in book() count from 1980: a date of 29 February would move.
bool bookWorksToday() {
    const QDate today = QDate::currentDate();
    for (int k = 0; k <= 10; ++k)
        if (today.addDays(k).month() == 2 && today.addDays(k).day() == 29)
            return false;
    return !(today.month() == 2 && today.day() == 29);
}

void writeReminderDays(const QString& dir, int days) {
    birthday::SetReminderDays(*toolkit::OpenUserSettings(dir, true), days);
}

// The notification service of these tests: keeps each Notify call.
class NotificationService : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    QStringList capabilities{QStringLiteral("body")};
    struct Call {
        QString app, icon, summary, body;
        QVariantMap hints;
    };
    QList<Call> calls;

public slots:
    QStringList GetCapabilities() { return capabilities; }
    uint Notify(const QString& app, uint, const QString& icon, const QString& summary,
                const QString& body, const QStringList&, const QVariantMap& hints, int) {
        calls.push_back({app, icon, summary, body, hints});
        return uint(calls.size());
    }
    void CloseNotification(uint) {}
    QString GetServerInformation(QString& vendor, QString& version, QString& protocolVersion) {
        vendor = QStringLiteral("tests");
        version = protocolVersion = QStringLiteral("1.2");
        return QStringLiteral("tst_reminder");
    }
};

using Run = ProcessRun;

} // namespace

class TstReminder : public QObject {
    Q_OBJECT

    QProcess m_bus;
    QString m_address;
    QTemporaryDir m_runtime; // the programs' XDG_RUNTIME_DIR (Qt warns on stderr without one)
    QProcess m_monitor;
    QByteArray m_monitored;

    QProcessEnvironment programEnvironment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_address);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
        env.remove(QStringLiteral("LC_ALL"));
        return env;
    }

    Run runCommand(const QStringList& arguments) {
        return RunProcess(kProgram, arguments, programEnvironment());
    }

    // What the bus monitor has seen, as text.
    QString monitored() {
        m_monitored += m_monitor.readAllStandardOutput();
        return QString::fromUtf8(m_monitored);
    }

private slots:
    void initTestCase();
    void cleanupTestCase();

    void windowSendsOneNotification();
    void windowShowsNamesCutAndIsolated_data();
    void windowShowsNamesCutAndIsolated();
    void windowSilentWhenOff();
    void windowSilentWhenNobodyIsNear();
    void settingsWindow();
    void settingsWindowKeys_data();
    void settingsWindowKeys();

    void notificationOnTheBus_data();
    void notificationOnTheBus();
    void notificationCappedOnTheBus();
    void programWithoutService();
    void programUnderNotificationDaemon();

    void birthdaysCommand_data();
    void birthdaysCommand();
    void birthdaysCommandBadArguments_data();
    void birthdaysCommandBadArguments();
    void birthdaysCommandWithPassword_data();
    void birthdaysCommandWithPassword();
    void calendarCommand();
    void calendarMenu();
};

void TstReminder::initTestCase() {
    QVERIFY(m_runtime.isValid());
    QFile::setPermissions(m_runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // A session bus of this test's own: nothing reaches the desktop of whoever runs it.
    m_bus.start(QStringLiteral("dbus-daemon"),
                {QStringLiteral("--session"), QStringLiteral("--nofork"),
                 QStringLiteral("--print-address=1")});
    QVERIFY2(m_bus.waitForStarted(), "dbus-daemon");
    QTRY_VERIFY_WITH_TIMEOUT(m_bus.canReadLine(), 20000);
    m_address = QString::fromUtf8(m_bus.readLine()).trimmed();
    QVERIFY(!m_address.isEmpty());
    qputenv("DBUS_SESSION_BUS_ADDRESS", m_address.toUtf8());
    QVERIFY(QDBusConnection::sessionBus().isConnected());

    m_monitor.start(QStringLiteral("dbus-monitor"),
                    {QStringLiteral("--address"), m_address,
                     QStringLiteral("interface='org.freedesktop.Notifications'"),
                     QStringLiteral("type='error'")});
    QVERIFY2(m_monitor.waitForStarted(), "dbus-monitor");
    QTRY_VERIFY_WITH_TIMEOUT(monitored().contains(QStringLiteral("NameAcquired")) ||
                                 monitored().contains(QStringLiteral("monitor")),
                             20000);
}

void TstReminder::cleanupTestCase() {
    for (QProcess* p : {&m_monitor, &m_bus}) {
        p->terminate();
        p->waitForFinished(5000);
    }
}

void TstReminder::windowSendsOneNotification() {
    if (!bookWorksToday())
        QSKIP("a 29 February within the next ten days");
    const Book b = book(QDate::currentDate());
    auto h = std::make_unique<Harness>();
    WriteSealedStore(h->dir(), b.text);
    TMainForm& f = h->start();
    QVERIFY(!f.Stopped());
    QTRY_COMPARE(f.BirthdayCheckState, TMainForm::BirthdayCheck::Done);
    QCOMPARE(h->services.notifications, QStringList{QStringLiteral("生日提醒\n") + b.expected});
    // No dialog joined the start-up.
    QCOMPARE(h->services.shown.size(), 0);
    QVERIFY(!h->services.unexpected);
    // The field is never written back: the working file holds what data.dat held.
    QCOMPARE(h->bytes("data.tvn"), QByteArray::fromStdString(b.text));
}

// A name of any length or direction in the notification: cut to 40 characters with "…" and
// isolated (U+2068 … U+2069), so a U+202E turns nothing after it around.
void TstReminder::windowShowsNamesCutAndIsolated_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("shown");
    QTest::newRow("200,000 characters")
        << QString(200000, u'长') << isolated(QString(39, u'长') + u'…');
    QTest::newRow("right-to-left override")
        << QStringLiteral("张三\u202Eevil") << isolated(QStringLiteral("张三\u202Eevil"));
}

void TstReminder::windowShowsNamesCutAndIsolated() {
    QFETCH(QString, name);
    QFETCH(QString, shown);
    const QDate today = QDate::currentDate();
    auto h = std::make_unique<Harness>();
    WriteSealedStore(h->dir(), contact(1, name, monthDay(today)) +
                                   contact(2, QStringLiteral("李四"), monthDay(today)));
    TMainForm& f = h->start();
    QTRY_COMPARE(f.BirthdayCheckState, TMainForm::BirthdayCheck::Done);
    const QString day = QStringLiteral("：%1，今天").arg(monthDay(today));
    QCOMPARE(h->services.notifications,
             QStringList{QStringLiteral("生日提醒\n") + shown + day + u'\n' +
                         isolated(QStringLiteral("李四")) + day});
    QVERIFY(!h->services.unexpected);
}

void TstReminder::windowSilentWhenOff() {
    const Book b = book(QDate::currentDate());
    auto h = std::make_unique<Harness>();
    WriteSealedStore(h->dir(), b.text);
    writeReminderDays(h->dir(), 0);
    TMainForm& f = h->start();
    QTRY_COMPARE(f.BirthdayCheckState, TMainForm::BirthdayCheck::Off);
    QCOMPARE(h->services.notifications, QStringList{});
    QCOMPARE(h->services.shown.size(), 0);
}

void TstReminder::windowSilentWhenNobodyIsNear() {
    const QDate today = QDate::currentDate();
    auto h = std::make_unique<Harness>();
    WriteSealedStore(h->dir(), contact(1, QStringLiteral("赵六"), monthDay(today.addDays(10))) +
                                   contact(2, QStringLiteral("钱七"), QStringLiteral("-")));
    writeReminderDays(h->dir(), 9);
    TMainForm& f = h->start();
    QTRY_COMPARE(f.BirthdayCheckState, TMainForm::BirthdayCheck::Done);
    QCOMPARE(h->services.notifications, QStringList{});
}

void TstReminder::settingsWindow() {
    auto h = std::make_unique<Harness>();
    WriteSealedStore(h->dir(), contact(1, QStringLiteral("赵六"), QStringLiteral("-")));
    TMainForm& f = h->start();
    QCOMPARE(f.MenuBirthdays->text(), QStringLiteral("生日提醒(&B)..."));
    f.MenuBirthdays->trigger();
    auto* d = TopLevel<TBirthdaySettingsForm>();
    QVERIFY(d);
    QCOMPARE(d->windowTitle(), QStringLiteral("生日提醒"));
    QCOMPARE(d->spinDays->accessibleName(), QStringLiteral("提前提醒的天数"));
    QCOMPARE(d->spinDays->value(), birthday::kDefaultReminderDays);
    d->spinDays->setValue(0);
    QCOMPARE(d->spinDays->text(), QStringLiteral("不提醒"));
    QTest::mouseClick(d->ButtonOk, Qt::LeftButton);
    QCOMPARE(birthday::ReminderDays(*toolkit::OpenUserSettings(h->dir())), 0);
    QTRY_VERIFY(!TopLevel<TBirthdaySettingsForm>() ||
                TopLevel<TBirthdaySettingsForm>()->isHidden());

    // Typed, then Enter: the default button keeps it.
    f.MenuBirthdays->trigger();
    d = TopLevel<TBirthdaySettingsForm>();
    QVERIFY(d);
    QCOMPARE(d->spinDays->value(), 0);
    d->spinDays->setFocus();
    d->spinDays->selectAll();
    QTest::keyClicks(d->spinDays, QStringLiteral("14"));
    d->ButtonOk->click();
    QCOMPARE(birthday::ReminderDays(*toolkit::OpenUserSettings(h->dir())), 14);
    QVERIFY(!h->services.unexpected);
}

void TstReminder::settingsWindowKeys_data() {
    QTest::addColumn<Qt::Key>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<QString>("focus"); // the control that has the keyboard
    QTest::addColumn<int>("kept");      // the days kept afterwards (typed: 14, before: 3)
    const Qt::KeyboardModifiers none = Qt::NoModifier;
    QTest::newRow("Enter in the field") << Qt::Key_Return << none << "spinDays" << 14;
    QTest::newRow("keypad Enter in the field")
        << Qt::Key_Enter << Qt::KeyboardModifiers(Qt::KeypadModifier) << "spinDays" << 14;
    QTest::newRow("Enter on 确定") << Qt::Key_Return << none << "ButtonOk" << 14;
    QTest::newRow("Enter on 取消") << Qt::Key_Return << none << "ButtonCancel" << 3;
    QTest::newRow("Esc in the field") << Qt::Key_Escape << none << "spinDays" << 3;
    QTest::newRow("Esc on 确定") << Qt::Key_Escape << none << "ButtonOk" << 3;
}

// Enter presses 确定 (or the button that has the keyboard), Esc cancels, as in a dialog.
void TstReminder::settingsWindowKeys() {
    QFETCH(Qt::Key, key);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(QString, focus);
    QFETCH(int, kept);
    auto h = std::make_unique<Harness>();
    WriteSealedStore(h->dir(), contact(1, QStringLiteral("赵六"), QStringLiteral("-")));
    writeReminderDays(h->dir(), 3);
    TMainForm& f = h->start();
    f.MenuBirthdays->trigger();
    QPointer<TBirthdaySettingsForm> d = TopLevel<TBirthdaySettingsForm>();
    QVERIFY(d);
    d->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(d));
    d->spinDays->setFocus();
    d->spinDays->selectAll();
    QTest::keyClicks(d->spinDays, QStringLiteral("14"));
    auto* target = d->findChild<QWidget*>(focus);
    QVERIFY(target);
    target->setFocus();
    QCOMPARE(QApplication::focusWidget(), target);
    QTest::keyClick(target, key, modifiers);
    QTRY_VERIFY(!d || d->isHidden());
    QCOMPARE(birthday::ReminderDays(*toolkit::OpenUserSettings(h->dir())), kept);
    QVERIFY(!h->services.unexpected);
}

void TstReminder::notificationOnTheBus_data() {
    QTest::addColumn<QStringList>("capabilities");
    QTest::addColumn<QString>("body");
    QTest::newRow("plain text") << QStringList{QStringLiteral("body")}
                                << QStringLiteral("A&B <i>x</i>：3月12日，今天");
    QTest::newRow("markup read") << QStringList{QStringLiteral("body"),
                                                QStringLiteral("body-markup")}
                                 << QStringLiteral("A&amp;B &lt;i&gt;x&lt;/i&gt;：3月12日，今天");
}

void TstReminder::notificationOnTheBus() {
    QFETCH(QStringList, capabilities);
    QFETCH(QString, body);
    QDBusConnection serviceBus =
        QDBusConnection::connectToBus(m_address, QStringLiteral("service"));
    NotificationService service;
    service.capabilities = capabilities;
    QVERIFY(serviceBus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &service,
                                      QDBusConnection::ExportAllSlots));
    QVERIFY(serviceBus.registerService(QStringLiteral("org.freedesktop.Notifications")));
    QCoreApplication::setApplicationName(QStringLiteral("TolvaneV0.3"));
    QGuiApplication::setDesktopFileName(QStringLiteral("tolvane"));

    toolkit::SendDesktopNotification(QStringLiteral("生日提醒"),
                                     QStringLiteral("A&B <i>x</i>：3月12日，今天"));
    QTRY_COMPARE(service.calls.size(), 1);
    QCOMPARE(service.calls[0].app, QStringLiteral("TolvaneV0.3"));
    QCOMPARE(service.calls[0].icon, QStringLiteral("tolvane"));
    QCOMPARE(service.calls[0].summary, QStringLiteral("生日提醒"));
    QCOMPARE(service.calls[0].body, body);
    QCOMPARE(service.calls[0].hints.value(QStringLiteral("desktop-entry")).toString(),
             QStringLiteral("tolvane"));

    serviceBus.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
    serviceBus.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
    QDBusConnection::disconnectFromBus(QStringLiteral("service"));
}

// Whatever it is given, the service gets at most 200 characters of summary and 1000 of body.
void TstReminder::notificationCappedOnTheBus() {
    QDBusConnection serviceBus =
        QDBusConnection::connectToBus(m_address, QStringLiteral("service"));
    NotificationService service;
    QVERIFY(serviceBus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &service,
                                      QDBusConnection::ExportAllSlots));
    QVERIFY(serviceBus.registerService(QStringLiteral("org.freedesktop.Notifications")));
    toolkit::SendDesktopNotification(QString(300, u's'), QString(200000, u'长'));
    QTRY_COMPARE(service.calls.size(), 1);
    QCOMPARE(service.calls[0].summary, QString(199, u's') + u'…');
    QCOMPARE(service.calls[0].body, QString(999, u'长') + u'…');
    serviceBus.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
    serviceBus.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
    QDBusConnection::disconnectFromBus(QStringLiteral("service"));
}

// No notification service on the bus: the program starts as ever, asks the bus once, shows
// nothing, and ends normally leaving only its own files.
void TstReminder::programWithoutService() {
    if (!bookWorksToday())
        QSKIP("a 29 February within the next ten days");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    WriteSealedStore(dir.path(), book(QDate::currentDate()).text);
    const QByteArray sealed = ReadBytes(dir.filePath(QStringLiteral("data.dat")));
    const qsizetype seen = monitored().size();
    QProcess p;
    p.setProcessEnvironment(programEnvironment());
    p.start(kProgram, {QStringLiteral("--data-dir"), dir.path()});
    QVERIFY(p.waitForStarted());
    const auto stop = qScopeGuard([&p] {
        p.kill();
        p.waitForFinished(5000);
    });
    QTRY_VERIFY_WITH_TIMEOUT(monitored().mid(seen).contains(QStringLiteral("GetCapabilities")),
                             30000);
    QTRY_VERIFY_WITH_TIMEOUT(monitored().mid(seen).contains(QStringLiteral("ServiceUnknown")),
                             30000);
    QCOMPARE(p.state(), QProcess::Running);
    ::kill(pid_t(p.processId()), SIGTERM);
    QVERIFY(p.waitForFinished(30000));
    QCOMPARE(p.exitCode(), 0);
    QCOMPARE(p.readAllStandardError(), QByteArray());
    QVERIFY(!monitored().mid(seen).contains(QStringLiteral("member=Notify")));
    QCOMPARE(ReadBytes(dir.filePath(QStringLiteral("data.dat"))), sealed);
}

// Debian's notification-daemon on an Xvfb of this test's own shows the real program's one
// notification; the monitor sees its exact text and the daemon's answer.
void TstReminder::programUnderNotificationDaemon() {
    if (!bookWorksToday())
        QSKIP("a 29 February within the next ten days");
    const QString daemon = QStringLiteral("/usr/lib/notification-daemon/notification-daemon");
    if (!QFileInfo::exists(daemon))
        QSKIP("notification-daemon is not installed");
    // A free display number: the lock file of each display in use is in /tmp.
    int display = 71;
    while (QFileInfo::exists(QStringLiteral("/tmp/.X%1-lock").arg(display)) && display < 99)
        ++display;
    QProcess xvfb;
    xvfb.start(QStringLiteral("Xvfb"), {QStringLiteral(":%1").arg(display),
                                        QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    QVERIFY2(xvfb.waitForStarted(), "Xvfb");
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(display)),
                             20000);
    QProcess notifications;
    QProcessEnvironment env = programEnvironment();
    env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":%1").arg(display));
    notifications.setProcessEnvironment(env);
    notifications.start(daemon, {});
    QVERIFY2(notifications.waitForStarted(), "notification-daemon");
    QTRY_VERIFY_WITH_TIMEOUT(QDBusConnection::sessionBus().interface()->isServiceRegistered(
                                 QStringLiteral("org.freedesktop.Notifications")),
                             20000);

    const Book b = book(QDate::currentDate());
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    WriteSealedStore(dir.path(), b.text);
    const qsizetype seen = monitored().size();
    QProcess p;
    p.setProcessEnvironment(programEnvironment());
    p.start(kProgram, {QStringLiteral("--data-dir"), dir.path()});
    QVERIFY(p.waitForStarted());
    const auto stop = qScopeGuard([&] {
        for (QProcess* q : {&p, &notifications, &xvfb}) {
            q->terminate();
            q->waitForFinished(5000);
        }
    });
    // dbus-monitor prints each string argument as  string "..."  (quotes inside as \").
    const QString expected = QStringLiteral("string \"%1\"").arg(b.expected);
    QTRY_VERIFY_WITH_TIMEOUT(monitored().mid(seen).contains(expected), 30000);
    QVERIFY(monitored().mid(seen).contains(QStringLiteral("string \"生日提醒\"")));
    QCOMPARE(monitored().mid(seen).count(QStringLiteral("member=Notify")), 1);
    // The daemon answered with the notification's number.
    QTRY_VERIFY_WITH_TIMEOUT(monitored().mid(seen).contains(QStringLiteral("uint32 ")), 30000);
    QCOMPARE(notifications.state(), QProcess::Running);

    ::kill(pid_t(p.processId()), SIGTERM);
    QVERIFY(p.waitForFinished(30000));
    QCOMPARE(p.exitCode(), 0);
}

void TstReminder::birthdaysCommand_data() {
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("out");
    const QString lines[] = {
        QStringLiteral("2026-03-12\t2\t张三\n"),
        QStringLiteral("2026-04-28\t49\t王五\t农历1985年三月十二\n"),
        QStringLiteral("2026-04-28\t49\t孙八\n"),
        QStringLiteral("2027-02-28\t355\t周九\n"),
        QStringLiteral("2026-03-10\t0\t吴十\t正月廿二\n"),
    };
    QTest::newRow("30 days") << QStringList{"--from", "2026-03-10"} << lines[4] + lines[0];
    QTest::newRow("60 days") << QStringList{"--from", "2026-03-10", "--days", "60"}
                             << lines[4] + lines[0] + lines[1] + lines[2];
    QTest::newRow("0 days") << QStringList{"--days", "0", "--from", "2026-03-10"} << lines[4];
    QTest::newRow("a year") << QStringList{"--from", "2026-03-10", "--days", "355"}
                            << lines[4] + lines[0] + lines[1] + lines[2] + lines[3];
    QTest::newRow("none") << QStringList{"--from", "2026-03-13", "--days", "3"} << QString();
    // Up to the last day with four digits of year.
    QTest::newRow("to 9999-12-31") << QStringList{"--from", "9999-04-28", "--days", "247"}
                                   << QStringLiteral("9999-04-28\t0\t孙八\n");
}

void TstReminder::birthdaysCommand() {
    QFETCH(QStringList, options);
    QFETCH(QString, out);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // 2026-03-10 is 正月廿二 (the Spring Festival was 2026-02-17).
    WriteSealedStore(dir.path(),
                     contact(1, QStringLiteral("张三"), QStringLiteral("1985-03-12")) +
                         contact(2, QStringLiteral("王五"), QStringLiteral("农历1985年三月十二")) +
                         contact(3, QStringLiteral("赵六"), QStringLiteral("明天")) +
                         contact(4, QStringLiteral("孙八"), QStringLiteral("4月28日")) +
                         contact(5, QStringLiteral("周九"), QStringLiteral("2000-02-29")) +
                         contact(6, QStringLiteral("吴十"), QStringLiteral("正月廿二")));
    const QByteArray sealed = ReadBytes(dir.filePath(QStringLiteral("data.dat")));
    const Run r = runCommand(QStringList{"--data-dir", dir.path(), "birthdays"} + options);
    QCOMPARE(r.err, QString());
    QCOMPARE(r.out, out);
    QCOMPARE(r.exitCode, 0);
    // Only read: data.dat as it was, no working file left.
    QCOMPARE(ReadBytes(dir.filePath(QStringLiteral("data.dat"))), sealed);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("data.dat")});
}

void TstReminder::birthdaysCommandBadArguments_data() {
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("err");
    const QString days = QStringLiteral("tolvane: --days takes a number of days from 0 to 36600.\n"
                                        "Try 'tolvane --help'.\n");
    const QString from = QStringLiteral("tolvane: --from takes a date as YYYY-MM-DD.\n"
                                        "Try 'tolvane --help'.\n");
    QTest::newRow("days negative") << QStringList{"--days", "-1"} << days;
    QTest::newRow("days word") << QStringList{"--days", "ten"} << days;
    QTest::newRow("from bad") << QStringList{"--from", "2026-02-30"} << from;
    QTest::newRow("from short") << QStringList{"--from", "2026-3-1"} << from;
    // Past the last date with four digits of year: refused, not printed with an empty date.
    const QString past = QStringLiteral(
        "tolvane: --from and --days reach past 9999-12-31, the last day the program can write.\n"
        "Try 'tolvane --help'.\n");
    QTest::newRow("past 9999") << QStringList{"--from", "9999-12-31", "--days", "36600"} << past;
    QTest::newRow("one day past 9999") << QStringList{"--from", "9999-12-01", "--days", "31"}
                                       << past;
    QTest::newRow("from 10000") << QStringList{"--from", "10000-01-01"} << from;
    QTest::newRow("extra") << QStringList{"book.vcf"}
                           << QStringLiteral("tolvane: Unexpected argument 'book.vcf'.\n"
                                             "Try 'tolvane --help'.\n");
}

void TstReminder::birthdaysCommandBadArguments() {
    QFETCH(QStringList, options);
    QFETCH(QString, err);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const Run r = runCommand(QStringList{"--data-dir", dir.path(), "birthdays"} + options);
    QCOMPARE(r.err, err);
    QCOMPARE(r.exitCode, 2);
    QCOMPARE(r.out, QString());
}

void TstReminder::birthdaysCommandWithPassword_data() {
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");
    QTest::newRow("right") << QByteArray("秘密\n") << 0 << QStringLiteral("2026-03-12\t2\t张三\n")
                           << QString();
    QTest::newRow("wrong") << QByteArray("secret\n") << 1 << QString()
                           << QStringLiteral("tolvane: wrong password; nothing was changed.\n");
}

// A store with a password asks for it as the other commands do (here on standard input).
void TstReminder::birthdaysCommandWithPassword() {
    QFETCH(QByteArray, input);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, err);
    SetKdfParamsForTesting(kCheapKdf);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    WriteEncryptedStore(dir.path(),
                        contact(1, QStringLiteral("张三"), QStringLiteral("1985-03-12")),
                        ToCodePage(QStringLiteral("秘密")));
    const QByteArray sealed = ReadBytes(dir.filePath(QStringLiteral("data.dat")));
    QProcess p;
    p.setProcessEnvironment(programEnvironment());
    p.start(kProgram, {QStringLiteral("--data-dir"), dir.path(), QStringLiteral("birthdays"),
                       QStringLiteral("--from"), QStringLiteral("2026-03-10"),
                       QStringLiteral("--password-stdin")});
    p.write(input);
    p.closeWriteChannel();
    QVERIFY(p.waitForFinished(60000));
    QCOMPARE(QString::fromUtf8(p.readAllStandardError()), err);
    QCOMPARE(QString::fromUtf8(p.readAllStandardOutput()), out);
    QCOMPARE(p.exitCode(), exitCode);
    QCOMPARE(ReadBytes(dir.filePath(QStringLiteral("data.dat"))), sealed);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("data.dat")});
}

// tolvane birthdays --ics FILE: every birthday, the reminder's days as the alarm, the same
// file each time; the store only read; --days and a --from too late refused.
void TstReminder::calendarCommand() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    WriteSealedStore(dir.path(),
                     contact(1, QStringLiteral("张三"), QStringLiteral("1985-03-12")) +
                         contact(2, QStringLiteral("王五"), QStringLiteral("农历1985年三月十二")) +
                         contact(3, QStringLiteral("赵六"), QStringLiteral("明天")));
    writeReminderDays(dir.path(), 5);
    const QByteArray sealed = ReadBytes(dir.filePath(QStringLiteral("data.dat")));
    const QString file = dir.filePath(QStringLiteral("生日.ics"));
    const QStringList args{"--data-dir", dir.path(), "birthdays", "--from",
                           "2026-03-10", "--ics",    file};
    Run r = runCommand(args);
    QCOMPARE(r.err,
             QStringLiteral("tolvane: wrote the birthdays of 2 contact(s) to %1.\n").arg(file));
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.out, QString());
    const QByteArray first = ReadBytes(file);
    QCOMPARE(storetest::fileMode(QFile::encodeName(file).toStdString()), 0600u);
    QCOMPARE(first.count("BEGIN:VEVENT"), 1 + birthday::kLunarCalendarYears);
    QCOMPARE(first.count("TRIGGER:-P5D\r\n"), 1 + birthday::kLunarCalendarYears);
    QVERIFY(first.contains("DTSTART;VALUE=DATE:19850312\r\n"));
    QVERIFY(first.contains("DTSTART;VALUE=DATE:20260428\r\n"));
    r = runCommand(args);
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(ReadBytes(file), first);
    QCOMPARE(ReadBytes(dir.filePath(QStringLiteral("data.dat"))), sealed);

    const QString usage = QStringLiteral("\nTry 'tolvane --help'.\n");
    r = runCommand(args + QStringList{"--days", "3"});
    QCOMPARE(r.err, QStringLiteral("tolvane: --days is not for --ics.") + usage);
    QCOMPARE(r.exitCode, 2);
    r = runCommand({"--data-dir", dir.path(), "birthdays", "--from", "9969-01-01", "--ics", file});
    QCOMPARE(r.err, QStringLiteral("tolvane: --from with --ics is at most 9968-12-31: 30 years of "
                                   "lunar birthdays must end by 9999-12-31.") +
                        usage);
    QCOMPARE(r.exitCode, 2);
    // A folder that is not there: said, and nothing written.
    r = runCommand({"--data-dir", dir.path(), "birthdays", "--ics",
                    dir.filePath(QStringLiteral("nowhere/b.ics"))});
    QVERIFY2(r.err.startsWith(QStringLiteral("tolvane: %1 cannot be written: ")
                                  .arg(dir.filePath(QStringLiteral("nowhere/b.ics")))),
             qPrintable(r.err));
    QCOMPARE(r.exitCode, 1);
    QCOMPARE(ReadBytes(file), first);
}

// 工具 → 导出生日日历: the file dialog, a question before replacing, the count said.
void TstReminder::calendarMenu() {
    auto h = std::make_unique<Harness>();
    WriteSealedStore(h->dir(), contact(1, QStringLiteral("赵六"), QStringLiteral("3月12日")) +
                                   contact(2, QStringLiteral("钱七"), QStringLiteral("-")));
    writeReminderDays(h->dir(), 0);
    TMainForm& f = h->start();
    QCOMPARE(f.MenuBirthdayCalendar->text(), QStringLiteral("导出生日日历(&C)..."));
    QTemporaryDir out;
    const QString file = out.filePath(QStringLiteral("b"));
    // Cancelled: nothing.
    h->services.saveFiles.push_back(std::nullopt);
    f.MenuBirthdayCalendar->trigger();
    QCOMPARE(h->services.lastFileTitle, QStringLiteral("导出生日日历"));
    QCOMPARE(h->services.lastFileFilters, QStringList{QStringLiteral("iCalendar 文件 (*.ics)")});
    QCOMPARE(h->services.takeTexts(), QStringList{});
    // Written, with the ending of its type.
    h->services.saveFiles.push_back(toolkit::FileChoice{file, 0});
    f.MenuBirthdayCalendar->trigger();
    QCOMPARE(h->services.takeTexts(),
             QStringList{QStringLiteral("已将 1 个联系人的生日导出到 %1.ics。 ^_^").arg(file)});
    const QByteArray written = ReadBytes(file + QStringLiteral(".ics"));
    QVERIFY2(written.contains(
                 "SUMMARY:赵六 生日\r\nRRULE:FREQ=YEARLY\r\nTRANSP:TRANSPARENT\r\nEND:VEVENT\r\n"),
             written.constData());
    QVERIFY(!written.contains("VALARM")); // the reminder is off
    // Again: asked before replacing; No keeps the file.
    h->services.saveFiles.push_back(toolkit::FileChoice{file + QStringLiteral(".ics"), 0});
    h->services.answer(toolkit::MsgResult::No);
    f.MenuBirthdayCalendar->trigger();
    QCOMPARE(h->services.takeTexts(),
             QStringList{QStringLiteral("文件 %1.ics 已存在，是否替换？ @_@").arg(file)});
    // A folder that is not there: the error names the file.
    h->services.saveFiles.push_back(
        toolkit::FileChoice{out.filePath(QStringLiteral("nowhere/b.ics")), 0});
    f.MenuBirthdayCalendar->trigger();
    const QStringList texts = h->services.takeTexts();
    QCOMPARE(texts.size(), 1);
    QVERIFY2(texts[0].startsWith(QStringLiteral("导出失败：文件 %1 无法写入（")
                                     .arg(out.filePath(QStringLiteral("nowhere/b.ics")))),
             qPrintable(texts[0]));
    QVERIFY(!h->services.unexpected);
}

QTEST_MAIN(TstReminder)
#include "tst_reminder.moc"
