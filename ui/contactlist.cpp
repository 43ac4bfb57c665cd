#include "ui/contactlist.h"

#include "store/codepage.h"
#include "store/record.h"
#include "toolkit/displaytext.h"
#include "toolkit/guard.h"
#include "toolkit/usersettings.h"
#include "toolkit/windowplace.h"

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPushButton>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace {

const char* const kHeaders[] = {"编号", "姓名", "手机", "电话", "E-mail", "公司", "生日", "匹配"};
// The record fields each column shows; the placeholder "-" shows empty.
constexpr std::string TFriendRecord::*kColumnFields[] = {
    &TFriendRecord::Num,    &TFriendRecord::Name,  &TFriendRecord::Mobile,
    &TFriendRecord::Phone1, &TFriendRecord::Email, &TFriendRecord::Company};
constexpr int kRowCacheSize = 1024;
// The birthday among the index's fields.
constexpr int kBirthField = 2;
static_assert(kSearchedFields[kBirthField] == &TFriendRecord::Birth);

QString shown(const std::string& bytes) {
    return bytes == "-" ? QString() : FromCodePage(bytes);
}

} // namespace

void AppendBirthdayKeys(const search::ContactIndex& index, uint32_t first,
                        std::vector<birthday::MonthDayKey>& keys) {
    for (uint32_t id = first; id < index.size(); ++id) {
        const std::string_view field = index.field(id, kBirthField);
        keys.push_back(
            field.empty() ? 0 : birthday::MonthDayKeyOf(birthday::ParseBirthdateUtf8(field)));
    }
}

void SortByBirthday(std::vector<uint32_t>& rows, const std::vector<birthday::MonthDayKey>& keys,
                    birthday::NextBirthdays& next, Qt::SortOrder order) {
    const auto keyOf = [&](uint32_t id) -> birthday::MonthDayKey {
        return id < keys.size() ? keys[id] : 0;
    };
    const auto understood = std::stable_partition(rows.begin(), rows.end(),
                                                  [&](uint32_t id) { return keyOf(id) != 0; });
    // Worked out once per key: a million rows share at most a few thousand.
    const auto daysOf = [&](uint32_t id) { return next.daysLeft(keyOf(id)); };
    if (order == Qt::AscendingOrder)
        std::stable_sort(rows.begin(), understood,
                         [&](uint32_t a, uint32_t b) { return daysOf(a) < daysOf(b); });
    else
        std::stable_sort(rows.begin(), understood,
                         [&](uint32_t a, uint32_t b) { return daysOf(a) > daysOf(b); });
}

// ---------------------------------------------------------------- model

ContactListModel::ContactListModel(QObject* parent)
    : QAbstractTableModel(parent), m_midnight(new QTimer(this)) {
    // A list left open over midnight counts from the new day, in its order too.
    m_midnight->setObjectName(QStringLiteral("midnight"));
    m_midnight->setSingleShot(true);
    m_midnight->setTimerType(Qt::VeryCoarseTimer);
    connect(m_midnight, &QTimer::timeout, this, [this] { toolkit::Guarded([&] { newDay(); }); });
    armMidnight();
}

void ContactListModel::armMidnight() {
    const QDateTime now = QDateTime::currentDateTime();
    // A second past midnight, so that the clock has surely turned.
    m_midnight->start(int(now.msecsTo(QDateTime(now.date().addDays(1), QTime(0, 0, 1)))));
}

void ContactListModel::newDay() {
    const QDate before = m_next ? m_next->from() : QDate();
    if (nextBirthdays().from() != before) {
        if (m_sortColumn == ColBirthday)
            resort();
        else if (!m_rows.empty())
            emit dataChanged(index(0, ColBirthday), index(rowCount() - 1, ColBirthday));
    }
    armMidnight();
}

ContactListModel::~ContactListModel() {
    stopBuild();
}

int ContactListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_rows.size());
}

int ContactListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColCount;
}

