#pragma once
// What every dialog of the main window needs of it, and no more. Each dialog's
// own host interface adds what that dialog does to the window; the main window
// implements them all, so this base is shared (virtual) among them.

namespace toolkit {
class KeyRouter;
class Services;
} // namespace toolkit

class QWidget;

class DialogHost {
public:
    virtual ~DialogHost() = default;
    // The main window: the dialogs' parent, and the window they centre on or
    // take their font and colours from.
    virtual QWidget* HostWindow() = 0;
    // Message boxes and file dialogs.
    virtual toolkit::Services& Services() = 0;
    // The main window's key rule, which the find window, the password settings,
    // About and the photo viewer offer their keys to.
    virtual toolkit::KeyRouter& Router() = 0;
    // A dialog that works on the main window and must not outlive it.
    virtual void RegisterDialog(QWidget* dialog) = 0;
};
