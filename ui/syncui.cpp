#include "ui/syncui.h"

#include "store/errors.h"
#include "sync/secrets.h"
#include "sync/settings.h"
#include "toolkit/guard.h"
#include "toolkit/services.h"
#include "ui/synchost.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFormLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMutex>
#include <QProgressDialog>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <exception>
#include <memory>

namespace {

using toolkit::MsgButtons;
using toolkit::MsgKind;
using toolkit::MsgResult;

// How long a sync runs before its progress dialog shows; tests set it.
int g_progressDelayMs = 500;

std::string dirOf(const SyncHost& main) {
    return main.StoreDir();
}

QString hostOf(const QUrl& url) {
    return url.host().isEmpty() ? url.toString() : url.host();
}

// The password for this server and user: the secret store's, else the one typed in the
// settings during this run.
std::optional<QString> knownPassword(const SyncHost& main, const QUrl& server,
                                     const QString& user) {
    if (auto kept = cardsync::LookUpPassword(server, user))
        return kept;
    if (const auto& typed = main.SyncPasswordTyped;
        typed && typed->server.toString() == server.toString() && typed->user == user)
        return typed->password;
    return std::nullopt;
}

void forgetTypedPassword(SyncHost& main) {
    if (main.SyncPasswordTyped)
        main.SyncPasswordTyped->password.fill(QLatin1Char('\0'));
    main.SyncPasswordTyped.reset();
}

} // namespace

// ---------------------------------------------------------------- the settings dialog

TSyncSettingsForm::TSyncSettingsForm(SyncHost* main)
    : QWidget(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowCloseButtonHint),
      m_main(main) {
    setObjectName(QStringLiteral("FormSyncSettings"));
    setWindowTitle(QStringLiteral("同步设置"));
    setAccessibleName(windowTitle());
    setAttribute(Qt::WA_DeleteOnClose);
    main->RegisterDialog(this);
    setFont(main->HostWindow()->font());

    auto edit = [this](QLineEdit*& e, const char* name, const char* accessible) {
        e = new QLineEdit(this);
        e->setObjectName(QString::fromLatin1(name));
        e->setAccessibleName(QString::fromUtf8(accessible));
        e->setMinimumWidth(260);
    };
    edit(txtServer, "txtServer", "服务器地址");
    edit(txtUser, "txtUser", "用户名");
    edit(txtPassword, "txtPassword", "密码");
    txtServer->setPlaceholderText(QStringLiteral("https://example.org/"));
    txtPassword->setEchoMode(QLineEdit::Password);
    cmbBook = new QComboBox(this);
    cmbBook->setObjectName(QStringLiteral("cmbBook"));
    cmbBook->setAccessibleName(QStringLiteral("通讯录"));

    auto button = [this](QPushButton*& b, const char* name, const char* caption,
                         void (TSyncSettingsForm::*handler)()) {
        b = new QPushButton(QString::fromUtf8(caption), this);
        b->setObjectName(QString::fromLatin1(name));
        b->setAutoDefault(false);
        if (handler)
            connect(b, &QPushButton::clicked, this,
                    [this, handler] { toolkit::Guarded([&] { (this->*handler)(); }); });
    };
    button(ButtonTest, "ButtonTest", "测试连接", &TSyncSettingsForm::ButtonTestClick);
    button(ButtonOk, "ButtonOk", "确定", &TSyncSettingsForm::ButtonOkClick);
    button(ButtonCancel, "ButtonCancel", "取消", nullptr);
    connect(ButtonCancel, &QPushButton::clicked, this, &QWidget::close);

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("服务器地址(&S)："), txtServer);
    form->addRow(QStringLiteral("用户名(&U)："), txtUser);
    form->addRow(QStringLiteral("密码(&P)："), txtPassword);
    auto* bookRow = new QHBoxLayout;
    bookRow->addWidget(cmbBook, 1);
    bookRow->addWidget(ButtonTest);
    // A row holding a layout gets no buddy of its own: without one the label would show "&B".
    auto* lblBook = new QLabel(QStringLiteral("通讯录(&B)："), this);
    lblBook->setBuddy(cmbBook);
    form->addRow(lblBook, bookRow);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ButtonOk);
    buttons->addWidget(ButtonCancel);
    auto* all = new QVBoxLayout(this);
    all->addLayout(form);
    all->addLayout(buttons);

    if (const auto s = cardsync::LoadSettings(dirOf(*main))) {
        txtServer->setText(s->server.toString());
        txtUser->setText(s->user);
        if (!s->book.isEmpty())
            cmbBook->addItem(s->book.toString(), s->book.toString());
        if (const auto p = knownPassword(*main, s->server, s->user))
            txtPassword->setText(*p);
    }
}

carddav::Account TSyncSettingsForm::account() const {
    return {QUrl::fromUserInput(txtServer->text().trimmed()), txtUser->text().trimmed(),
            txtPassword->text()};
}

