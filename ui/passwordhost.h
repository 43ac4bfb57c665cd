#pragma once
// What the two password dialogs need of the main window: the unlock at start
// (UnlockHost) and the password settings (PasswordHost).

#include "store/encrypted.h"
#include "ui/dialoghost.h"

#include <cstdint>
#include <memory>
#include <string_view>

class QString;
class TPasswordDlg;

class UnlockHost : public virtual DialogHost {
public:
    // While the store is locked the window and the commands that reach records are disabled.
    virtual void LockCommands() = 0;
    // Enables them again, with the step buttons as a step leaves them on the record shown.
    virtual void UnlockCommands() = 0;

    enum class Attempt {
        Stopped,   // the program is ending (too many wrong passwords, a damaged store)
        Cancelled, // cancelled while the key was being made: it does not count
        Wrong,     // told so; a fresh dialog is already up
        Unlocked,  // the records are loaded
    };
    // Tries the password's bytes (code page).
    virtual Attempt TryPassword(std::string_view password) = 0;

    // The dialog is closing: the window no longer hands the keyboard to it.
    virtual void PasswordDialogClosed(TPasswordDlg* dialog) = 0;
};

class PasswordHost : public virtual DialogHost {
public:
    // The key the new password's bytes make, with a progress dialog with Cancel over `over`
    // while the user waits. nullptr when cancelled.
    virtual std::unique_ptr<SealKey> DeriveSealKey(QWidget* over, std::string_view password,
                                                   const Salt& salt, KdfParams params,
                                                   const QString& label) = 0;
    // The digest of the new password's bytes and the key the next Save encrypts with;
    // Save is enabled.
    virtual void SetPassword(int32_t digest, std::unique_ptr<SealKey> key) = 0;
    // No password from the next Save on; Save is enabled.
    virtual void ClearPassword() = 0;
};
