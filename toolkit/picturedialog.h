#pragma once
// The open-picture dialog: Qt's own file dialog with a preview of the selected picture, drawn by
// the program's picture loader, so every format the program shows previews.

#include <QFileDialog>

class QLabel;
class PictureBox;

namespace toolkit {

class OpenPictureDialog : public QFileDialog {
public:
    // `filter`: entries separated by ";;", each a label whose patterns, in parentheses, are
    // joined by ";" ("全部 (*.jpg;*.jpeg)"); the labels are shown as written.
    OpenPictureDialog(QWidget* parent, const QString& filter);

    PictureBox* Preview() const { return m_preview; }
    // The picture's size under it, or why there is none.
    QLabel* PreviewCaption() const { return m_caption; }

private:
    void showPreview(const QString& path);
    void applyPatterns();

    PictureBox* m_preview;
    QLabel* m_caption;
};

} // namespace toolkit
