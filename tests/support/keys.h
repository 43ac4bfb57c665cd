#pragma once
// Keys as a user types them: into the window, which hands them to its focused control.

#include <QTest>
#include <QWidget>
#include <QWindow>

inline void SendKey(QWidget* target, Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    target->setFocus();
    QTest::keyClick(target->window()->windowHandle(), key, mods);
}

inline void SendKeys(QWidget* target, const QString& text) {
    target->setFocus();
    for (QChar c : text)
        QTest::keyClick(target->window()->windowHandle(), c.toLatin1());
}
