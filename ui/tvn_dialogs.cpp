// The main window's side of its dialogs: what the find window, the password
// dialogs, the import and export and the sync ask of it through their host
// interfaces.

#include "store/sealedstore.h"
#include "ui/pwd.h"
#include "ui/tvn.h"

#include <algorithm>

namespace {

// The window and the commands that reach records, disabled while the store is locked.
void enableUnlocked(TMainForm& f, bool enabled) {
    f.setEnabled(enabled);
    for (toolkit::SpeedButton* b : {f.ButtonNext, f.ButtonPre, f.ButtonFirst, f.ButtonLast,
                                    f.ButtonNew, f.ButtonChange, f.ButtonDelete, f.ButtonFind})
        b->SetEnabled(enabled);
    f.MenuPSet->SetEnabled(enabled);
}

} // namespace

// ---------------------------------------------------------------- the find window

void TMainForm::Find(const QString& text) {
    LeaveEditMode();
    // Leaving the mode does not hide Submit; left visible, Enter in view mode
    // would rewrite the record shown from the form.
    ButtonSubmit->SetVisible(false);
    FindRecord(text);
}

// ---------------------------------------------------------------- the password dialogs

void TMainForm::LockCommands() {
    enableUnlocked(*this, false);
}

void TMainForm::UnlockCommands() {
    enableUnlocked(*this, true);
    // Record 1 is shown: nothing before it, and after it only what the store holds.
    SetNavigationForShownRecord();
}

TMainForm::Attempt TMainForm::TryPassword(std::string_view password) {
    Store.SetKey(PasswordDigest(password));
    CheckPassword(password);
    if (Stopped())
        return Attempt::Stopped;
    if (PasswordAttemptCancelled)
        return Attempt::Cancelled;
    return Unlocked ? Attempt::Unlocked : Attempt::Wrong;
}

void TMainForm::PasswordDialogClosed(TPasswordDlg* dialog) {
    if (PasswordDlg == dialog)
        PasswordDlg = nullptr;
}

void TMainForm::SetPassword(int32_t digest, std::unique_ptr<SealKey> key) {
    DeletedContacts(); // read under the old key; the next Save writes it under the new one
    Store.SetKey(digest);
    Store.SetNoPassword(false);
    Store.SetSealKey(std::move(key));
    EnableSave(true);
}

void TMainForm::ClearPassword() {
    DeletedContacts();
    Store.SetKey(DefaultKey());
    Store.SetNoPassword(true);
    Store.ForgetSealKey();
    EnableSave(true);
}

// ---------------------------------------------------------------- import and sync

void TMainForm::ShowImported(int32_t number, std::optional<int32_t> count) {
    const RecordsChangedNotice notice(*this);
    if (!ButtonExit->Enabled()) {
        // The empty store's entry form: the imported records take its place.
        LeaveEditMode();
        ButtonDone->SetVisible(false);
    }
    // Widened first, so that showing the new record moves the position without a read.
    SBRec->SetMax(count.value_or(SBRec->Max()));
    CurIndex = number;
    ResetAndRead(Store.DataFile, FriendRecord, number);
    ShowRecord();
    if (SBRec->Min() == 0)
        SBRec->SetMin(1);
    ButtonNext->SetEnabled(!PeekAtEnd(Store.DataFile));
    EnableSave(true);
}

void TMainForm::ReleaseWorkingFile() {
    if (Store.DataFile.isOpen())
        Store.DataFile.close();
}

void TMainForm::TakeBackWorkingFile(int32_t number, bool saved) {
    const RecordsChangedNotice notice(*this);
    if (!saved) {
        ResetAndRead(Store.DataFile, FriendRecord, number);
        return;
    }
    EnableSave(false);
    Store.ReopenStore();
    const int32_t count = CountRecords(Store.DataFile, FriendRecord);
    CurIndex = std::clamp(number, 1, count);
    ResetAndRead(Store.DataFile, FriendRecord, CurIndex);
    ShowRecord();
    SBRec->SetMax(count);
    ButtonNext->SetEnabled(!PeekAtEnd(Store.DataFile));
}
