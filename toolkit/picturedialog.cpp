#include "toolkit/picturedialog.h"

#include "toolkit/picture.h"

#include <QFileInfo>
#include <QFileSystemModel>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QRegularExpression>
#include <QTreeView>
#include <QVBoxLayout>

namespace toolkit {

namespace {

constexpr QSize kPreviewSize{160, 120}; // the photo box of the main window

// The patterns of a filter label: what its parentheses hold, split at ";" and spaces.
QStringList patternsOf(const QString& label) {
    QString patterns = label;
    const qsizetype open = label.lastIndexOf(QLatin1Char('('));
    if (open >= 0 && label.endsWith(QLatin1Char(')')))
        patterns = label.mid(open + 1, label.size() - open - 2);
    static const QRegularExpression separators(QStringLiteral("[; ]+"));
    return patterns.split(separators, Qt::SkipEmptyParts);
}

} // namespace

OpenPictureDialog::OpenPictureDialog(QWidget* parent, const QString& filter) : QFileDialog(parent) {
    // Qt's own dialog, whatever the desktop offers: the preview needs its layout, and a
    // desktop's dialog rewrites the filter labels.
    setOption(QFileDialog::DontUseNativeDialog);
    setAcceptMode(QFileDialog::AcceptOpen);
    setFileMode(QFileDialog::ExistingFile);
    setNameFilters(filter.split(QStringLiteral(";;")));

    auto* panel = new QWidget(this);
    panel->setObjectName(QStringLiteral("previewPanel"));
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(0, 0, 0, 0);
    m_preview = new PictureBox(panel);
    m_preview->setObjectName(QStringLiteral("preview"));
    m_preview->setFixedSize(kPreviewSize + QSize(2, 2));
    m_preview->setFrameShape(QFrame::Box);
    m_preview->setAccessibleName(QStringLiteral("预览"));
    m_caption = new QLabel(panel);
    m_caption->setObjectName(QStringLiteral("previewCaption"));
    m_caption->setAlignment(Qt::AlignCenter);
    column->addWidget(m_preview);
    column->addWidget(m_caption);
    column->addStretch();
    if (auto* grid = qobject_cast<QGridLayout*>(layout()))
        grid->addWidget(panel, 1, grid->columnCount(), 1, 1); // beside the file list
    else
        panel->hide();

    // Wide enough for the whole "全部" filter label beside the preview.
    resize(sizeHint().expandedTo(QSize(760, 460)));
    // The size, type and date columns as wide as what they show (measured on the first
    // rows only, so a folder of thousands of photos opens as fast); the name takes the rest.
    if (auto* details = findChild<QTreeView*>(QStringLiteral("treeView"))) {
        QHeaderView* header = details->header();
        header->setResizeContentsPrecision(32);
        header->setStretchLastSection(false);
        header->setSectionResizeMode(0, QHeaderView::Stretch);
        for (int column = 1; column < header->count(); ++column)
            header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    }

    connect(this, &QFileDialog::currentChanged, this, &OpenPictureDialog::showPreview);
    // Qt takes a label's patterns as separated by spaces, so "*.jpg;*.jpeg" would match no
    // file: each time it sets them from the chosen label, they are set again here.
    connect(this, &QFileDialog::filterSelected, this, &OpenPictureDialog::applyPatterns);
    applyPatterns();
}

void OpenPictureDialog::applyPatterns() {
    if (auto* model = findChild<QFileSystemModel*>())
        model->setNameFilters(patternsOf(selectedNameFilter()));
}

void OpenPictureDialog::showPreview(const QString& path) {
    m_preview->clear();
    m_caption->clear();
    if (!QFileInfo(path).isFile())
        return;
    try {
        const QImage picture = LoadPicture(path);
        m_preview->setPicture(picture);
        m_caption->setText(QStringLiteral("%1 x %2").arg(picture.width()).arg(picture.height()));
    } catch (const EPictureError&) {
        m_caption->setText(QStringLiteral("无法预览"));
    }
}

} // namespace toolkit
