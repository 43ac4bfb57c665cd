#include "ui/look.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

QFont UiFont(int pixels) {
    QFont f(QStringLiteral("Noto Sans CJK SC"));
    f.setStyleHint(QFont::SansSerif);
    f.setPixelSize(pixels);
    return f;
}

void CentreOnScreen(QWidget* window) {
    const QScreen* s = QGuiApplication::primaryScreen();
    if (!s)
        return;
    QRect r = window->frameGeometry();
    r.moveCenter(s->availableGeometry().center());
    window->move(r.topLeft());
}
