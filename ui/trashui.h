#pragma once
// 最近删除: the contacts a sync deleted here in the last 30 days, with 恢复,
// which brings one back as a new record (the next sync sends it up again).

#include <QWidget>

class QLabel;
class QPushButton;
class QTableWidget;
class TrashHost;

class TTrashForm : public QWidget {
    Q_OBJECT

public:
    explicit TTrashForm(TrashHost& host, QWidget* parent = nullptr);

    QTableWidget* GridDeleted;
    QPushButton* ButtonRestore;
    QPushButton* ButtonClose;
    QLabel* LblCount;
    QLabel* LblStatus;

    // Shows the window in front, the list read again.
    void Bring();
    // Reads the trash's list again, keeping the selected contact when it is still there.
    void Refresh();
    // 恢复 of the selected contact.
    void RestoreCurrent();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    TrashHost& m_host;
};