void ContactListModel::setToday(std::function<QDate()> today) {
    m_today = std::move(today);
    nextBirthdays();
    resort();
}

birthday::NextBirthdays& ContactListModel::nextBirthdays() const {
    const QDate today = m_today ? m_today() : QDate::currentDate();
    if (!m_next || m_next->from() != today) {
        m_next = std::make_unique<birthday::NextBirthdays>(today);
        m_rowCache.clear();
    }
    return *m_next;
}

QVariant ContactListModel::headerData(int section, Qt::Orientation o, int role) const {
    if (o == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < ColCount)
        return QString::fromUtf8(kHeaders[section]);
    return QAbstractTableModel::headerData(section, o, role);
}

const ContactListModel::Row& ContactListModel::row(uint32_t id) const {
    if (const auto it = m_rowCache.constFind(id); it != m_rowCache.constEnd())
        return *it;
    if (m_rowCache.size() >= kRowCacheSize)
        m_rowCache.clear();
    Row r;
    birthday::NextBirthdays& next = nextBirthdays();
    try {
        TFriendRecord rec;
        m_reader->seek(m_index.entry(id).fileOffset);
        ReadRecord(*m_reader, rec);
        if (rec.Num.starts_with('#'))
            rec.Num.erase(0, 1);
        for (int c = 0; c < ColBirthday; ++c)
            r.fields[c] = shown(rec.*kColumnFields[c]);
        // One phone column: the second number when the first is blank.
        if (r.fields[ColPhone].isEmpty())
            r.fields[ColPhone] = shown(rec.Phone2);
        // Read from the field as typed; a field not understood shows as it is.
        r.fields[ColBirthday] = birthday::BirthdayColumnCell(shown(rec.Birth), next).text;
        for (int f = 0; f < search::kFieldCount; ++f)
            r.all[f] = shown(rec.*kSearchedFields[size_t(f)]);
    } catch (const std::exception&) {
        // The file the index was read from is gone: the row stays blank until
        // the rebuild that follows every change.
    }
    return *m_rowCache.insert(id, r);
}

QString ContactListModel::matchText(uint32_t id) const {
    // Why a row matched when the name does not say it: each word found
    // elsewhere, with the field that holds it.
    QStringList parts;
    const Row& r = row(id);
    for (const search::Query::Word& w : m_query.words) {
        const search::MatchReason why = m_index.reason(id, w);
        if (why.field == search::FieldName)
            continue;
        QString part;
        if (why.pinyin)
            part = QStringLiteral("拼音：") + QString::fromStdString(m_index.namePinyin(id));
        else if (why.field > 0)
            part = search::fieldLabel(why.field) + QStringLiteral("：") +
                   toolkit::DisplayText(r.all[why.field]);
        if (!part.isEmpty() && !parts.contains(part))
            parts << part;
    }
    return parts.join(QStringLiteral("；"));
}

QVariant ContactListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= int(m_rows.size()))
        return {};
    const uint32_t id = m_rows[size_t(index.row())];
    if (role == Qt::DisplayRole) {
        if (index.column() == ColMatch)
            return matchText(id);
        if (index.column() == ColBirthday)
            nextBirthdays(); // a new day shows the rows afresh
        // Cut and isolated: a field of any length or direction leaves the row readable.
        return toolkit::DisplayText(row(id).fields[index.column()]);
    }
    if (role == Qt::ToolTipRole) {
        const QString why = matchText(id);
        return why.isEmpty() ? QVariant() : QVariant(why);
    }
    return {};
}

int32_t ContactListModel::numberAt(int r) const {
    if (r < 0 || r >= int(m_rows.size()))
        return -1;
    return m_index.entry(m_rows[size_t(r)]).number;
}

int ContactListModel::rowOf(uint32_t id) const {
    const auto it = std::find(m_rows.begin(), m_rows.end(), id);
    return it == m_rows.end() ? -1 : int(it - m_rows.begin());
}

