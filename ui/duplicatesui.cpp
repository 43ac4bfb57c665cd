#include "ui/duplicatesui.h"

#include "store/codepage.h"
#include "store/textfile.h"
#include "toolkit/displaytext.h"
#include "toolkit/guard.h"
#include "toolkit/services.h"
#include "toolkit/usersettings.h"
#include "ui/look.h"

#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QProgressDialog>
#include <QVBoxLayout>

#include <algorithm>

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

    ButtonMerge = button("ButtonMerge", "合并(&M)", "合并", this);
    ButtonNotDuplicates = button("ButtonNotDuplicates", "不是重复(&N)", "不是重复", this);
    ButtonClose = button("ButtonClose", "关闭(&C)", "关闭", this);

    auto* left = new QVBoxLayout;
    left->addWidget(buddyLabel("可能重复的联系人(&G)：", lstGroups, this));
    left->addWidget(lstGroups);
    auto* right = new QVBoxLayout;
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
    ButtonMerge->setEnabled(any);
    ButtonNotDuplicates->setEnabled(any);
    m_records.clear();
    if (!any) {
        tblMerge->setRowCount(0);
        tblMerge->setColumnCount(0);
        txtNote->clear();
        m_filling = false;
        return;
    }
    const Group& g = m_groups[size_t(row)];
    m_records = readRecords(m_host.WorkingFile(), g.numbers);
    m_choices = DefaultChoices(m_records);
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
            const std::string value = FieldValue(m_records[size_t(c)], f);
            // The name cut and isolated as in the list; the other values show whole.
            const QString text = FromCodePage(ValueText(f, value));
            auto* item = new QTableWidgetItem(f == 0 ? toolkit::DisplayText(text) : text);
            Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
            if (!value.empty()) {
                flags |= Qt::ItemIsUserCheckable;
                item->setCheckState(m_choices[size_t(f)] == c ? Qt::Checked : Qt::Unchecked);
            }
            item->setFlags(flags);
            tblMerge->setItem(f, c, item);
        }
    m_filling = false;
    showNote();
}

void TDuplicatesForm::Choose(int field, int column) {
    if (field < 0 || field >= kFieldCount || column < 0 || column >= int(m_records.size()) ||
        FieldValue(m_records[size_t(column)], field).empty())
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
    if (m_records.empty())
        return;
    const TFriendRecord merged = MergeRecords(m_records, m_choices);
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
    const TFriendRecord merged = MergeRecords(m_records, m_choices);
    m_host.ApplyMerge(g.numbers.front(), merged,
                      std::vector<int32_t>(g.numbers.begin() + 1, g.numbers.end()));
    // The numbers after the removed records have moved.
    Find();
}

void TDuplicatesForm::ButtonNotDuplicatesClick() {
    const int row = current();
    if (row < 0 || row >= int(m_groups.size()))
        return;
    m_apart.Add(m_groups[size_t(row)].digests);
    m_apart.Save(*toolkit::OpenUserSettings(m_host.DataDir(), true));
    m_groups.erase(m_groups.begin() + row);
    showGroups();
}

void TDuplicatesForm::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QWidget::keyPressEvent(e);
}
