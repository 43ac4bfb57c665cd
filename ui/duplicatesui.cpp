#include "ui/duplicatesui.h"

#include "store/codepage.h"
#include "store/files.h"
#include "store/textfile.h"
#include "toolkit/displaytext.h"
#include "toolkit/guard.h"
#include "toolkit/services.h"
#include "toolkit/usersettings.h"
#include "ui/look.h"

#include <QFile>
#include <QHBoxLayout>
#include <QHash>
#include <QHeaderView>
#include <QKeyEvent>
#include <QProgressDialog>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <utility>

using namespace duplicates;

namespace {

using toolkit::MsgButtons;
using toolkit::MsgKind;

// The records of the given numbers (ascending), read in one pass up to the last.
std::vector<TFriendRecord> readRecords(const std::string& path,
                                       const std::vector<int32_t>& numbers) {
    std::vector<TFriendRecord> out;
    TextFile f(path);
    f.reset();
    TFriendRecord r;
    int32_t at = 0;
    for (const int32_t n : numbers) {
        for (; at < n; ++at)
            ReadRecord(f, r);
        out.push_back(r);
    }
    f.close();
    return out;
}

QString numbersText(const std::vector<int32_t>& numbers) {
    QStringList parts;
    for (const int32_t n : numbers)
        parts << QString::number(n);
    return parts.join(QStringLiteral("、"));
}

QLabel* buddyLabel(const char* caption, QWidget* buddy, QWidget* parent) {
    auto* l = new QLabel(QString::fromUtf8(caption), parent);
    l->setBuddy(buddy);
    return l;
}

QPushButton* button(const char* name, const char* caption, const char* accessible,
                    QWidget* parent) {
    auto* b = new QPushButton(QString::fromUtf8(caption), parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setAccessibleName(QString::fromUtf8(accessible));
    b->setAutoDefault(false);
    return b;
}

} // namespace

TDuplicatesForm::TDuplicatesForm(DuplicatesHost& host, QWidget* owner)
    : QWidget(owner, Qt::Window), m_host(host) {
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("DuplicatesForm"));
    setWindowTitle(QStringLiteral("查找重复联系人"));
    setAccessibleName(windowTitle());
    setFont(UiFont(12));

    lblSummary = new QLabel(this);
    lblSummary->setObjectName(QStringLiteral("lblSummary"));
    lblSummary->setWordWrap(true);

    lstGroups = new QListWidget(this);
    lstGroups->setObjectName(QStringLiteral("lstGroups"));
    lstGroups->setAccessibleName(QStringLiteral("可能重复的联系人"));
    lstGroups->setMinimumWidth(260);