ContactListModel::ContactKey ContactListModel::keyOf(uint32_t id) const {
    return {m_index.entry(id).contentHash, id + 1};
}

std::optional<uint32_t> ContactListModel::find(const ContactKey& key) const {
    std::optional<uint32_t> best;
    uint32_t bestDistance = UINT32_MAX;
    for (uint32_t id = 0; id < m_index.size(); ++id) {
        if (m_index.entry(id).contentHash != key.hash)
            continue;
        const uint32_t place = id + 1;
        const uint32_t distance = place > key.place ? place - key.place : key.place - place;
        if (distance < bestDistance) {
            best = id;
            bestDistance = distance;
        }
    }
    return best;
}

bool ContactListModel::stillInFile(uint32_t id) const {
    if (id >= m_index.size())
        return false;
    const search::IndexEntry& e = m_index.entry(id);
    try {
        TextFile f(m_path);
        f.reset();
        f.seek(e.fileOffset);
        if (f.eof())
            return false;
        TFriendRecord r;
        ReadRecord(f, r);
        std::string_view num(r.Num);
        if (num.starts_with('#'))
            num.remove_prefix(1);
        return num == std::to_string(e.number) && search::RecordContentHash(r) == e.contentHash;
    } catch (const std::exception&) {
        return false;
    }
}

void ContactListModel::stopBuild() {
    if (m_cancel)
        *m_cancel = true;
    if (m_thread) {
        m_thread->wait();
        delete m_thread;
        m_thread = nullptr;
    }
    m_building = false;
}

void ContactListModel::rebuild(const std::string& path) {
    stopBuild();
    beginResetModel();
    m_path = path;
    m_index.clear();
    m_matched.clear();
    m_rows.clear();
    m_rank.clear();
    m_rowCache.clear();
    m_birthdays.clear();
    m_reader = std::make_unique<TextFile>(path);
    try {
        m_reader->reset();
    } catch (const std::exception&) {
        // No working file yet: an empty list.
    }
    endResetModel();

    const quint64 generation = ++m_generation;
    m_cancel = std::make_shared<std::atomic_bool>(false);
    m_building = true;
    QPointer<ContactListModel> self(this);
    auto cancel = m_cancel;
    m_thread = QThread::create([self, cancel, path, generation] {
        std::vector<uint32_t> order;
        QString error;
        try {
            auto built = search::BuildIndex(
                path,
                [&](search::IndexChunk&& chunk) {
                    auto shared = std::make_shared<search::IndexChunk>(std::move(chunk));
                    QMetaObject::invokeMethod(
                        self,
                        [self, generation, shared] {
                            if (self)
                                self->chunkArrived(generation, *shared);
                        },
                        Qt::QueuedConnection);
                },
                *cancel);
            if (!built)
                return;
            order = std::move(*built);
        } catch (const std::exception& e) {
            error = QString::fromLocal8Bit(e.what());
        }
        QMetaObject::invokeMethod(
            self,
            [self, generation, order = std::move(order), error]() mutable {
                if (self)
                    self->buildFinished(generation, std::move(order), error);
            },
            Qt::QueuedConnection);
    });
    m_thread->start();
}

void ContactListModel::chunkArrived(quint64 generation, search::IndexChunk& chunk) {
    if (generation != m_generation)
        return;
    const uint32_t first = m_index.size();
    m_index.append(std::move(chunk));
    AppendBirthdayKeys(m_index, first, m_birthdays);
    std::vector<uint32_t> fresh(m_index.size() - first);
    for (uint32_t i = 0; i < fresh.size(); ++i)
        fresh[i] = first + i;
    const std::vector<uint32_t> matched = m_index.match(m_query, &fresh);
    if (matched.empty())
        return;
    // Until the build ends rows come in file order, at the end of the list.
    m_matched.insert(m_matched.end(), matched.begin(), matched.end());
    beginInsertRows({}, int(m_rows.size()), int(m_rows.size() + matched.size()) - 1);
    m_rows.insert(m_rows.end(), matched.begin(), matched.end());
    endInsertRows();
}

