#include "ui/photo.h"

#include "ui/tvn.h"

TPhotoForm::TPhotoForm(TMainForm* main) : QWidget(nullptr, Qt::Window) {
    setObjectName(QStringLiteral("PhotoForm"));
    setWindowTitle(QStringLiteral("显示照片"));
    setFixedSize(640, 480);
    Image1 = new PictureBox(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setGeometry(0, 0, 640, 480);
    main->Router().AddWindow(this);
}