    tblMerge = new QTableWidget(this);
    tblMerge->setObjectName(QStringLiteral("tblMerge"));
    tblMerge->setAccessibleName(QStringLiteral("每一行选择要保留的值"));
    tblMerge->setSelectionMode(QAbstractItemView::SingleSelection);
    tblMerge->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tblMerge->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);

    txtNote = new QLineEdit(this);
    txtNote->setObjectName(QStringLiteral("txtNote"));
    txtNote->setAccessibleName(QStringLiteral("合并后的备注"));
    txtNote->setReadOnly(true);

    boxRecords = new QWidget(this);
    boxRecords->setObjectName(QStringLiteral("boxRecords"));
    boxRecords->setAccessibleName(QStringLiteral("参加合并的记录"));
    new QHBoxLayout(boxRecords);
    boxRecords->layout()->setContentsMargins(0, 0, 0, 0);
    lblRecords = new QLabel(
        QStringLiteral("参加合并的记录(&R)（不勾选的不合并；“不是重复”把它们与勾选的分开）："),
        this);

    lstApart = new QListWidget(this);
    lstApart->setObjectName(QStringLiteral("lstApart"));
    lstApart->setAccessibleName(QStringLiteral("标为不是重复的"));
    ButtonRestore = button("ButtonRestore", "恢复(&E)", "恢复", this);

    ButtonMerge = button("ButtonMerge", "合并(&M)", "合并", this);
    ButtonNotDuplicates = button("ButtonNotDuplicates", "不是重复(&N)", "不是重复", this);
    ButtonClose = button("ButtonClose", "关闭(&C)", "关闭", this);

    auto* left = new QVBoxLayout;
    left->addWidget(buddyLabel("可能重复的联系人(&G)：", lstGroups, this));
    left->addWidget(lstGroups, 2);
    left->addWidget(buddyLabel("标为不是重复的(&P)：", lstApart, this));
    left->addWidget(lstApart, 1);
    left->addWidget(ButtonRestore, 0, Qt::AlignRight);
    auto* right = new QVBoxLayout;
    right->addWidget(lblRecords);
    right->addWidget(boxRecords);
    right->addWidget(buddyLabel("每一行选择要保留的值(&V)，未选的值都写进备注：", tblMerge, this));
    right->addWidget(tblMerge);
    right->addWidget(buddyLabel("合并后的备注(&O)：", txtNote, this));
    right->addWidget(txtNote);
    auto* middle = new QHBoxLayout;
    middle->addLayout(left, 1);
    middle->addLayout(right, 3);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    for (QPushButton* b : {ButtonMerge, ButtonNotDuplicates, ButtonClose})
        buttons->addWidget(b);
    auto* all = new QVBoxLayout(this);
    all->addWidget(lblSummary);
    all->addLayout(middle, 1);
    all->addLayout(buttons);
    resize(900, 600);

    connect(lstGroups, &QListWidget::currentRowChanged, this,
            [this](int row) { toolkit::Guarded([&] { showGroup(row); }); });
    connect(tblMerge, &QTableWidget::itemChanged, this,
            [this](QTableWidgetItem* item) { toolkit::Guarded([&] { cellChanged(item); }); });
    connect(ButtonMerge, &QPushButton::clicked, this,
            [this] { toolkit::Guarded([&] { ButtonMergeClick(); }); });
    connect(ButtonNotDuplicates, &QPushButton::clicked, this,
            [this] { toolkit::Guarded([&] { ButtonNotDuplicatesClick(); }); });
    connect(ButtonRestore, &QPushButton::clicked, this,
            [this] { toolkit::Guarded([&] { ButtonRestoreClick(); }); });
    connect(lstApart, &QListWidget::currentRowChanged, this,
            [this] { ButtonRestore->setEnabled(lstApart->currentRow() >= 0); });
    connect(ButtonClose, &QPushButton::clicked, this, &QWidget::close);

    // Read only when there: the file is made by the first 不是重复.
    if (QFile::exists(toolkit::UserSettingsPath(m_host.DataDir())))
        m_apart.Load(*toolkit::OpenUserSettings(m_host.DataDir()));
}

bool TDuplicatesForm::Find() {
    std::optional<std::vector<Group>> found;
    {
        QProgressDialog progress(QStringLiteral("正在查找重复的联系人……"), QStringLiteral("取消"),
                                 0, 1000, this);
        progress.setObjectName(QStringLiteral("ProgressDialog"));
        progress.setWindowTitle(windowTitle());
        progress.setAccessibleName(windowTitle());
        progress.setWindowModality(Qt::WindowModal);
        progress.setMinimumDuration(500);
        found = FindDuplicates(m_host.WorkingFile(), m_apart, [&](int64_t done, int64_t total) {
            progress.setValue(total > 0 ? int(std::clamp<int64_t>(done * 1000 / total, 0, 999))
                                        : 0);
            return !progress.wasCanceled();
        });
    }
    if (!found)
        return false;
    m_groups = std::move(*found);
    showGroups();
    showApart();
    return true;
}

void TDuplicatesForm::showGroups() {
    const int keep = std::max(current(), 0);
    {
        const QSignalBlocker quiet(lstGroups);
        lstGroups->clear();
        for (const Group& g : m_groups) {
            // The values a reason quotes (a name, a company) cut and isolated as in the list.
            std::vector<Reason> shown = g.reasons;
            for (Reason& r : shown)
                r.value = toolkit::DisplayText(r.value);
            lstGroups->addItem(QStringLiteral("记录 %1：%2")
                                   .arg(numbersText(g.numbers), ReasonsText(shown, true)));
        }
    }
    if (m_groups.empty()) {
        lblSummary->setText(QStringLiteral("没有找到可能重复的联系人。 ^_^"));
        showGroup(-1);
        return;
    }
    lblSummary->setText(QStringLiteral("找到 %1 组可能重复的联系人。选出一组，在每一行点选要保留的"
                                       "值，再点“合并”。")
                            .arg(m_groups.size()));
    const int row = std::min(keep, int(m_groups.size()) - 1);
    {
        const QSignalBlocker quiet(lstGroups);
        lstGroups->setCurrentRow(row);
    }
    showGroup(row);
}

