#pragma once
// A window's saved size and place (QWidget::saveGeometry's bytes, kept in the
// settings file) is outside data like any other: a file edited by hand, or
// saved on a larger screen, can hold any size at any place. Knows nothing
// about contacts.

#include <QByteArray>

class QWidget;

namespace toolkit {

// Restores `saved` on window when the rectangles it holds (the frame, the
// normal and the inner geometry) each lie wholly within the available
// geometry of one screen; else, or when the bytes are not such a record,
// leaves the window as it is (its default placement) and returns false.
bool RestoreWindowGeometry(QWidget* window, const QByteArray& saved);

} // namespace toolkit
