#include "ui/birthdayui.h"

#include "birthday/birthdaycalendar.h"
#include "birthday/reminder.h"
#include "store/errors.h"
#include "store/files.h"
#include "toolkit/guard.h"
#include "toolkit/services.h"
#include "toolkit/usersettings.h"

#include <QFile>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QVBoxLayout>

TBirthdaySettingsForm::TBirthdaySettingsForm(const QString& dataDir, QWidget* fontSource)
    : QWidget(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowCloseButtonHint),
      m_dataDir(dataDir) {
    setObjectName(QStringLiteral("FormBirthdaySettings"));
    setWindowTitle(QStringLiteral("生日提醒"));
    setAccessibleName(windowTitle());
    setAttribute(Qt::WA_DeleteOnClose);
    if (fontSource)
        setFont(fontSource->font());

    spinDays = new QSpinBox(this);
    spinDays->setObjectName(QStringLiteral("spinDays"));
    spinDays->setAccessibleName(QStringLiteral("提前提醒的天数"));
    spinDays->setRange(0, birthday::kMostReminderDays);
    spinDays->setSuffix(QStringLiteral(" 天"));
    spinDays->setSpecialValueText(QStringLiteral("不提醒"));
    spinDays->setValue(birthday::ReminderDays(*toolkit::OpenUserSettings(m_dataDir)));

    ButtonOk = new QPushButton(QStringLiteral("确定"), this);
    ButtonOk->setObjectName(QStringLiteral("ButtonOk"));
    ButtonOk->setAccessibleName(QStringLiteral("确定"));
    ButtonOk->setDefault(true);
    connect(ButtonOk, &QPushButton::clicked, this,
            [this] { toolkit::Guarded([this] { ButtonOkClick(); }); });
    ButtonCancel = new QPushButton(QStringLiteral("取消"), this);
    ButtonCancel->setObjectName(QStringLiteral("ButtonCancel"));
    ButtonCancel->setAccessibleName(QStringLiteral("取消"));
    connect(ButtonCancel, &QPushButton::clicked, this, &QWidget::close);

    auto* label = new QLabel(QStringLiteral("启动时提前几天提醒生日(&D)："), this);
    label->setBuddy(spinDays);
    auto* hint = new QLabel(QStringLiteral("0 天为不提醒。"), this);
    auto* form = new QFormLayout;
    form->addRow(label, spinDays);
    form->addRow(hint);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ButtonOk);
    buttons->addWidget(ButtonCancel);
    auto* all = new QVBoxLayout(this);
    all->addLayout(form);
    all->addLayout(buttons);
}

void TBirthdaySettingsForm::ButtonOkClick() {
    spinDays->interpretText();
    birthday::SetReminderDays(*toolkit::OpenUserSettings(m_dataDir, true), spinDays->value());
    close();
}

void TBirthdaySettingsForm::keyPressEvent(QKeyEvent* e) {
    // A plain window has no default button of its own: the keys of a dialog are done here.
    // The spin box passes Enter on once it has taken what was typed.
    switch (e->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (e->modifiers() & ~Qt::KeypadModifier)
            break;
        if (auto* focused = qobject_cast<QPushButton*>(focusWidget()))
            focused->click();
        else
            ButtonOk->click();
        return;
    case Qt::Key_Escape:
        if (e->modifiers() != Qt::NoModifier)
            break;
        ButtonCancel->click();
        return;
    default:
        break;
    }
    QWidget::keyPressEvent(e);
}

void ExportBirthdayCalendar(QWidget* parent, toolkit::Services& services,
                            const std::string& workingFile, const QString& dataDir, QDate today) {
    using toolkit::MsgButtons;
    using toolkit::MsgKind;
    const std::optional<toolkit::FileChoice> choice = services.SaveFile(
        parent, QStringLiteral("导出生日日历"), {QStringLiteral("iCalendar 文件 (*.ics)")});
    if (!choice)
        return;
    QString file = choice->path;
    if (!file.endsWith(QLatin1String(".ics"), Qt::CaseInsensitive))
        file += QLatin1String(".ics");
    const std::string target = QFile::encodeName(file).toStdString();
    if (FileExists(target) &&
        services.MessageDlg(QStringLiteral("文件 %1 已存在，是否替换？ @_@").arg(file),
                            MsgKind::Confirmation, MsgButtons::YesNo) != toolkit::MsgResult::Yes)
        return;
    birthday::CalendarOptions options;
    options.from = today;
    options.alarmDays = birthday::ReminderDays(*toolkit::OpenUserSettings(dataDir));
    try {
        const birthday::CalendarResult r = birthday::WriteBirthdayCalendar(
            FileExists(workingFile) ? workingFile : std::string(), target, options);
        services.MessageDlg(
            r.contacts == 0
                ? QStringLiteral("通讯录中没有填了生日的联系人，%1 是一个空的日历。").arg(file)
                : QStringLiteral("已将 %1 个联系人的生日导出到 %2。 ^_^").arg(r.contacts).arg(file),
            MsgKind::Information, MsgButtons::Ok);
    } catch (const EInOutError& e) {
        const QString name = e.path().empty() ? file : QFile::decodeName(e.path().c_str());
        services.MessageDlg(
            QStringLiteral("导出失败：文件 %1 无法写入（%2）。没有写入任何内容。 !_@")
                .arg(name, QString::fromLocal8Bit(e.what())),
            MsgKind::Error, MsgButtons::Ok);
    }
}
