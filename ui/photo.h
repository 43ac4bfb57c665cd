#pragma once
// The photo viewer.

#include "toolkit/picture.h"

#include <QWidget>

class TMainForm;

class TPhotoForm : public QWidget {
public:
    explicit TPhotoForm(TMainForm* main);

    PictureBox* Image1;
};
