#include "ui/photo.h"

#include "toolkit/guard.h"
#include "toolkit/keyrouter.h"
#include "ui/dialoghost.h"
#include "ui/look.h"

#include <QGuiApplication>
#include <QScreen>

TPhotoForm::TPhotoForm(DialogHost* main)
    : QWidget(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("PhotoForm"));
    setWindowTitle(QStringLiteral("显示照片"));
    setAccessibleName(QStringLiteral("显示照片"));
    setFixedSize(640, 480);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);

    ImagePhoto = new PictureBox(this);
    ImagePhoto->setObjectName(QStringLiteral("ImagePhoto"));
    ImagePhoto->setAccessibleName(QStringLiteral("照片"));
    ImagePhoto->setGeometry(0, 0, 640, 480);
    // Small pictures at their own size, centred; large ones scaled down to fit.
    ImagePhoto->setScaleDownOnly(true);
    connect(ImagePhoto, &PictureBox::clicked, this,
            [this] { toolkit::Guarded([this] { ImagePhotoClick(); }); });

    main->Router().AddWindow(this);
}

void TPhotoForm::setVisible(bool visible) {
    // Centred on the screen each time it appears.
    if (visible && isHidden())
        CentreOnScreen(this);
    QWidget::setVisible(visible);
}

void TPhotoForm::ImagePhotoClick() {
    hide();
}
