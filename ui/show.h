#pragma once
// The splash window: the title picture for about a second at start-up.

#include "toolkit/controls.h"
#include "toolkit/picture.h"

#include <QWidget>

class TShowForm : public QWidget {
public:
    TShowForm();

    PictureBox* Image1;
    toolkit::Timer* Timer1;

    void Timer1Timer();
};
