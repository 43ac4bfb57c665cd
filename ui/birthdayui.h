#pragma once
// 工具 → 生日提醒: how many days ahead the reminder at start looks (0: no
// reminder). Modeless, freed when closed; knows only the data directory,
// whose settings file keeps the choice.

#include <QPushButton>
#include <QSpinBox>
#include <QWidget>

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