void TDuplicatesForm::showGroup(int row) {
    const QSignalBlocker quiet(tblMerge);
    m_filling = true;
    tblMerge->clear();
    const bool any = row >= 0 && row < int(m_groups.size());
    m_records.clear();
    m_included.clear();
    if (!any) {
        tblMerge->setRowCount(0);
        tblMerge->setColumnCount(0);
        txtNote->clear();
        showRecordBoxes({});
        enableButtons();
        m_filling = false;
        return;
    }
    const Group& g = m_groups[size_t(row)];
    m_records = readRecords(m_host.WorkingFile(), g.numbers);
    const std::vector<bool> other = SameNameOtherContacts(m_records);
    for (const bool o : other)
        m_included.push_back(!o);
    tblMerge->setRowCount(kFieldCount);
    tblMerge->setColumnCount(int(m_records.size()));
    QStringList rows, columns;
    for (int f = 0; f < kFieldCount; ++f)
        rows << FieldCaption(f);
    for (size_t c = 0; c < m_records.size(); ++c)
        columns << QStringLiteral("#%1 %2")
                       .arg(g.numbers[c])
                       .arg(toolkit::DisplayText(FromCodePage(FieldValue(m_records[c], 0))))
                       .trimmed();
    tblMerge->setVerticalHeaderLabels(rows);
    tblMerge->setHorizontalHeaderLabels(columns);
    for (int f = 0; f < kFieldCount; ++f)
        for (int c = 0; c < int(m_records.size()); ++c) {
            // The name cut and isolated as in the list; the other values show whole.
            const QString text = FromCodePage(ValueText(f, FieldValue(m_records[size_t(c)], f)));
            tblMerge->setItem(f, c,
                              new QTableWidgetItem(f == 0 ? toolkit::DisplayText(text) : text));
        }
    showRecordBoxes(g);
    const QString why = QStringLiteral("同名，但电话和 E-mail 都不同");
    for (size_t c = 0; c < other.size(); ++c)
        if (other[c]) {
            m_boxes[c]->setText(m_boxes[c]->text() + QStringLiteral("（%1）").arg(why));
            m_boxes[c]->setAccessibleDescription(why); // read after its name
        }
    defaultChoices(false);
    m_filling = false;
    enableButtons();
    showNote();
}

void TDuplicatesForm::showRecordBoxes(const Group& g) {
    for (QCheckBox* b : m_boxes)
        delete b;
    m_boxes.clear();
    QWidget* previous = lstGroups;
    for (size_t c = 0; c < m_records.size(); ++c) {
        const QString who =
            QStringLiteral("#%1 %2")
                .arg(g.numbers[c])
                .arg(toolkit::DisplayText(FromCodePage(FieldValue(m_records[c], 0))))
                .trimmed();
        auto* box = new QCheckBox(who, boxRecords);
        box->setObjectName(QStringLiteral("chkRecord%1").arg(c + 1));
        box->setAccessibleName(QStringLiteral("合并 %1").arg(who));
        box->setChecked(m_included[c]);
        boxRecords->layout()->addWidget(box);
        // In the tab order where they stand: after the groups, before the table.
        setTabOrder(previous, box);
        previous = box;
        connect(box, &QCheckBox::toggled, this,
                [this, c](bool on) { toolkit::Guarded([&] { Include(int(c), on); }); });
        m_boxes.push_back(box);
    }
    setTabOrder(previous, tblMerge);
    lblRecords->setBuddy(m_boxes.empty() ? nullptr : m_boxes.front());
}

void TDuplicatesForm::Include(int column, bool on) {
    if (column < 0 || column >= int(m_included.size()) || m_included[size_t(column)] == on)
        return;
    m_included[size_t(column)] = on;
    {
        const QSignalBlocker quiet(m_boxes[size_t(column)]);
        m_boxes[size_t(column)]->setChecked(on);
    }
    defaultChoices(true);
    enableButtons();
    showNote();
}

