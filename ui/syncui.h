#pragma once
// The main window's sync with a CardDAV server (工具 → 同步设置, 立即同步):
// the settings dialog, and the sync itself with its progress dialog and
// summary. The main window only holds the two menu items and their handlers.

#include "sync/carddav.h"
#include "sync/engine.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

#include <atomic>
#include <functional>

class SyncHost;

// 同步设置: server address, user name, password, the address book chosen
// from those the server offers ("测试连接" finds them). Modeless, one per
// click of its menu item, freed when closed.
class TSyncSettingsForm : public QWidget {
public:
    explicit TSyncSettingsForm(SyncHost* main);

    QLineEdit *txtServer, *txtUser, *txtPassword;
    QComboBox* cmbBook;
    QPushButton *ButtonTest, *ButtonOk, *ButtonCancel;

    void ButtonTestClick();
    void ButtonOkClick();

private:
    carddav::Account account() const;
    SyncHost* m_main;
};

// 立即同步: asks first when there are unsaved changes (they are saved with
// the sync), gets the password (the secret store, else asked), runs the sync
// with a progress dialog, shows the record it stood on again and the summary.
void SyncNow(SyncHost& main);

// The work of a sync off the window's thread: a progress dialog with Cancel
// shows after half a second; Cancel sets the flag and the dialog waits until
// the work has stopped, so nothing runs on unseen. Rethrows what work threw.
void RunSyncWork(
    QWidget* parent,
    const std::function<void(const std::atomic_bool*, const cardsync::ProgressFn&)>& work);

// How long the work runs before the progress dialog shows (half a second); a test gives 0 to
// see the dialog whatever the machine's speed.
void SetSyncProgressDelayForTesting(int ms);

// The message for a failed sync (Chinese; names the server or the file).
QString SyncFailureText(const std::exception& e);
