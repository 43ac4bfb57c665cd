// The main window's side of 工具 → 查找重复联系人: the window talks to it through
// DuplicatesHost, which this file implements on the main window.

#include "duplicates/merge.h"
#include "ui/duplicatesui.h"
#include "ui/tvn.h"

#include <QFile>

namespace {

class MainWindowHost : public DuplicatesHost {
public:
    explicit MainWindowHost(TMainForm& f) : m_f(f) {}

    QString DataDir() const override {
        return QFile::decodeName(QByteArray::fromStdString(m_f.Store.dir()));
    }
    std::string WorkingFile() const override { return m_f.PathOf(kWorkingFile); }
    bool InViewMode() const override { return m_f.ButtonExit->Enabled(); }
    toolkit::Services& Services() override { return m_f.Services(); }

    void ApplyMerge(int32_t kept, const TFriendRecord& merged,
                    const std::vector<int32_t>& removed) override {
        const RecordsChangedNotice notice(m_f);
        TextFile& data = m_f.Store.DataFile;
        TextFile& temp = m_f.Store.TempFile;
        temp.assign(m_f.PathOf("tmp.tvn"));
        duplicates::RewriteMerged(data, temp, kept, merged, removed);
        // Narrowed after the rewrite: a position it clamps shows a record of the new file.
        m_f.SBRec->SetMax(std::max(m_f.SBRec->Max() - int32_t(removed.size()), 1));
        m_f.TargetIndex = kept;
        m_f.CurIndex = kept;
        ResetAndRead(data, m_f.FriendRecord, kept);
        m_f.ShowRecord();
        m_f.ButtonNext->SetEnabled(!PeekAtEnd(data));
        m_f.EnableSave(true);
    }

private:
    TMainForm& m_f;
};

} // namespace

void TMainForm::MenuDuplicatesClick() {
    // One window: a second click looks again in the one that is open.
    TDuplicatesForm* form = findChild<TDuplicatesForm*>(QString(), Qt::FindDirectChildrenOnly);
    if (!form) {
        auto* host = new MainWindowHost(*this);
        form = new TDuplicatesForm(*host, this);
        connect(form, &QObject::destroyed, this, [host] { delete host; });
    }
    if (!form->Find()) {
        if (!form->isVisible())
            form->close();
        return;
    }
    form->show();
    form->raise();
    form->activateWindow();
}
