#pragma once
// The look every window of the program shares.

#include <QFont>

class QWidget;

// The program's fonts: a CJK face stands in for the old bitmap sans serif,
// at the same pixel sizes.
QFont UiFont(int pixels);

// Puts a window in the middle of the screen's free area.
void CentreOnScreen(QWidget* window);

// The application's title, which captions the windows and plain notices.
inline const char* const kAppTitle = "TolvaneV0.3";
