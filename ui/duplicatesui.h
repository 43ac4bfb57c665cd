#pragma once
// 工具 → 查找重复联系人: the groups of probable duplicates with their reasons,
// and for the group chosen its records side by side, one column a record and
// one row a field, a value to keep chosen per row. 合并 writes the result into
// the lowest-numbered record and deletes the others; every value not kept goes
// into the note. A check box per record leaves it out of the merge (a record of
// the same name whose numbers and e-mail all differ is left out at first).
// 不是重复 remembers pairs of records in the data directory's settings; the
// window lists those pairs and 恢复 takes the mark off one.

#include "duplicates/finder.h"
#include "duplicates/merge.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTableWidget>
#include <QWidget>

#include <vector>

namespace toolkit {
class Services;
}

// What the window needs of the main window.
class DuplicatesHost {
public:
    virtual ~DuplicatesHost() = default;
    virtual QString DataDir() const = 0;
    virtual std::string WorkingFile() const = 0;
    // No entry or change of a record is open.
    virtual bool InViewMode() const = 0;
    virtual toolkit::Services& Services() = 0;
    // Writes `merged` over record `kept` and deletes `removed` as Delete does
    // (in the working file only), then shows the merged record, Save enabled.
    virtual void ApplyMerge(int32_t kept, const TFriendRecord& merged,
                            const std::vector<int32_t>& removed) = 0;
};

class TDuplicatesForm : public QWidget {
    Q_OBJECT // the main window finds its open one with findChild

        public :
        // A window of its own (freed when closed); call Find() before showing it.
        TDuplicatesForm(DuplicatesHost& host, QWidget* owner);

    // Looks for the groups (progress and 取消 when it takes a while); false when cancelled.
    bool Find();

    QLabel* lblSummary;
    QListWidget* lstGroups;
    QTableWidget* tblMerge;
    QLineEdit* txtNote; // the note the merge would write
    QPushButton *ButtonMerge, *ButtonNotDuplicates, *ButtonClose;
    QLabel* lblRecords;         // above the check boxes of the shown group's records
    QWidget* boxRecords;        // holds them
    QListWidget* lstApart;      // the pairs marked 不是重复
    QPushButton* ButtonRestore; // takes the mark off the pair chosen there

    // The check box of a record (column) of the shown group: checked, it takes part in 合并.
    QCheckBox* RecordBox(int column) const { return m_boxes.at(size_t(column)); }
    bool Included(int column) const { return m_included.at(size_t(column)); }
    void Include(int column, bool on);

    const std::vector<duplicates::Group>& Groups() const { return m_groups; }
    // The record index (column) chosen for a field.
    int Choice(int field) const { return m_choices[size_t(field)]; }
    void Choose(int field, int column);

    void ButtonMergeClick();
    void ButtonNotDuplicatesClick();
    void ButtonRestoreClick();

protected:
    // Esc closes the window; its keys never reach the main window.
    void keyPressEvent(QKeyEvent* e) override;

private:
    void showGroups();
    void showGroup(int row);
    void cellChanged(QTableWidgetItem* item);
    void showNote();
    void showRecordBoxes(const duplicates::Group& g);
    void showApart();
    // The shown group's records kept in and their choices, as MergeRecords takes them.
    std::vector<TFriendRecord> includedRecords(duplicates::Choices* choices = nullptr) const;
    // Per field, the first record kept in with a value (else the first kept in); with
    // keepChosen a choice of a record still kept in stays. Sets the cells to match.
    void defaultChoices(bool keepChosen);
    void enableButtons();
    void saveApart();
    // Whether the group's records still say what they said when found.
    bool stillTheSame(const duplicates::Group& g) const;
    int current() const { return lstGroups->currentRow(); }

    DuplicatesHost& m_host;
    std::vector<duplicates::Group> m_groups;
    std::vector<TFriendRecord> m_records; // the shown group's
    duplicates::Choices m_choices{};      // by column
    std::vector<bool> m_included;         // by column
    std::vector<QCheckBox*> m_boxes;      // by column
    duplicates::NotDuplicates m_apart;
    bool m_filling = false;
};
