#pragma once
// What the find window needs of the main window: its search loop.

#include "ui/dialoghost.h"

#include <QString>

class FindHost : public virtual DialogHost {
public:
    // Go: ends an entry or change without writing the form, then looks for
    // `text` in the way the window's choice says.
    virtual void Find(const QString& text) = 0;
};
