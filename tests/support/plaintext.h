#pragma once
// Texts as read, without the marks (U+2068 … U+2069) that isolate each outside
// name or value in what the program shows: for tests of what a text says, not
// of how it is isolated (tst_displaytext tests that).

#include <QString>
#include <QStringList>

inline QString Plain(QString text) {
    text.remove(QChar(0x2068));
    text.remove(QChar(0x2069));
    return text;
}

inline QStringList Plain(QStringList texts) {
    for (QString& t : texts)
        t = Plain(t);
    return texts;
}
