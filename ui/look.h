#pragma once
// The look every window of the program shares.

#include <QFont>
#include <QPalette>

class QWidget;

// The program's fonts: a CJK face stands in for the old bitmap sans serif,
// at the same pixel sizes.
QFont UiFont(int pixels);

// A palette of fixed colours around a window colour the program fixes (the main window's sky
// blue): black text on it, black on white fields, dark grey placeholders. A desktop's colour
// scheme changes none of them, so a dark theme's white text never lands on the light window.
QPalette FixedPalette(const QColor& window);

// Puts a window in the middle of the screen's free area.
void CentreOnScreen(QWidget* window);

// The application's title, which captions the windows and plain notices.
inline const char* const kAppTitle = "TolvaneV0.3";
