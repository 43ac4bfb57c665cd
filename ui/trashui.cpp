#include "ui/trashui.h"

#include "store/codepage.h"
#include "toolkit/guard.h"
#include "trash/trash.h"
#include "ui/trashhost.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// The number a row's entry has in the trash.
constexpr int kIdRole = Qt::UserRole + 1;

QString fieldText(const std::string& bytes) {
    return bytes.empty() || bytes == "-" ? QString() : FromCodePage(bytes);
}

// The first telephone number the contact has: mobile, then the two telephones.
QString phoneOf(const TFriendRecord& r) {
    for (const std::string* f : {&r.Mobile, &r.Phone1, &r.Phone2})
        if (const QString t = fieldText(*f); !t.isEmpty())
            return t;
    return {};
}

// The server as its host and port: the whole address stays in the cell's tooltip.
QString serverOf(const QString& address) {
    const QUrl url(address);
    if (url.host().isEmpty())
        return address;
    return url.port() > 0 ? QStringLiteral("%1:%2").arg(url.host()).arg(url.port()) : url.host();
}

} // namespace

TTrashForm::TTrashForm(TrashHost& host, QWidget* parent)
    : QWidget(parent, Qt::Window), m_host(host) {
    setObjectName(QStringLiteral("TrashForm"));
    setWindowTitle(QStringLiteral("最近删除"));
    setAccessibleName(QStringLiteral("最近删除"));
    setWindowIcon(QIcon(QStringLiteral(":/pictures/tolvane.png")));
    setAttribute(Qt::WA_DeleteOnClose, false);

    auto* hint = new QLabel(
        QStringLiteral("同步时因服务器上已删除而从本机删除的联系人，在这里保留 30 天。"), this);
    hint->setWordWrap(true);

    GridDeleted = new QTableWidget(0, 4, this);
    GridDeleted->setObjectName(QStringLiteral("GridDeleted"));
    GridDeleted->setAccessibleName(QStringLiteral("最近删除的联系人"));
    GridDeleted->setHorizontalHeaderLabels({QStringLiteral("姓名"), QStringLiteral("电话"),
                                            QStringLiteral("删除时间"), QStringLiteral("服务器")});
    GridDeleted->setSelectionBehavior(QAbstractItemView::SelectRows);
    GridDeleted->setSelectionMode(QAbstractItemView::SingleSelection);
    GridDeleted->setEditTriggers(QAbstractItemView::NoEditTriggers);
    GridDeleted->setTabKeyNavigation(false);
    GridDeleted->setWordWrap(false);
    GridDeleted->verticalHeader()->hide();
    GridDeleted->horizontalHeader()->setStretchLastSection(true);
    const int widths[] = {120, 130, 130};
    for (int c = 0; c < int(std::size(widths)); ++c)
        GridDeleted->setColumnWidth(c, widths[c]);
    GridDeleted->installEventFilter(this);

    ButtonRestore = new QPushButton(QStringLiteral("恢复(&R)"), this);
    ButtonRestore->setObjectName(QStringLiteral("ButtonRestore"));
    ButtonRestore->setAccessibleName(QStringLiteral("恢复"));
    ButtonClose = new QPushButton(QStringLiteral("关闭"), this);
    ButtonClose->setObjectName(QStringLiteral("ButtonClose"));
    ButtonClose->setAccessibleName(QStringLiteral("关闭"));

    LblCount = new QLabel(this);
    LblCount->setObjectName(QStringLiteral("LblCount"));
    LblCount->setAccessibleName(QStringLiteral("联系人数"));
    LblStatus = new QLabel(this);
    LblStatus->setObjectName(QStringLiteral("LblStatus"));
    LblStatus->setAccessibleName(QStringLiteral("状态"));
    LblStatus->setWordWrap(true);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(LblCount, 1);
    buttons->addWidget(ButtonRestore);
    buttons->addWidget(ButtonClose);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->setSpacing(4);
    layout->addWidget(hint);
    layout->addWidget(GridDeleted, 1);
    layout->addLayout(buttons);
    layout->addWidget(LblStatus);
    resize(620, 360);

    connect(ButtonRestore, &QPushButton::clicked, this,
            [this] { toolkit::Guarded([&] { RestoreCurrent(); }); });
    connect(ButtonClose, &QPushButton::clicked, this, [this] { close(); });
    connect(GridDeleted, &QAbstractItemView::doubleClicked, this,
            [this](const QModelIndex&) { toolkit::Guarded([&] { RestoreCurrent(); }); });
    connect(GridDeleted, &QTableWidget::itemSelectionChanged, this,
            [this] { ButtonRestore->setEnabled(!GridDeleted->selectedItems().isEmpty()); });
}

void TTrashForm::Bring() {
    LblStatus->clear();
    Refresh();
    show();
    raise();
    activateWindow();
    GridDeleted->setFocus();
}

void TTrashForm::Refresh() {
    const QTableWidgetItem* current = GridDeleted->item(GridDeleted->currentRow(), 0);
    const QVariant keep = current ? current->data(kIdRole) : QVariant();
    const int keepRow = GridDeleted->currentRow();
    const std::vector<const trash::Entry*> entries = m_host.DeletedContacts().listed();
    GridDeleted->setRowCount(int(entries.size()));
    int select = -1;
    for (int row = 0; row < int(entries.size()); ++row) {
        const trash::Entry& e = *entries[size_t(row)];
        const QString cells[] = {fieldText(e.record.Name), phoneOf(e.record),
                                 trash::DeletedWhenText(e.deletedAt), serverOf(e.server)};
        for (int c = 0; c < 4; ++c) {
            auto* item = new QTableWidgetItem(cells[c]);
            item->setData(kIdRole, QVariant::fromValue<qulonglong>(e.id));
            if (c == 3)
                item->setToolTip(e.server);
            GridDeleted->setItem(row, c, item);
        }
        if (keep.isValid() && keep.toULongLong() == e.id)
            select = row;
    }
    if (select < 0 && !entries.empty())
        select = std::clamp(keepRow, 0, int(entries.size()) - 1);
    if (select >= 0)
        GridDeleted->selectRow(select);
    ButtonRestore->setEnabled(select >= 0);
    LblCount->setText(entries.empty() ? QStringLiteral("没有最近删除的联系人。")
                                      : QStringLiteral("共 %1 个联系人").arg(entries.size()));
}

void TTrashForm::RestoreCurrent() {
    const QTableWidgetItem* current = GridDeleted->item(GridDeleted->currentRow(), 0);
    if (!current)
        return;
    if (m_host.InEditMode()) {
        LblStatus->setText(
            QStringLiteral("主窗口正在编辑记录：请先完成或取消编辑，再恢复联系人。"));
        return;
    }
    trash::Trash& bin = m_host.DeletedContacts();
    const uint64_t id = current->data(kIdRole).toULongLong();
    const trash::Entry* entry = bin.find(id);
    if (!entry) {
        Refresh();
        return;
    }
    // Into the working file first: should that fail, the contact stays in the list.
    const TFriendRecord record = entry->record;
    m_host.RestoreContact(record);
    bin.restore(id);
    LblStatus->setText(QStringLiteral("已恢复“%1”。保存后，下次同步会把它传回服务器。")
                           .arg(fieldText(record.Name)));
    Refresh();
}

bool TTrashForm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == GridDeleted && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            toolkit::Guarded([&] { RestoreCurrent(); });
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TTrashForm::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // A sync may have added to the trash while the window was in the background.
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        toolkit::Guarded([&] { Refresh(); });
}

void TTrashForm::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}
