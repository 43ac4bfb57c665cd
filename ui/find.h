#pragma once
// The find window.

#include "toolkit/controls.h"

#include <QWidget>

class TMainForm;

class TFindForm : public QWidget {
public:
    explicit TFindForm(TMainForm* main);

    toolkit::Edit* txtFind;

private:
    TMainForm* m_main;
};
