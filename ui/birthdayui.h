#pragma once
// 工具 → 生日提醒: how many days ahead the reminder at start looks (0: no
// reminder). Modeless, freed when closed; knows only the data directory,
// whose settings file keeps the choice.

#include <QDate>
#include <QPushButton>
#include <QSpinBox>
#include <QWidget>

#include <string>

namespace toolkit {
class Services;
}
class QKeyEvent;

class TBirthdaySettingsForm : public QWidget {
public:
    explicit TBirthdaySettingsForm(const QString& dataDir, QWidget* fontSource = nullptr);

    QSpinBox* spinDays;
    QPushButton *ButtonOk, *ButtonCancel;

    // Keeps the number of days and closes.
    void ButtonOkClick();

protected:
    // Enter presses the focused button, else 确定; Esc closes without keeping anything.
    void keyPressEvent(QKeyEvent* e) override;

private:
    QString m_dataDir;
};

// 工具 → 导出生日日历: asks for a file (*.ics) and writes every birthday of
// workingFile there as an iCalendar file counted from `today`, with the
// reminder's days (the settings of dataDir) as each event's alarm; says how
// many were written, or why nothing was.
void ExportBirthdayCalendar(QWidget* parent, toolkit::Services& services,
                            const std::string& workingFile, const QString& dataDir, QDate today);