void ContactListModel::buildFinished(quint64 generation, std::vector<uint32_t> order,
                                     QString error) {
    if (generation != m_generation)
        return;
    if (m_thread) {
        m_thread->wait();
        delete m_thread;
        m_thread = nullptr;
    }
    m_building = false;
    if (error.isEmpty() && order.size() == m_index.size()) {
        m_rank.assign(order.size(), 0);
        for (uint32_t r = 0; r < order.size(); ++r)
            m_rank[order[r]] = r;
        m_index.setNameOrder(std::move(order));
    }
    resort();
    if (OnBuilt)
        OnBuilt();
}

void ContactListModel::setSearch(const QString& text) {
    search::Query q = search::Query::parse(text);
    // A longer text can only match fewer: only the previous result is looked at.
    if (q.narrows(m_query))
        m_matched = m_index.match(q, &m_matched);
    else
        m_matched = m_index.match(q);
    m_query = std::move(q);
    resort();
}

void ContactListModel::sort(int column, Qt::SortOrder order) {
    m_sortColumn = column;
    m_sortOrder = order;
    resort();
}

void ContactListModel::resort() {
    beginResetModel();
    m_rows = m_matched;
    const bool ranked = m_rank.size() == m_index.size();
    const auto byName = [&](uint32_t a, uint32_t b) {
        return ranked ? m_rank[a] < m_rank[b] : a < b;
    };
    switch (m_sortColumn) {
    case ColNumber:
        std::stable_sort(m_rows.begin(), m_rows.end(), [&](uint32_t a, uint32_t b) {
            return m_index.entry(a).number < m_index.entry(b).number;
        });
        break;
    case ColName:
        std::sort(m_rows.begin(), m_rows.end(), byName);
        break;
    case ColBirthday:
        // Not understood last in either order: the order is the sort's own.
        std::sort(m_rows.begin(), m_rows.end(), byName);
        SortByBirthday(m_rows, m_birthdays, nextBirthdays(), m_sortOrder);
        endResetModel();
        return;
    default: {
        const int field = m_sortColumn == ColMobile    ? search::FieldMobile
                          : m_sortColumn == ColPhone   ? search::FieldPhone1
                          : m_sortColumn == ColEmail   ? search::FieldEmail
                          : m_sortColumn == ColCompany ? search::FieldCompany
                                                       : -1;
        std::sort(m_rows.begin(), m_rows.end(), byName);
        if (field >= 0)
            std::stable_sort(m_rows.begin(), m_rows.end(), [&](uint32_t a, uint32_t b) {
                return m_index.field(a, field) < m_index.field(b, field);
            });
        break;
    }
    }
    if (m_sortOrder == Qt::DescendingOrder)
        std::reverse(m_rows.begin(), m_rows.end());
    endResetModel();
}

// ---------------------------------------------------------------- window

