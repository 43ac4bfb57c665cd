#pragma once
// The find window: the search text and the kind of search. Go hands the text
// to the main window's search loop (FindHost::Find).

#include "toolkit/controls.h"

#include <QGroupBox>
#include <QLabel>
#include <QRadioButton>
#include <QWidget>

class FindHost;

class TFindForm : public QWidget {
public:
    explicit TFindForm(FindHost* main);

    // ---- controls ----
    QLabel* LabelContent;
    toolkit::Edit* txtFind;
    QGroupBox* RadioGroup1;
    QRadioButton* RadioName;
    QRadioButton* RadioNum;
    QRadioButton* RadioAll;
    toolkit::SpeedButton* ButtonGo;
    toolkit::SpeedButton* ButtonCancel;

    // ---- handlers ----
    void ButtonGoClick();
    void ButtonCancelClick();
    // Enter clicks Go, Esc clicks Cancel; the key is passed on unchanged.
    void txtKeyPress(int key);

    void setVisible(bool visible) override;

private:
    FindHost* m_main;
};
