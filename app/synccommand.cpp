#include "app/synccommand.h"

#include "store/session.h"
#include "sync/carddav.h"
#include "sync/engine.h"
#include "sync/secrets.h"
#include "sync/settings.h"
#include "toolkit/termination.h"

#include <QCoreApplication>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <memory>

namespace {

const QString kUrl = QStringLiteral("url");
const QString kUser = QStringLiteral("user");
const QString kBook = QStringLiteral("book");
const QString kPasswordStdin = QStringLiteral("password-stdin");
const QString kAllowMassDelete = QStringLiteral("allow-mass-delete");

void print(const QString& text) {
    const QByteArray bytes = (text + QLatin1Char('\n')).toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

} // namespace

QList<QCommandLineOption> SyncOptions() {
    return {QCommandLineOption(kUrl, QString(), QStringLiteral("URL")),
            QCommandLineOption(kUser, QString(), QStringLiteral("NAME")),
            QCommandLineOption(kBook, QString(), QStringLiteral("NAME")),
            QCommandLineOption(kPasswordStdin), QCommandLineOption(kAllowMassDelete)};
}

QString CheckSyncCommand(const CommandLine& c) {
    if (c.values.contains(kUrl) != c.values.contains(kUser))
        return QStringLiteral("--url and --user go together.");
    if (c.values.contains(kUrl) && !QUrl(c.values.value(kUrl), QUrl::StrictMode).isValid())
        return QStringLiteral("--url needs an address such as https://example.org/.");
    return {};
}

int RunSyncCommand(const CommandLine& c, const std::string& dir, bool chinese) {
    cardsync::SyncSettings settings;
    if (c.values.contains(kUrl)) {
        // The address given may be the server's root, a principal, an address-book
        // home or the address book itself: discovery leads from any to the books.
        settings.server = QUrl::fromUserInput(c.values.value(kUrl));
        settings.user = c.values.value(kUser);
    } else if (const auto saved = cardsync::LoadSettings(dir)) {
        settings = *saved;
    } else {
        SayForCommand(
            chinese,
            QStringLiteral(
                "还没有同步设置：请在程序窗口的“同步设置”中填写，或给出 --url 和 --user。"),
            QStringLiteral("no sync settings yet: fill them in under the window's sync "
                           "settings, or give --url and --user."));
        return 1;
    }

    StoreSession session(dir);
    if (!OpenStoreForCommand(session, c, chinese))
        return 1;

    const bool fromStdin = c.flags.contains(kPasswordStdin);
    std::optional<QString> password;
    if (fromStdin)
        password = ReadPassword(true, {});
    if (!password)
        password = cardsync::LookUpPassword(settings.server, settings.user);
    if (!password && !fromStdin)
        password = ReadPassword(false, (chinese ? QStringLiteral("服务器 %1 的密码：")
                                                : QStringLiteral("Password on %1: "))
                                           .arg(settings.server.host()));
    if (!password) {
        SayForCommand(
            chinese,
            QStringLiteral(
                "没有服务器 %1 的密码：请在终端输入，或用 --password-stdin 从标准输入给出。")
                .arg(settings.server.host()),
            QStringLiteral("no password for the server %1: type it at a terminal, or "
                           "give it on standard input with --password-stdin.")
                .arg(settings.server.host()));
        return 1;
    }

    // Qt Network needs an application object; the window's is not there.
    std::unique_ptr<QCoreApplication> app;
    static int argc = 1;
    static char name[] = "tolvane";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance())
        app = std::make_unique<QCoreApplication>(argc, argv);

    // Ctrl+C cancels: the sync stops at its next step and leaves both sides
    // as the next sync can finish them.
    std::atomic_bool cancel{false};
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&cancel] {
        if (toolkit::TerminationRequested())
            cancel = true;
    });
    watch.start(100);

    try {
        carddav::Client client({settings.server, settings.user, *password});
        client.setCancelFlag(&cancel);
        const carddav::AddressBook book =
            cardsync::ChooseBook(client, settings.book, c.values.value(kBook),
                                 QStringLiteral("请用 --book 名称（或路径）选定一个。"),
                                 QStringLiteral("Choose one with --book NAME (or path)."));
        const bool allowMassDelete = c.flags.contains(kAllowMassDelete);
        const cardsync::Summary s = cardsync::Synchronize(
            client, book,
            {dir, [&session] { session.Save(); },
             [allowMassDelete](int, int) { return allowMassDelete; }, session.key()},
            &cancel);
        // The names behind the counts follow, a line per kind, as in the window's details.
        print(cardsync::SummaryText(s, chinese));
        if (const QString names = cardsync::SummaryDetails(s, chinese); !names.isEmpty())
            print(names);
        if (s.heldBack != cardsync::Summary::HeldBack::MassDeletion)
            return 0;
        SayForCommand(chinese,
                      QStringLiteral("要在本机也删除这 %1 个联系人，请加上 --allow-mass-delete "
                                     "再同步一次。")
                          .arg(s.deletionsHeldBack),
                      QStringLiteral("to delete these %1 contacts here too, sync again with "
                                     "--allow-mass-delete.")
                          .arg(s.deletionsHeldBack));
    } catch (const carddav::Error& e) {
        SayForCommand(chinese, e.message(true), e.message(false));
    }
    return 1;
}