TContactListForm::TContactListForm(ContactListHost& host)
    : QWidget(nullptr, Qt::Window), m_host(host) {
    setObjectName(QStringLiteral("ContactListForm"));
    setWindowTitle(QStringLiteral("联系人列表"));
    setAccessibleName(QStringLiteral("联系人列表"));
    setWindowIcon(QIcon(QStringLiteral(":/pictures/tolvane.png")));

    txtSearch = new QLineEdit(this);
    txtSearch->setObjectName(QStringLiteral("txtSearch"));
    txtSearch->setAccessibleName(QStringLiteral("搜索"));
    txtSearch->setPlaceholderText(QStringLiteral("姓名、拼音、电话、公司……"));
    txtSearch->setClearButtonEnabled(true);

    Model = new ContactListModel(this);
    GridContacts = new QTableView(this);
    GridContacts->setObjectName(QStringLiteral("GridContacts"));
    GridContacts->setAccessibleName(QStringLiteral("联系人"));
    GridContacts->setModel(Model);
    GridContacts->setSelectionBehavior(QAbstractItemView::SelectRows);
    GridContacts->setSelectionMode(QAbstractItemView::SingleSelection);
    GridContacts->setEditTriggers(QAbstractItemView::NoEditTriggers);
    GridContacts->setTabKeyNavigation(false);
    GridContacts->setWordWrap(false);
    GridContacts->verticalHeader()->hide();
    GridContacts->verticalHeader()->setDefaultSectionSize(GridContacts->fontMetrics().height() + 6);
    GridContacts->horizontalHeader()->setStretchLastSection(true);
    GridContacts->horizontalHeader()->setSortIndicator(ContactListModel::ColName,
                                                       Qt::AscendingOrder);
    GridContacts->setSortingEnabled(true);
    const int widths[] = {60, 90, 130, 120, 170, 150, 250};
    for (int c = 0; c < int(std::size(widths)); ++c)
        GridContacts->setColumnWidth(c, widths[c]);

    // No accessible names of their own: a screen reader reads their text.
    LblCount = new QLabel(this);
    LblCount->setObjectName(QStringLiteral("LblCount"));
    LblStatus = new QLabel(this);
    LblStatus->setObjectName(QStringLiteral("LblStatus"));
    LblStatus->setWordWrap(true);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->setSpacing(4);
    layout->addWidget(txtSearch);
    layout->addWidget(GridContacts, 1);
    layout->addWidget(LblCount);
    layout->addWidget(LblStatus);
    auto* trashButton = new QPushButton(QStringLiteral("最近删除"), this);
    trashButton->setObjectName(QStringLiteral("ButtonTrash"));
    trashButton->setAccessibleName(QStringLiteral("最近删除"));
    connect(trashButton, &QPushButton::clicked, this,
            [this] { toolkit::Guarded([&] { m_host.OpenTrash(); }); });
    layout->addWidget(trashButton, 0, Qt::AlignLeft);
    resize(1070, 460);

    connect(txtSearch, &QLineEdit::textChanged, this, [this](const QString& text) {
        toolkit::Guarded([&] {
            LblStatus->clear();
            Model->setSearch(text);
            updateCount();
            follow();
        });
    });
    m_followTimer = new QTimer(this);
    m_followTimer->setSingleShot(true);
    m_followTimer->setInterval(0);
    connect(m_followTimer, &QTimer::timeout, this, [this] { toolkit::Guarded([&] { follow(); }); });
    connect(GridContacts, &QAbstractItemView::doubleClicked, this,
            [this](const QModelIndex&) { toolkit::Guarded([&] { OpenCurrent(); }); });
    connect(Model, &QAbstractItemModel::rowsInserted, this, [this] { updateCount(); });
    connect(Model, &QAbstractItemModel::modelReset, this, [this] { updateCount(); });
    Model->OnBuilt = [this] { built(); };
    txtSearch->installEventFilter(this);
    GridContacts->installEventFilter(this);

    if (auto settings = toolkit::OpenUserSettings(m_host.DataDirectory())) {
        const QByteArray geometry =
            settings->value(QStringLiteral("ContactList/geometry")).toByteArray();
        // Only a size and place that fit the screen: else the default placement.
        if (toolkit::RestoreWindowGeometry(this, geometry))
            m_placed = true;
    }
}

TContactListForm::~TContactListForm() {
    if (!isHidden())
        saveGeometry();
}

void TContactListForm::updateCount() {
    const uint32_t total = Model->total();
    const QString rows = QString::number(Model->rowCount());
    if (txtSearch->text().trimmed().isEmpty())
        LblCount->setText(QStringLiteral("共 %1 位联系人").arg(total));
    else
        LblCount->setText(QStringLiteral("找到 %1 位（共 %2 位）").arg(rows).arg(total));
    if (Model->building())
        LblCount->setText(LblCount->text() + QStringLiteral("，正在读取……"));
}

