#pragma once
// 联系人列表: every contact in a table with a search field that filters at
// each keystroke (name, pinyin, initials, phone digits, any searched field).
// Modeless and resizable; its keys are its own. It knows the main window only
// through ContactListHost, and the main window tells it when the working file
// may have changed (RecordsChanged).

#include "birthday/nextbirthday.h"
#include "search/contactindex.h"
#include "store/textfile.h"
#include "ui/contactlisthost.h"

#include <QAbstractTableModel>
#include <QDate>
#include <QLabel>
#include <QLineEdit>
#include <QTableView>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class QThread;

// The birthday field of the index's contacts from `first` on, as the list
// sorts it (read from the index's folded text, which keeps every character
// a date is written with).
void AppendBirthdayKeys(const search::ContactIndex& index, uint32_t first,
                        std::vector<birthday::MonthDayKey>& keys);
// Rows by the days to each one's next birthday, soonest first (latest first
// when descending), equal ones in the order they were; fields not understood
// last either way, in their order.
void SortByBirthday(std::vector<uint32_t>& rows, const std::vector<birthday::MonthDayKey>& keys,
                    birthday::NextBirthdays& next, Qt::SortOrder order);

// The rows of the list: the index's contacts that match the search, sorted.
class ContactListModel : public QAbstractTableModel {
public:
    enum Column {
        ColNumber,
        ColName,
        ColMobile,
        ColPhone,
        ColEmail,
        ColCompany,
        ColBirthday, // the next birthday: "3月12日，还有 5 天"
        ColMatch,
        ColCount
    };

    explicit ContactListModel(QObject* parent = nullptr);
    ~ContactListModel() override;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation o, int role) const override;
    void sort(int column, Qt::SortOrder order) override;

    // Reads the working file again (off this thread); rows appear as they are read.
    void rebuild(const std::string& path);
    bool building() const { return m_building; }
    void setSearch(const QString& text);
    // The number of the contact in that row; -1 when its number line holds no integer.
    int32_t numberAt(int row) const;
    // The contact (index id) in that row, and the row of a contact (-1: not in the result).
    uint32_t idAt(int row) const { return m_rows[size_t(row)]; }
    int rowOf(uint32_t id) const;

    // Who a row is, to find the contact again after the file was read anew.
    struct ContactKey {
        uint64_t hash = 0;
        uint32_t place = 0; // 1 for the file's first record
    };
    ContactKey keyOf(uint32_t id) const;
    // The contact of the index with that content, the one nearest its old
    // place when several have it.
    std::optional<uint32_t> find(const ContactKey& key) const;
    // Whether the working file still holds that contact where the index read it.
    bool stillInFile(uint32_t id) const;
    uint32_t total() const { return m_index.size(); }
    const search::ContactIndex& searchIndex() const { return m_index; }

    // Called when a build has delivered all its contacts.
    std::function<void()> OnBuilt;
    // The day the birthday column counts from: today, unless one is given
    // (tests fix it). The rows show and sort from the new day at once.
    void setToday(std::function<QDate()> today);

private:
    struct Row {
        QString fields[ColMatch];
        QString all[search::kFieldCount];
    };
    void stopBuild();
    void chunkArrived(quint64 generation, search::IndexChunk& chunk);
    void buildFinished(quint64 generation, std::vector<uint32_t> order, QString error);
    void resort();
    const Row& row(uint32_t id) const;
    QString matchText(uint32_t id) const;
    // Next birthdays counted from today; a new day starts them afresh.
    birthday::NextBirthdays& nextBirthdays() const;
    // At midnight: the birthday column shown and sorted from the new day.
    void newDay();
    void armMidnight();

    search::ContactIndex m_index;
    search::Query m_query;
    std::vector<uint32_t> m_matched; // ascending ids
    std::vector<uint32_t> m_rows;    // what the view shows
    std::vector<uint32_t> m_rank;    // a contact's place in name order
    int m_sortColumn = ColName;
    Qt::SortOrder m_sortOrder = Qt::AscendingOrder;

    std::string m_path;
    mutable std::unique_ptr<TextFile> m_reader; // the file the index was read from
    mutable QHash<uint32_t, Row> m_rowCache;
    std::vector<birthday::MonthDayKey> m_birthdays; // per contact, read with its chunk
    std::function<QDate()> m_today;
    mutable std::unique_ptr<birthday::NextBirthdays> m_next;
    QTimer* m_midnight;
    quint64 m_generation = 0;
    bool m_building = false;
    QThread* m_thread = nullptr;
    std::shared_ptr<std::atomic_bool> m_cancel;
};

class TContactListForm : public QWidget {
public:
    explicit TContactListForm(ContactListHost& host);
    ~TContactListForm() override;

    QLineEdit* txtSearch;
    QTableView* GridContacts;
    QLabel* LblCount;
    QLabel* LblStatus;
    ContactListModel* Model;

    // Shows the window (beside the main window the first time, else where the
    // user left it) with the search selected.
    void Bring();
    // The working file may have changed: the list reads it again when it did.
    void RecordsChanged();
    // Opens the contact of the current row in the main window; when the list
    // is behind the file, reads it again first and opens that same contact.
    void OpenCurrent();
    // Highlights the row of the record the main window shows, when it is in the result.
    void FollowMainWindow();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void hideEvent(QHideEvent* e) override;
    void showEvent(QShowEvent* e) override;

private:
    // Reads the working file again unless it is as the list last read it.
    void refresh(bool force = false);
    bool behind() const;
    void built();
    void open(uint32_t id, bool mayReadAgain = true);
    void follow();
    void updateCount();
    void saveGeometry();
    void escape();

    ContactListHost& m_host;
    search::FileStamp m_stamp;
    uint64_t m_version = 0;
    // After the file is read anew: the contact to open, the one to highlight.
    std::optional<ContactListModel::ContactKey> m_pendingOpen, m_reselect;
    QTimer* m_followTimer = nullptr;
    bool m_placed = false;
};