void TSyncSettingsForm::ButtonTestClick() {
    toolkit::Services& services = m_main->Services();
    const carddav::Account a = account();
    if (txtServer->text().trimmed().isEmpty()) {
        services.MessageDlg(QStringLiteral("请先填写服务器地址。"), MsgKind::Error, MsgButtons::Ok);
        return;
    }
    std::vector<carddav::AddressBook> books;
    try {
        RunSyncWork(this, [&](const std::atomic_bool* cancel, const cardsync::ProgressFn&) {
            carddav::Client client(a);
            client.setCancelFlag(cancel);
            books = client.discover();
        });
    } catch (const carddav::Error& e) {
        if (e.kind() != carddav::Error::Kind::Cancelled)
            services.MessageDlg(SyncFailureText(e), MsgKind::Error, MsgButtons::Ok);
        return;
    }
    const QString chosen = cmbBook->currentData().toString();
    cmbBook->clear();
    for (const carddav::AddressBook& b : books) {
        const QString url = b.url.toString();
        cmbBook->addItem(
            b.displayName.isEmpty() ? url : QStringLiteral("%1（%2）").arg(b.displayName, url),
            url);
    }
    if (const int at = cmbBook->findData(chosen); at >= 0)
        cmbBook->setCurrentIndex(at);
    services.MessageDlg(
        books.empty()
            ? QStringLiteral("已连接到服务器 %1，但没有找到通讯录。").arg(hostOf(a.server))
            : QStringLiteral("连接成功：服务器 %1 上有 %2 个通讯录。")
                  .arg(hostOf(a.server))
                  .arg(books.size()),
        MsgKind::Information, MsgButtons::Ok);
}

void TSyncSettingsForm::ButtonOkClick() {
    toolkit::Services& services = m_main->Services();
    const carddav::Account a = account();
    const std::string dir = dirOf(*m_main);
    const std::optional<cardsync::SyncSettings> before = cardsync::LoadSettings(dir);
    if (txtServer->text().trimmed().isEmpty()) {
        // The address emptied: the settings and their password go, once confirmed.
        if (!before) {
            services.MessageDlg(QStringLiteral("请先填写服务器地址。"), MsgKind::Error,
                                MsgButtons::Ok);
            return;
        }
        if (services.MessageDlg(QStringLiteral("清除同步设置和密码库中保存的密码？ @_@"),
                                MsgKind::Confirmation, MsgButtons::YesNo) != MsgResult::Yes)
            return;
        cardsync::ForgetPassword(before->server, before->user);
        forgetTypedPassword(*m_main);
        cardsync::RemoveSettings(dir);
        close();
        return;
    }
    cardsync::SaveSettings(dir, {a.server, a.user, QUrl(cmbBook->currentData().toString())});
    // A password kept for another server or user is of no use any more.
    if (before && (before->server != a.server || before->user != a.user))
        cardsync::ForgetPassword(before->server, before->user);
    forgetTypedPassword(*m_main);
    if (a.password.isEmpty()) {
        cardsync::ForgetPassword(a.server, a.user); // asked at each sync from now on
    } else {
        m_main->SyncPasswordTyped = SyncHost::TypedPassword{a.server, a.user, a.password};
        if (!cardsync::StorePassword(a.server, a.user, a.password))
            services.MessageDlg(
                QStringLiteral("桌面没有运行密码库（Secret Service），密码不会保存；"
                               "本次运行中的同步会用它，程序下次启动后同步时会"
                               "再询问密码。"),
                MsgKind::Information, MsgButtons::Ok);
    }
    close();
}

// ---------------------------------------------------------------- the sync

QString SyncFailureText(const std::exception& e) {
    if (const auto* dav = dynamic_cast<const carddav::Error*>(&e))
        return QStringLiteral("同步失败：%1").arg(dav->message());
    if (const auto* io = dynamic_cast<const EInOutError*>(&e))
        return QStringLiteral("同步失败：文件 %1 读写出错（%2）。")
            .arg(QFile::decodeName(QByteArray::fromStdString(io->path())),
                 QString::fromLocal8Bit(io->what()));
    return QStringLiteral("同步失败：%1").arg(QString::fromLocal8Bit(e.what()));
}

void SetSyncProgressDelayForTesting(int ms) {
    g_progressDelayMs = ms;
}

