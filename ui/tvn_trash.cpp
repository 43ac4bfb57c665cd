// The main window's side of 最近删除: the trash it keeps for the run (saved
// with Save, shared with the sync) and the window, which talks to it through
// TrashHost, implemented here on the main window.

#include "trash/trash.h"
#include "ui/trashhost.h"
#include "ui/trashui.h"
#include "ui/tvn.h"

#include <QDateTime>

namespace {

class MainWindowTrashHost : public TrashHost {
public:
    explicit MainWindowTrashHost(TMainForm& f) : m_f(f) {}

    trash::Trash& DeletedContacts() override { return m_f.DeletedContacts(); }
    bool InEditMode() const override { return m_f.InEditMode(); }
    void RestoreContact(const TFriendRecord& record) override { m_f.RestoreContact(record); }
    QWidget* HostWindow() override { return &m_f; }

private:
    TMainForm& m_f;
};

} // namespace

trash::Trash& TMainForm::DeletedContacts() {
    if (!m_trash)
        m_trash = std::make_unique<trash::Trash>(Store.dir());
    // Read under the key of the last save: a password change reads it first (tvn_dialogs.cpp).
    m_trash->ensureLoaded(Store.saveKey(), QDateTime::currentSecsSinceEpoch());
    return *m_trash;
}

void TMainForm::RestoreContact(const TFriendRecord& record) {
    ReleaseWorkingFile();
    const int32_t number = trash::AppendToWorkingFile(Store.dir(), record);
    ShowImported(number, number);
    NotifyRecordsChanged();
}

void TMainForm::OpenTrash() {
    TTrashForm* form = findChild<TTrashForm*>(QString(), Qt::FindDirectChildrenOnly);
    if (!form) {
        auto* host = new MainWindowTrashHost(*this);
        form = new TTrashForm(*host, this);
        connect(form, &QObject::destroyed, this, [host] { delete host; });
    }
    form->Bring();
}