void TDuplicatesForm::defaultChoices(bool keepChosen) {
    // Per field the first record kept in with a value, else the first kept in.
    const auto first = std::find(m_included.begin(), m_included.end(), true);
    const int firstIn = first == m_included.end() ? 0 : int(first - m_included.begin());
    for (int f = 0; f < kFieldCount; ++f) {
        const size_t chosen = size_t(m_choices[size_t(f)]);
        if (keepChosen && chosen < m_records.size() && m_included[chosen] &&
            !FieldValue(m_records[chosen], f).empty())
            continue; // the user's choice stands while its record is in
        m_choices[size_t(f)] = firstIn;
        for (size_t c = 0; c < m_records.size(); ++c)
            if (m_included[c] && !FieldValue(m_records[c], f).empty()) {
                m_choices[size_t(f)] = int(c);
                break;
            }
    }
    const QSignalBlocker quiet(tblMerge);
    m_filling = true;
    for (int f = 0; f < tblMerge->rowCount(); ++f)
        for (int c = 0; c < tblMerge->columnCount(); ++c) {
            QTableWidgetItem* item = tblMerge->item(f, c);
            if (!item)
                continue;
            // A record left out offers nothing: its values are shown greyed.
            const bool offered =
                m_included[size_t(c)] && !FieldValue(m_records[size_t(c)], f).empty();
            Qt::ItemFlags flags = Qt::ItemIsSelectable;
            if (m_included[size_t(c)])
                flags |= Qt::ItemIsEnabled;
            if (offered)
                flags |= Qt::ItemIsUserCheckable;
            item->setFlags(flags);
            if (offered)
                item->setCheckState(m_choices[size_t(f)] == c ? Qt::Checked : Qt::Unchecked);
            else
                item->setData(Qt::CheckStateRole, QVariant());
        }
    m_filling = false;
}

std::vector<TFriendRecord> TDuplicatesForm::includedRecords(Choices* choices) const {
    std::vector<TFriendRecord> in;
    std::vector<int> indexOf(m_records.size(), 0);
    for (size_t c = 0; c < m_records.size(); ++c)
        if (m_included[c]) {
            indexOf[c] = int(in.size());
            in.push_back(m_records[c]);
        }
    if (choices)
        for (int f = 0; f < kFieldCount; ++f)
            (*choices)[size_t(f)] = indexOf[size_t(m_choices[size_t(f)])];
    return in;
}

void TDuplicatesForm::enableButtons() {
    const bool any = current() >= 0 && current() < int(m_groups.size());
    ButtonMerge->setEnabled(any && std::count(m_included.begin(), m_included.end(), true) >= 2);
    ButtonNotDuplicates->setEnabled(any);
}

void TDuplicatesForm::Choose(int field, int column) {
    if (field < 0 || field >= kFieldCount || column < 0 || column >= int(m_records.size()) ||
        !m_included[size_t(column)] || FieldValue(m_records[size_t(column)], field).empty())
        return;
    m_choices[size_t(field)] = column;
    const QSignalBlocker quiet(tblMerge);
    for (int c = 0; c < tblMerge->columnCount(); ++c) {
        QTableWidgetItem* item = tblMerge->item(field, c);
        if (item && (item->flags() & Qt::ItemIsUserCheckable))
            item->setCheckState(c == column ? Qt::Checked : Qt::Unchecked);
    }
    showNote();
}

void TDuplicatesForm::cellChanged(QTableWidgetItem* item) {
    if (m_filling || !item)
        return;
    // A click on the chosen value keeps it: each row keeps one.
    Choose(item->row(),
           item->checkState() == Qt::Checked ? item->column() : m_choices[size_t(item->row())]);
}

void TDuplicatesForm::showNote() {
    Choices choices{};
    const std::vector<TFriendRecord> in = includedRecords(&choices);
    if (in.empty()) {
        txtNote->clear();
        return;
    }
    const TFriendRecord merged = MergeRecords(in, choices);
    txtNote->setText(FromCodePage(FieldValue(merged, kNoteField)));
}

bool TDuplicatesForm::stillTheSame(const Group& g) const {
    const std::vector<TFriendRecord> now = readRecords(m_host.WorkingFile(), g.numbers);
    for (size_t i = 0; i < now.size(); ++i) {
        // Appended rather than "#" + to_string(...): GCC 12 at -O3 takes that
        // for an overlapping copy (-Wrestrict).
        std::string num(1, '#');
        num += std::to_string(g.numbers[i]);
        if (now[i].Num != num || RecordDigest(now[i]) != g.digests[i])
            return false;
    }
    return true;
}