void TContactListForm::Bring() {
    if (!m_placed) {
        // Beside the main window, on its right when the screen has room, else on its left.
        m_placed = true;
        // Where neither side has room for the whole width (a centred main
        // window on a 1920-pixel screen), the wider side takes a narrower
        // list, and the list never starts off the screen.
        const QRect main = m_host.HostWindow()->frameGeometry();
        const QScreen* screen = m_host.HostWindow()->screen();
        const QRect avail = screen ? screen->availableGeometry() : QRect();
        int x = main.right() + 1;
        int y = main.top();
        if (avail.isValid()) {
            // Before it is first shown the list has no frame yet: the main
            // window's tells how wide the window manager's will be.
            const int frame = std::max({0, frameGeometry().width() - width(),
                                        main.width() - m_host.HostWindow()->width()});
            const int roomRight = avail.right() - main.right();
            const int roomLeft = main.left() - avail.left();
            const int wanted = width() + frame;
            constexpr int kNarrowest = 400; // the columns scroll
            if (roomRight < wanted && roomLeft >= wanted) {
                x = main.left() - wanted;
            } else if (roomRight < wanted) {
                const bool right = roomRight >= roomLeft;
                const int room = right ? roomRight : roomLeft;
                if (room - frame >= kNarrowest) {
                    resize(room - frame, height());
                    x = right ? main.right() + 1 : avail.left();
                } else {
                    // A small screen: over the main window, as wide as the screen allows.
                    resize(std::min(width(), avail.width() - frame), height());
                    x = std::clamp(x, avail.left(),
                                   std::max(avail.left(), avail.right() + 1 - width() - frame));
                }
            }
            y = std::clamp(y, avail.top(),
                           std::max(avail.top(), avail.bottom() + 1 - frameGeometry().height()));
        }
        move(x, y);
    }
    refresh();
    show();
    raise();
    activateWindow();
    txtSearch->setFocus();
    txtSearch->selectAll();
    FollowMainWindow();
}

void TContactListForm::RecordsChanged() {
    // A closed list reads the file again when it is brought back.
    if (!isHidden())
        refresh();
}

bool TContactListForm::behind() const {
    return m_host.RecordsVersion() != m_version ||
           search::FileStamp::of(m_host.WorkingFilePath()) != m_stamp;
}

void TContactListForm::refresh(bool force) {
    const std::string path = m_host.WorkingFilePath();
    const search::FileStamp stamp = search::FileStamp::of(path);
    const uint64_t version = m_host.RecordsVersion();
    if (!force && stamp == m_stamp && version == m_version &&
        (Model->total() > 0 || Model->building()))
        return;
    m_stamp = stamp;
    m_version = version;
    Model->rebuild(path);
    Model->setSearch(txtSearch->text());
    updateCount();
}

void TContactListForm::built() {
    updateCount();
    if (behind()) {
        refresh(); // the file changed again while it was read
        return;
    }
    if (m_pendingOpen) {
        const ContactListModel::ContactKey key = *m_pendingOpen;
        m_pendingOpen.reset();
        if (const std::optional<uint32_t> id = Model->find(key)) {
            open(*id, false);
        } else {
            LblStatus->setText(
                QStringLiteral("列表已重新读取：这位联系人已更改或已不在通讯录中，请重新选择。"));
        }
    }
    follow();
}

void TContactListForm::OpenCurrent() {
    const QModelIndex current = GridContacts->currentIndex();
    const int row = current.isValid() ? current.row() : (Model->rowCount() > 0 ? 0 : -1);
    if (row < 0)
        return;
    if (m_host.InEditMode()) {
        LblStatus->setText(
            QStringLiteral("主窗口正在编辑记录：请先完成或取消编辑，再打开联系人。"));
        return;
    }
    if (Model->numberAt(row) < 0) {
        LblStatus->setText(QStringLiteral("这个联系人的编号不是整数，无法打开。"));
        return;
    }
    const uint32_t id = Model->idAt(row);
    if (behind()) {
        // The row speaks of the file as it was: the contact is looked for in
        // the file as it is now, and opened there.
        m_pendingOpen = Model->keyOf(id);
        LblStatus->setText(QStringLiteral("通讯录已更改，正在重新读取列表……"));
        refresh();
        return;
    }
    open(id);
}

