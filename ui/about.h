#pragma once
// The About box.

#include "toolkit/controls.h"

#include <QFrame>
#include <QLabel>
#include <QWidget>

class DialogHost;

class TAboutBox : public QWidget {
public:
    explicit TAboutBox(DialogHost* main);

    QFrame* Panel1;
    QLabel* ProgramIcon;
    QLabel* ProductName;
    QLabel* Version;
    QLabel* Copyright;
    QLabel* Comments;
    QLabel* Other;
    toolkit::PushButton* OKButton;

    void OKButtonClick();

    void setVisible(bool visible) override;
};