void TDuplicatesForm::ButtonMergeClick() {
    const int row = current();
    if (row < 0 || row >= int(m_groups.size()))
        return;
    toolkit::Services& services = m_host.Services();
    if (!m_host.InViewMode()) {
        services.MessageDlg(
            QStringLiteral("主窗口正在新建或修改记录，请先完成或取消，再合并。 ^_^"),
            MsgKind::Information, MsgButtons::Ok);
        return;
    }
    const Group& g = m_groups[size_t(row)];
    if (!stillTheSame(g)) {
        services.MessageDlg(QStringLiteral("这些记录在查找之后有了改动，已重新查找。 ^_^"),
                            MsgKind::Information, MsgButtons::Ok);
        Find();
        return;
    }
    Choices choices{};
    const std::vector<TFriendRecord> in = includedRecords(&choices);
    std::vector<int32_t> numbers;
    for (size_t c = 0; c < g.numbers.size(); ++c)
        if (m_included[c])
            numbers.push_back(g.numbers[c]);
    if (numbers.size() < 2)
        return;
    const TFriendRecord merged = MergeRecords(in, choices);
    m_host.ApplyMerge(numbers.front(), merged,
                      std::vector<int32_t>(numbers.begin() + 1, numbers.end()));
    // The numbers after the removed records have moved.
    Find();
}

void TDuplicatesForm::ButtonNotDuplicatesClick() {
    const int row = current();
    if (row < 0 || row >= int(m_groups.size()))
        return;
    // The records left out are told apart from those kept in, so a real pair
    // among these stays; with none left out (or none kept in) the whole group.
    const Group& g = m_groups[size_t(row)];
    std::vector<QByteArray> in, out;
    for (size_t c = 0; c < g.digests.size(); ++c)
        (c < m_included.size() && !m_included[c] ? out : in).push_back(g.digests[c]);
    if (in.empty() || out.empty())
        m_apart.Add(g.digests);
    else
        for (const QByteArray& o : out)
            for (const QByteArray& i : in)
                m_apart.AddPair(o, i);
    saveApart();
    Find();
}

void TDuplicatesForm::ButtonRestoreClick() {
    QListWidgetItem* item = lstApart->currentItem();
    if (!item)
        return;
    const size_t at = size_t(item->data(Qt::UserRole).toLongLong());
    const std::vector<NotDuplicates::Pair> pairs = m_apart.Pairs();
    if (at >= pairs.size())
        return;
    const NotDuplicates::Pair pair = pairs[at];
    m_apart.Remove(pair.first, pair.second);
    saveApart();
    Find();
}

void TDuplicatesForm::saveApart() {
    m_apart.Save(*toolkit::OpenUserSettings(m_host.DataDir(), true));
}

void TDuplicatesForm::showApart() {
    const int keep = std::max(lstApart->currentRow(), 0);
    const std::vector<NotDuplicates::Pair> pairs = m_apart.Pairs();
    // Who the digests are now: the numbers and name of the records that have them.
    QHash<QByteArray, std::vector<int32_t>> numbers;
    QHash<QByteArray, QString> names;
    if (!pairs.empty() && FileExists(m_host.WorkingFile()))
        ForEachRecord(m_host.WorkingFile(), [&](int32_t i, TFriendRecord& r) {
            const QByteArray d = RecordDigest(r);
            if (!m_apart.Has(d))
                return;
            numbers[d].push_back(i + 1);
            names.insert(d, FromCodePage(r.Name).trimmed());
        });
    // The record's number (none: changed or deleted since) and how it reads.
    const auto who = [&](const QByteArray& d, size_t nth) -> std::pair<int32_t, QString> {
        const auto it = numbers.constFind(d);
        if (it == numbers.constEnd() || it->empty())
            return {INT32_MAX, QStringLiteral("（已改动或删除的记录）")};
        const int32_t n = it->at(std::min(nth, it->size() - 1));
        return {n, QStringLiteral("#%1 %2").arg(n).arg(names[d])};
    };
    const QSignalBlocker quiet(lstApart);
    lstApart->clear();
    for (size_t i = 0; i < pairs.size(); ++i) {
        const auto& [a, b] = pairs[i];
        auto first = who(a, 0);
        auto second = who(b, a == b ? 1 : 0);
        if (second.first < first.first)
            std::swap(first, second);
        auto* item = new QListWidgetItem(
            QStringLiteral("%1 与 %2").arg(first.second, second.second), lstApart);
        item->setData(Qt::UserRole, qlonglong(i));
    }
    if (lstApart->count() > 0)
        lstApart->setCurrentRow(std::min(keep, lstApart->count() - 1));
    ButtonRestore->setEnabled(lstApart->currentRow() >= 0);
}

void TDuplicatesForm::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QWidget::keyPressEvent(e);
}