void TContactListForm::open(uint32_t id, bool mayReadAgain) {
    if (m_host.InEditMode()) {
        LblStatus->setText(
            QStringLiteral("主窗口正在编辑记录：请先完成或取消编辑，再打开联系人。"));
        return;
    }
    // Changed without the list being told: read again, then open who it was.
    if (!Model->stillInFile(id)) {
        if (!mayReadAgain) {
            LblStatus->setText(QStringLiteral("无法打开这位联系人。"));
            return;
        }
        m_pendingOpen = Model->keyOf(id);
        LblStatus->setText(QStringLiteral("通讯录已更改，正在重新读取列表……"));
        refresh(true);
        return;
    }
    if (!m_host.OpenRecord(int32_t(id + 1))) {
        LblStatus->setText(QStringLiteral("无法打开这位联系人。"));
        return;
    }
    LblStatus->clear();
}

void TContactListForm::FollowMainWindow() {
    if (!isHidden())
        m_followTimer->start();
}

void TContactListForm::follow() {
    if (isHidden() || Model->building() || behind())
        return; // the reading that follows a change ends with a follow
    const int32_t place = m_host.ShownRecord();
    const int row =
        place >= 1 && uint32_t(place) <= Model->total() ? Model->rowOf(uint32_t(place - 1)) : -1;
    QItemSelectionModel* selection = GridContacts->selectionModel();
    if (row < 0) {
        // No highlight on anyone else.
        selection->clear();
        return;
    }
    const QModelIndex cell = Model->index(row, ContactListModel::ColName);
    selection->setCurrentIndex(cell,
                               QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    GridContacts->scrollTo(cell);
}

void TContactListForm::escape() {
    // The first Esc clears the search, the second closes the window.
    if (!txtSearch->text().isEmpty()) {
        txtSearch->clear();
        txtSearch->setFocus();
    } else {
        close();
    }
}

bool TContactListForm::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress)
        return QWidget::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    const int k = key->key();
    bool handled = false;
    toolkit::Guarded([&] {
        if (k == Qt::Key_Escape) {
            escape();
            handled = true;
        } else if (k == Qt::Key_Return || k == Qt::Key_Enter) {
            OpenCurrent();
            handled = true;
        } else if (watched == txtSearch && k == Qt::Key_Down && Model->rowCount() > 0) {
            // To the first of the result, whichever row the main window's record holds.
            GridContacts->setFocus();
            GridContacts->setCurrentIndex(Model->index(0, 0));
            GridContacts->selectRow(0);
            handled = true;
        } else if (watched == GridContacts && k == Qt::Key_Up &&
                   GridContacts->currentIndex().row() <= 0) {
            txtSearch->setFocus();
            handled = true;
        } else if (watched == GridContacts && !key->text().isEmpty() &&
                   key->text().at(0).isPrint() &&
                   !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
            // Typing in the list goes on in the search field.
            txtSearch->setFocus();
            txtSearch->insert(key->text());
            handled = true;
        }
    });
    return handled;
}

void TContactListForm::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
}

void TContactListForm::hideEvent(QHideEvent* e) {
    saveGeometry();
    QWidget::hideEvent(e);
}

void TContactListForm::saveGeometry() {
    const QString key = QStringLiteral("ContactList/geometry");
    const QByteArray geometry = QWidget::saveGeometry();
    // Unchanged: the file is not written again at every hide.
    if (auto settings = toolkit::OpenUserSettings(m_host.DataDirectory(), true);
        settings && settings->value(key).toByteArray() != geometry)
        settings->setValue(key, geometry);
}