void RunSyncWork(
    QWidget* parent,
    const std::function<void(const std::atomic_bool*, const cardsync::ProgressFn&)>& work) {
    std::atomic_bool cancel{false};
    std::exception_ptr error;
    QMutex mutex;
    QString label = QStringLiteral("正在连接服务器…");
    int done = 0, total = 0;
    const cardsync::ProgressFn progress = [&](const QString& what, int d, int t) {
        QMutexLocker lock(&mutex);
        label = what;
        done = d;
        total = t;
    };
    // The network client lives and dies on the thread that uses it.
    std::unique_ptr<QThread> thread(QThread::create([&] {
        try {
            work(&cancel, progress);
        } catch (...) {
            error = std::current_exception();
        }
    }));
    QEventLoop loop;
    QObject::connect(thread.get(), &QThread::finished, &loop, &QEventLoop::quit);
    thread->start();

    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    QProgressDialog dialog(label, QStringLiteral("取消"), 0, 0, parent);
    dialog.setObjectName(QStringLiteral("SyncProgress"));
    dialog.setWindowTitle(QStringLiteral("同步"));
    dialog.setAccessibleName(dialog.windowTitle());
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.setAutoClose(false);
    dialog.setAutoReset(false);
    dialog.setMinimumDuration(0);
    dialog.reset();
    QObject::connect(&dialog, &QProgressDialog::canceled, [&] {
        cancel = true;
        dialog.setLabelText(QStringLiteral("正在取消…"));
        dialog.setCancelButton(nullptr);
    });
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        if (cancel || dialog.isHidden())
            return;
        QMutexLocker lock(&mutex);
        dialog.setLabelText(label);
        dialog.setMaximum(total);
        dialog.setValue(total ? done : 0);
    });
    tick.start(50);
    // A quick sync takes no input at all: nothing can be clicked twice meanwhile.
    QTimer::singleShot(g_progressDelayMs, &loop, &QEventLoop::quit);
    if (!thread->isFinished())
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    // A longer one shows the dialog, whose Cancel stops the work at its next step;
    // the dialog stays until the work has stopped.
    if (!thread->isFinished()) {
        dialog.show();
        loop.exec();
    }
    thread->wait();
    tick.stop();
    dialog.hide();
    QGuiApplication::restoreOverrideCursor();
    if (error)
        std::rethrow_exception(error);
}

void SyncNow(SyncHost& f) {
    toolkit::Services& services = f.Services();
    const std::string dir = dirOf(f);
    const std::optional<cardsync::SyncSettings> settings = cardsync::LoadSettings(dir);
    if (!settings) {
        services.MessageDlg(
            QStringLiteral("还没有同步设置：请先在“工具 → 同步设置”中填写服务器和用户名。"),
            MsgKind::Information, MsgButtons::Ok);
        return;
    }
    if (f.HasUnsavedChanges() &&
        services.MessageDlg(
            QStringLiteral("记录有未保存的更改，同步时会一并保存。是否开始同步？ @_@"),
            MsgKind::Confirmation, MsgButtons::YesNo) != MsgResult::Yes)
        return;
    std::optional<QString> password = knownPassword(f, settings->server, settings->user);
    if (!password)
        password = services.AskPassword(QStringLiteral("同步"),
                                        QStringLiteral("服务器 %1 上用户 %2 的密码：")
                                            .arg(hostOf(settings->server), settings->user));
    if (!password)
        return;

    const int32_t index = f.ShownRecordNumber();
    trash::Trash* const deleted = f.SyncTrash(); // read here, on the window's thread
    f.ReleaseWorkingFile();
    std::atomic_bool saved{false};
    cardsync::Summary summary;
    std::exception_ptr failure;
    try {
        RunSyncWork(f.HostWindow(), [&](const std::atomic_bool* cancel,
                                        const cardsync::ProgressFn& progress) {
            carddav::Client client({settings->server, settings->user, *password});
            client.setCancelFlag(cancel);
            const carddav::AddressBook book = cardsync::ChooseBook(client, settings->book);
            // Asked on the window's thread; the sync waits for the answer.
            const auto confirm = [&services](int gone, int synced) {
                bool yes = false;
                QMetaObject::invokeMethod(
                    qApp,
                    [&] {
                        yes = services.MessageDlg(
                                  QStringLiteral("服务器上删除了 %1 个联系人（上次同步时共 %2 "
                                                 "个）。要在本机也删除这 %1 个联系人吗？")
                                      .arg(gone)
                                      .arg(synced),
                                  MsgKind::Confirmation, MsgButtons::YesNo) == MsgResult::Yes;
                    },
                    Qt::BlockingQueuedConnection);
                return yes;
            };
            summary = cardsync::Synchronize(client, book,
                                            {dir,
                                             [&] {
                                                 f.SaveStore();
                                                 saved = true;
                                             },
                                             confirm, f.SaveKey(), deleted},
                                            cancel, progress);
        });
    } catch (const std::exception&) {
        failure = std::current_exception();
    }
    password->fill(QLatin1Char('\0'));

    f.TakeBackWorkingFile(index, saved);

    if (!failure) {
        services.Inform(cardsync::SummaryText(summary), cardsync::SummaryDetails(summary));
        return;
    }
    try {
        std::rethrow_exception(failure);
    } catch (const carddav::Error& e) {
        if (e.kind() == carddav::Error::Kind::Cancelled)
            services.MessageDlg(
                QStringLiteral(
                    "同步已取消。本机和服务器上的通讯录都完好，下次同步会完成余下的部分。"),
                MsgKind::Information, MsgButtons::Ok);
        else
            services.MessageDlg(SyncFailureText(e), MsgKind::Error, MsgButtons::Ok);
    } catch (const std::exception& e) {
        services.MessageDlg(SyncFailureText(e), MsgKind::Error, MsgButtons::Ok);
    }
}
