#pragma once
// The photo viewer: a copy of the main window's photo, shown larger.

#include "toolkit/picture.h"

#include <QWidget>

class DialogHost;

class TPhotoForm : public QWidget {
public:
    explicit TPhotoForm(DialogHost* main);

    PictureBox* ImagePhoto;

    // Clicking the picture hides the viewer.
    void ImagePhotoClick();

    void setVisible(bool visible) override;
};
