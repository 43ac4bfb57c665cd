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

QPalette FixedPalette(const QColor& window) {
    // Qt derives the rest from a light window: white fields, black text, grey when disabled.
    QPalette p(QColor(0xF0, 0xF0, 0xF0), window);
    p.setColor(QPalette::PlaceholderText, QColor(0x59, 0x59, 0x59)); // 7:1 on white
    p.setColor(QPalette::Link, QColor(0x00, 0x66, 0xCC));
    p.setColor(QPalette::LinkVisited, QColor(0x55, 0x1A, 0x8B));
    p.setColor(QPalette::Highlight, QColor(0x00, 0x78, 0xD7));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::ToolTipBase, QColor(0xFF, 0xFF, 0xE1));
    p.setColor(QPalette::ToolTipText, Qt::black);
    // Every role set, so that none is taken from the desktop's palette.
    for (int g = 0; g < QPalette::NColorGroups; ++g)
        for (int r = 0; r < QPalette::NColorRoles; ++r) {
            const auto group = QPalette::ColorGroup(g);
            const auto role = QPalette::ColorRole(r);
            p.setBrush(group, role, p.brush(group, role));
        }
    return p;
}

void CentreOnScreen(QWidget* window) {
    const QScreen* s = QGuiApplication::primaryScreen();
    if (!s)
        return;
    QRect r = window->frameGeometry();
    r.moveCenter(s->availableGeometry().center());
    window->move(r.topLeft());
}
