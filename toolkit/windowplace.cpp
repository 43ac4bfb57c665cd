#include "toolkit/windowplace.h"

#include <QDataStream>
#include <QGuiApplication>
#include <QRect>
#include <QScreen>
#include <QWidget>

namespace toolkit {

namespace {

// QWidget::saveGeometry writes, in QDataStream's Qt 4.0 form: a magic number,
// major and minor version, the frame geometry, the normal geometry, the screen
// number, maximized, full screen, (2.0) the screen's width, (3.0) the geometry.
constexpr quint32 kGeometryMagic = 0x1D9D0CB;

bool onOneScreen(const QRect& r) {
    if (!r.isValid())
        return false;
    for (const QScreen* screen : QGuiApplication::screens())
        if (screen->availableGeometry().contains(r))
            return true;
    return false;
}

} // namespace

bool RestoreWindowGeometry(QWidget* window, const QByteArray& saved) {
    if (saved.isEmpty())
        return false;
    QDataStream in(saved);
    in.setVersion(QDataStream::Qt_4_0);
    quint32 magic = 0;
    quint16 major = 0, minor = 0;
    QRect frame, normal;
    qint32 screenNumber = 0;
    quint8 maximized = 0, fullScreen = 0;
    in >> magic >> major >> minor >> frame >> normal >> screenNumber >> maximized >> fullScreen;
    if (in.status() != QDataStream::Ok || magic != kGeometryMagic || major < 1 || major > 3)
        return false;
    QRect inner = normal;
    if (major >= 2) {
        qint32 screenWidth = 0;
        in >> screenWidth;
    }
    if (major >= 3)
        in >> inner;
    if (in.status() != QDataStream::Ok)
        return false;
    if (!onOneScreen(frame) || !onOneScreen(normal) || !onOneScreen(inner))
        return false;
    return window->restoreGeometry(saved);
}

} // namespace toolkit
