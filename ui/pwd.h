#pragma once
// The password dialog: asked for while a sealed store with a password is
// locked. Modeless and on top; the main window is disabled instead.

#include "toolkit/controls.h"

#include <QDialog>
#include <QLabel>

class UnlockHost;

class TPasswordDlg : public QDialog {
public:
    explicit TPasswordDlg(UnlockHost* main);

    QLabel* Label1;
    toolkit::Edit* Password;
    toolkit::PushButton* OKBtn;
    toolkit::PushButton* CancelBtn;

    void FormCreate();
    // Shows the dialog on top of the program's windows, active, with the focus in its field,
    // so that what the user types goes there.
    void TakeKeyboard();
    void OKBtnClick();
    void CancelBtnClick();
    void FormClose();

protected:
    void closeEvent(QCloseEvent* e) override;
    void changeEvent(QEvent* e) override;
    void reject() override;

private:
    UnlockHost* m_main;
    bool m_closingFromOk = false;
    bool m_remapping = false; // shown anew for the keyboard, not yet given it
};

// The length rule of passwords, in code-page bytes: 1 to 255.
bool PasswordLengthOk(const QString& password);
extern const char* const kPasswordLengthMessage;
