#include "toolkit/services.h"
#include "toolkit/notification.h"

#include "toolkit/picturedialog.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QInputDialog>
#include <QLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <QWindow>

#include <algorithm>
#include <cstdlib>

namespace toolkit {

QString MsgCaption(MsgKind kind) {
    switch (kind) {
    case MsgKind::Warning:
        return QStringLiteral("警告");
    case MsgKind::Error:
        return QStringLiteral("错误");
    case MsgKind::Information:
        return QStringLiteral("信息");
    case MsgKind::Confirmation:
        return QStringLiteral("确认");
    }
    return {};
}

namespace {

QMessageBox::Icon iconOf(MsgKind kind) {
    switch (kind) {
    case MsgKind::Warning:
        return QMessageBox::Warning;
    case MsgKind::Error:
        return QMessageBox::Critical;
    case MsgKind::Information:
        return QMessageBox::Information;
    case MsgKind::Confirmation:
        return QMessageBox::Question;
    }
    return QMessageBox::NoIcon;
}

// The window a box belongs to: the active one; before the window manager has said which
// that is, a window that stays on top of the others (the password dialog) and takes input.
QWidget* boxOwner() {
    if (QWidget* active = QApplication::activeWindow())
        return active;
    QWidget* onTop = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->isEnabled() && w->windowType() == Qt::Dialog &&
            w->windowFlags().testFlag(Qt::WindowStaysOnTopHint))
            onTop = w;
    return onTop;
}

// The box is the owner's child, unless the owner frees itself when it closes (the splash at
// its timer's tick, a password dialog): the box would go with it while it waits for an
// answer. belongTo then ties it to the owner without owning it.
QWidget* boxParent() {
    QWidget* owner = boxOwner();
    return owner && !owner->testAttribute(Qt::WA_DeleteOnClose) ? owner : nullptr;
}

// A box in front of the window it belongs to: transient for it, in its layer (a box under a
// stay-on-top dialog would be hidden behind it, with the keyboard), and raised and active
// once shown, so that the keys the user presses answer it.
void belongTo(QDialog& box) {
    if (QWidget* owner = boxOwner()) {
        if (owner->windowFlags().testFlag(Qt::WindowStaysOnTopHint))
            box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
        if (!box.parentWidget() && owner->windowHandle()) {
            box.winId(); // the native window, to be made transient
            box.windowHandle()->setTransientParent(owner->windowHandle());
        }
    }
    QTimer::singleShot(0, &box, [&box] {
        box.raise();
        box.activateWindow();
    });
}

MsgResult runBox(const QString& title, const QString& text, QMessageBox::Icon icon,
                 MsgButtons buttons) {
    const std::unique_ptr<QMessageBox> box =
        MakeMessageBox(title, text, icon, buttons, boxParent());
    belongTo(*box);
    box->exec();
    return box->clickedButton() && box->buttonRole(box->clickedButton()) == QMessageBox::YesRole
               ? MsgResult::Yes
           : buttons == MsgButtons::YesNo ? MsgResult::No
                                          : MsgResult::Ok;
}

} // namespace

std::unique_ptr<QMessageBox> MakeMessageBox(const QString& title, const QString& text,
                                            QMessageBox::Icon icon, MsgButtons buttons,
                                            QWidget* parent) {
    auto box = std::make_unique<QMessageBox>(icon, title, text, QMessageBox::NoButton, parent);
    box->setAccessibleName(title);
    // The program's own captions, not Qt's; Yes is the default and Esc answers No.
    if (buttons == MsgButtons::YesNo) {
        QPushButton* yes = box->addButton(QStringLiteral("是[&Y]"), QMessageBox::YesRole);
        QPushButton* no = box->addButton(QStringLiteral("否[&N]"), QMessageBox::NoRole);
        box->setDefaultButton(yes);
        box->setEscapeButton(no);
    } else {
        QPushButton* ok = box->addButton(QStringLiteral("确定"), QMessageBox::AcceptRole);
        box->setDefaultButton(ok);
        box->setEscapeButton(ok);
    }
    // Qt sizes a box by its text and leaves the title 50 pixels for the window manager's
    // icon and buttons; with those and a bold title font a short notice showed its title as
    // "T…3". The button row, which spans the box, is kept wide enough for the whole title.
    QFont titleFont = QApplication::font("QMdiSubWindowTitleBar");
    titleFont.setBold(true);
    const QFontMetrics titleMetrics(titleFont);
    const QFontMetrics boldBoxMetrics([&] {
        QFont f = box->font();
        f.setBold(true);
        return f;
    }());
    const int titleWidth =
        std::max(titleMetrics.horizontalAdvance(title), boldBoxMetrics.horizontalAdvance(title));
    const QMargins margins = box->layout() ? box->layout()->contentsMargins() : QMargins();
    if (auto* row = box->findChild<QDialogButtonBox*>())
        row->setMinimumWidth(titleWidth + kTitleBarDecorations - margins.left() - margins.right());
    return box;
}

MsgResult RealServices::MessageDlg(const QString& text, MsgKind kind, MsgButtons buttons) {
    return runBox(MsgCaption(kind), text, iconOf(kind), buttons);
}

