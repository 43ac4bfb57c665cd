#pragma once

#include <QByteArray>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QSize>
#include <QString>

#include <stdexcept>

// A picture that cannot be loaded. what() is UTF-8 text shown to the user as it is.
class EPictureError : public std::runtime_error {
public:
    using runtime_error::runtime_error;
};

// The largest place a picture is shown: the photo viewer. JPEG photos are decoded just large
// enough to fill it, never larger.
inline constexpr QSize kPictureViewSize{640, 480};

// Loads a picture file. The decoder is chosen by the file's extension, without regard to case:
// jpg and jpeg (libjpeg-turbo, decoded at the smallest 1/8 step that still covers
// kPictureViewSize), bmp and ico (Qt's readers), emf (libemf2svg) and wmf (libwmf). Any other
// extension, a missing, empty, oversized or damaged file raises EPictureError.
QImage LoadPicture(const QString& path);

// Decodes JPEG bytes at the smallest scale M/8 whose output covers `cover` in both directions (or
// the whole image where it is smaller); an invalid `cover` decodes at full size.
QImage DecodeJpeg(const QByteArray& bytes, QSize cover = kPictureViewSize);

// The raw bytes of a built-in picture, e.g. ":/pictures/nophoto.jpg".
QByteArray PictureBytes(const QString& resourcePath);

// A box-sized pixmap, transparent, with `img` scaled to fit it keeping its proportions and
// centred. Without `allowUpscale` a picture smaller than the box keeps its own size.
QPixmap FitPicture(const QImage& img, QSize box, bool allowUpscale = true);

// Where FitPicture draws a picture of `picture` size inside a box of `box` size.
QRect FitPictureRect(QSize picture, QSize box, bool allowUpscale = true);

// A picture control: holds one picture and shows it fitted into its contents rectangle, centred.
// Copying one picture into another is b.setPicture(a.picture()).
class PictureBox : public QLabel {
    Q_OBJECT
public:
    explicit PictureBox(QWidget* parent = nullptr);

    void setPicture(const QImage& picture);
    QImage picture() const { return m_picture; }
    void clear();
    bool isEmpty() const { return m_picture.isNull(); }

    // For the photo viewer: small pictures keep their own size, large ones are scaled down.
    void setScaleDownOnly(bool on);
    bool scaleDownOnly() const { return m_scaleDownOnly; }

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QImage m_picture;
    bool m_scaleDownOnly = false;
    QPixmap m_scaled; // m_picture at its shown size, kept until the picture or size changes
};
