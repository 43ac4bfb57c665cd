#pragma once
// The password settings dialog: set, change or clear the password. The change
// reaches data.dat only at the next save.

#include "toolkit/controls.h"

#include <QGroupBox>
#include <QLabel>
#include <QTextEdit>
#include <QWidget>

class PasswordHost;

// Told after a password is set: it reaches data.dat only with the next Save.
extern const char* const kPasswordSetMessage;

class TFormPSet : public QWidget {
public:
    explicit TFormPSet(PasswordHost* main);

    QLabel *LblBefore, *LblNew, *LblSure;
    toolkit::Edit *PwdBefore, *PwdNew, *PwdSure;
    toolkit::PushButton *BtnOk, *BtnCancel;
    QGroupBox* GroupBox1;
    QTextEdit* Memo1;

    void SetOldKey(bool noPassword, int32_t key);
    void BtnOkClick();
    void BtnCancelClick();
    void FormShortCut(int& key);

    int32_t OldKey = 0;

private:
    PasswordHost* m_main;
};