void RealServices::ShowMessage(const QString& text) {
    runBox(QApplication::applicationName(), text, QMessageBox::NoIcon, MsgButtons::Ok);
}

void RealServices::ErrorReport(const QString& text) {
    runBox(QApplication::applicationName(), text, QMessageBox::Critical, MsgButtons::Ok);
}

std::optional<QString> RealServices::OpenPicture(QWidget* parent, const QString& filter) {
    OpenPictureDialog dialog(parent, filter);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().constFirst();
}

void RealServices::ShellOpen(const QString& address) {
    // The system's default handler gets the address as one URL, never through
    // a shell. Handlers here want a scheme, so "www." addresses get "http://".
    QString url = address;
    if (url.startsWith(QLatin1String("www.")))
        url.prepend(QStringLiteral("http://"));
    QDesktopServices::openUrl(QUrl(url));
}

void RealServices::StopProgram(int exitCode) {
    std::exit(exitCode);
}

std::optional<QString> RealServices::AskPassword(const QString& title, const QString& label) {
    QInputDialog box(boxParent());
    belongTo(box);
    box.setWindowTitle(title);
    box.setAccessibleName(title);
    box.setLabelText(label);
    box.setTextEchoMode(QLineEdit::Password);
    box.setOkButtonText(QStringLiteral("确定"));
    box.setCancelButtonText(QStringLiteral("取消"));
    if (box.exec() != QDialog::Accepted)
        return std::nullopt;
    return box.textValue();
}

std::optional<QString> Services::OpenFile(QWidget*, const QString&, const QStringList&) {
    return std::nullopt;
}

std::optional<FileChoice> Services::SaveFile(QWidget*, const QString&, const QStringList&) {
    return std::nullopt;
}

int Services::Choose(const QString&, MsgKind, const QStringList& buttons, int) {
    return int(buttons.size()) - 1;
}

void Services::Notify(const QString&, const QString&) {}

void RealServices::Notify(const QString& summary, const QString& body) {
    SendDesktopNotification(summary, body);
}

void Services::Inform(const QString& text, const QString&) {
    MessageDlg(text, MsgKind::Information, MsgButtons::Ok);
}

void RealServices::Inform(const QString& text, const QString& details) {
    const std::unique_ptr<QMessageBox> box =
        MakeMessageBox(MsgCaption(MsgKind::Information), text, QMessageBox::Information,
                       MsgButtons::Ok, boxParent());
    if (!details.isEmpty())
        box->setDetailedText(details);
    belongTo(*box);
    box->exec();
}

std::optional<QString> Services::AskPassword(const QString&, const QString&) {
    return std::nullopt;
}

namespace {

// Qt's own file dialog with Chinese captions, whatever the desktop's language: the
// program speaks Chinese throughout.
std::optional<FileChoice> runFileDialog(QWidget* parent, const QString& title,
                                        const QStringList& filters, bool save) {
    QFileDialog dialog(parent, title);
    dialog.setObjectName(QStringLiteral("FileDialog"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    dialog.setNameFilters(filters);
    dialog.setLabelText(QFileDialog::LookIn, QStringLiteral("查找范围："));
    dialog.setLabelText(QFileDialog::FileName, QStringLiteral("文件名："));
    dialog.setLabelText(QFileDialog::FileType, QStringLiteral("文件类型："));
    dialog.setLabelText(QFileDialog::Accept,
                        save ? QStringLiteral("保存") : QStringLiteral("打开"));
    dialog.setLabelText(QFileDialog::Reject, QStringLiteral("取消"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return FileChoice{dialog.selectedFiles().first(),
                      int(filters.indexOf(dialog.selectedNameFilter()))};
}

} // namespace

std::optional<QString> RealServices::OpenFile(QWidget* parent, const QString& title,
                                              const QStringList& filters) {
    if (std::optional<FileChoice> c = runFileDialog(parent, title, filters, false))
        return c->path;
    return std::nullopt;
}

std::optional<FileChoice> RealServices::SaveFile(QWidget* parent, const QString& title,
                                                 const QStringList& filters) {
    return runFileDialog(parent, title, filters, true);
}

int RealServices::Choose(const QString& text, MsgKind kind, const QStringList& buttons,
                         int defaultButton) {
    QMessageBox box(iconOf(kind), MsgCaption(kind), text, QMessageBox::NoButton, boxParent());
    box.setAccessibleName(MsgCaption(kind));
    QList<QPushButton*> added;
    for (const QString& caption : buttons)
        added << box.addButton(caption, QMessageBox::ActionRole);
    if (added.isEmpty())
        return -1;
    box.setDefaultButton(added.at(std::clamp(defaultButton, 0, int(added.size()) - 1)));
    box.setEscapeButton(added.last());
    belongTo(box);
    box.exec();
    const qsizetype chosen = added.indexOf(static_cast<QPushButton*>(box.clickedButton()));
    return chosen >= 0 ? int(chosen) : int(added.size()) - 1;
}

} // namespace toolkit
