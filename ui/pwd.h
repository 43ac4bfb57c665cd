#pragma once
// The password dialog: asked for while a sealed store with a password is locked.

#include "toolkit/controls.h"

#include <QLabel>
#include <QWidget>

class TMainForm;

class TPasswordDlg : public QWidget {
public:
    explicit TPasswordDlg(TMainForm* main);

    QLabel* Label1;
    toolkit::Edit* Password;
    toolkit::PushButton* OKBtn;
    toolkit::PushButton* CancelBtn;

    void FormCreate();
    void OKBtnClick();
    void CancelBtnClick();

private:
    TMainForm* m_main;
};
