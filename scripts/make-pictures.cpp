// Draws Tolvane's built-in pictures and the picture-loader test fixtures.
// Built and run by scripts/make-pictures.sh; usage: make-pictures RESOURCES FIXTURES WORKDIR ICONS
// WORKDIR receives intermediate PNG files that the shell script turns into ICO and CMYK JPEG.
// ICONS receives the program icon for the desktop's icon theme, in pixel sizes and as SVG.

#include <QBuffer>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QSvgGenerator>
#include <QtEndian>

#include <cstdio>
#include <cstdlib>
#include <functional>

namespace {

QString g_cjkFamily;
QString g_cjkBoldFamily;

void die(const QString& text) {
    std::fprintf(stderr, "make-pictures: %s\n", qPrintable(text));
    std::exit(1);
}

QString loadFont(const QString& file) {
    const int id = QFontDatabase::addApplicationFont(file);
    if (id < 0)
        die("cannot load font " + file);
    return QFontDatabase::applicationFontFamilies(id).value(0);
}

QFont font(const QString& family, qreal pixels, bool bold = false) {
    QFont f(family);
    f.setPixelSize(qRound(pixels));
    f.setBold(bold);
    f.setHintingPreference(QFont::PreferNoHinting);
    return f;
}

void save(const QImage& image, const QString& path, const char* format, int quality = -1,
          bool progressive = false) {
    QImageWriter writer(path, format);
    if (quality >= 0)
        writer.setQuality(quality);
    writer.setProgressiveScanWrite(progressive);
    if (!writer.write(image))
        die(path + ": " + writer.errorString());
}

void writeBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        die("cannot write " + path);
}

QImage canvas(int width, int height, QColor fill = Qt::transparent) {
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(fill);
    return image;
}

void begin(QPainter& p) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
}

QPolygonF polygon(std::initializer_list<QPointF> points) {
    return QPolygonF(QList<QPointF>(points));
}

// ---- the program icon: a blue ring-bound address book with index tabs --------------------------

void drawAddressBook(QPainter& p) {
    // Pages peeking out on the right, under the index tabs.
    p.setPen(QPen(QColor("#9aa7b3"), 1));
    p.setBrush(QColor("#f7f9fb"));
    p.drawRoundedRect(QRectF(14.5, 7.5, 41, 52), 4, 4);
    const QColor tabs[] = {QColor("#e8453c"), QColor("#f9bb2d"), QColor("#3aa757")};
    for (int i = 0; i < 3; ++i) {
        p.setPen(QPen(tabs[i].darker(130), 1));
        p.setBrush(tabs[i]);
        p.drawRoundedRect(QRectF(51.5, 12.5 + i * 13, 9, 10), 2.5, 2.5);
    }
    // Cover.
    QLinearGradient cover(0, 4, 0, 58);
    cover.setColorAt(0, QColor("#3d9cf0"));
    cover.setColorAt(1, QColor("#1667c4"));
    p.setPen(QPen(QColor("#0f4f99"), 1.2));
    p.setBrush(cover);
    p.drawRoundedRect(QRectF(11.5, 4.5, 41, 54), 5, 5);
    // Label with a contact.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor("#ffffff"));
    p.drawRoundedRect(QRectF(20, 12, 26, 32), 3, 3);
    p.setBrush(QColor("#1d74d6"));
    p.drawEllipse(QPointF(33, 22.5), 5.2, 5.2);
    QPainterPath bust;
    bust.moveTo(23.5, 40.5);
    bust.cubicTo(23.5, 33, 28, 30.5, 33, 30.5);
    bust.cubicTo(38, 30.5, 42.5, 33, 42.5, 40.5);
    bust.closeSubpath();
    p.drawPath(bust);
    p.setBrush(QColor("#cfe5fb"));
    p.drawRoundedRect(QRectF(22, 48, 22, 2.6), 1.3, 1.3);
    p.drawRoundedRect(QRectF(22, 52.5, 15, 2.6), 1.3, 1.3);
    // Rings through the spine.
    for (int i = 0; i < 6; ++i) {
        const qreal y = 9 + i * 8.4;
        p.setPen(QPen(QColor("#56636f"), 1));
        p.setBrush(QColor("#dfe5ea"));
        p.drawRoundedRect(QRectF(6.5, y, 10, 3.6), 1.8, 1.8);
    }
}

QImage programIcon(int size) {
    QImage image = canvas(size, size);
    QPainter p(&image);
    begin(p);
    p.scale(size / 64.0, size / 64.0);
    drawAddressBook(p);
    return image;
}

// The same drawing as vector graphics, for the icon theme's scalable size.
void saveScalableIcon(const QString& path) {
    QSvgGenerator svg;
    svg.setFileName(path);
    svg.setSize(QSize(64, 64));
    svg.setViewBox(QRectF(0, 0, 64, 64));
    svg.setTitle(QStringLiteral("Tolvane"));
    svg.setDescription(QStringLiteral("The Tolvane program icon"));
    QPainter p;
    if (!p.begin(&svg))
        die("cannot write " + path);
    begin(p);
    drawAddressBook(p);
    if (!p.end())
        die("cannot write " + path);
}

// ---- the default photo -------------------------------------------------------------------------

QImage noPhoto() {
    QImage image = canvas(160, 120, Qt::white);
    QPainter p(&image);
    begin(p);
    QLinearGradient background(0, 0, 0, 120);
    background.setColorAt(0, QColor("#f5f7fa"));
    background.setColorAt(1, QColor("#e2e8ef"));
    p.fillRect(image.rect(), background);
    p.setPen(QPen(QColor("#c5cfda"), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(0.5, 0.5, 159, 119), 5, 5);

    const QColor figure("#b3bfcc");
    p.setPen(Qt::NoPen);
    p.setBrush(figure);
    p.drawEllipse(QPointF(80, 38), 16, 16);
    QPainterPath bust;
    bust.moveTo(50, 88);
    bust.cubicTo(50, 67, 63, 58, 80, 58);
    bust.cubicTo(97, 58, 110, 67, 110, 88);
    bust.closeSubpath();
    p.drawPath(bust);

    p.setPen(QColor("#7d8b99"));
    p.setFont(font(g_cjkFamily, 13));
    p.drawText(QRectF(0, 92, 160, 22), Qt::AlignCenter, QStringLiteral("无照片"));
    return image;
}

// ---- the splash title picture ------------------------------------------------------------------

void cloud(QPainter& p, QPointF at, qreal scale, qreal opacity) {
    p.save();
    p.translate(at);
    p.scale(scale, scale);
    p.setOpacity(opacity);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    QPainterPath path;
    path.setFillRule(Qt::WindingFill); // overlapping puffs merge instead of cutting holes
    path.addEllipse(QPointF(0, 0), 22, 14);
    path.addEllipse(QPointF(20, -8), 18, 16);
    path.addEllipse(QPointF(40, 0), 20, 13);
    path.addRoundedRect(QRectF(-10, -4, 60, 17), 8, 8);
    p.drawPath(path.simplified());
    p.restore();
}

QImage splash() {
    QImage image = canvas(400, 300, Qt::white);
    QPainter p(&image);
    begin(p);

    // Sky over a white ground, with a soft hill line between them.
    QLinearGradient sky(0, 0, 0, 215);
    sky.setColorAt(0, QColor("#2a86dc"));
    sky.setColorAt(1, QColor("#8fcdf7"));
    QPainterPath skyShape;
    skyShape.moveTo(0, 0);
    skyShape.lineTo(400, 0);
    skyShape.lineTo(400, 196);
    skyShape.cubicTo(300, 232, 120, 176, 0, 214);
    skyShape.closeSubpath();
    p.fillPath(skyShape, sky);

    cloud(p, QPointF(38, 40), 0.8, 0.35);
    cloud(p, QPointF(318, 32), 0.6, 0.3);
    cloud(p, QPointF(300, 168), 1.0, 0.45);
    cloud(p, QPointF(22, 176), 0.7, 0.4);

    // The book, large, with a soft shadow.
    p.save();
    p.translate(38, 58);
    p.scale(1.6, 1.6);
    p.setOpacity(0.18);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor("#08305e"));
    p.drawRoundedRect(QRectF(9, 8, 52, 55), 6, 6);
    p.setOpacity(1);
    drawAddressBook(p);
    p.restore();

    // Title with a thin shadow so it stays sharp on the sky.
    const QFont title = font(g_cjkBoldFamily, 58, true);
    const QRectF titleBox(150, 62, 240, 74);
    p.setFont(title);
    p.setPen(QColor(8, 48, 94, 90));
    p.drawText(titleBox.translated(0, 2), Qt::AlignLeft | Qt::AlignVCenter, "Tolvane");
    p.setPen(Qt::white);
    p.drawText(titleBox, Qt::AlignLeft | Qt::AlignVCenter, "Tolvane");

    p.setFont(font(g_cjkFamily, 21));
    p.setPen(QColor("#eaf6ff"));
    p.drawText(QRectF(154, 134, 240, 30), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("通讯录  V0.3"));

    p.setFont(font(g_cjkFamily, 14));
    p.setPen(QColor("#3f79ad"));
    p.drawText(QRectF(0, 246, 400, 28), Qt::AlignCenter, QStringLiteral("好友资料  ·  随手可查"));
    p.setPen(QPen(QColor("#bfe0fa"), 1));
    p.drawLine(QPointF(120, 280.5), QPointF(280, 280.5));
    return image;
}

// ---- the sex icons -----------------------------------------------------------------------------

QImage boy() {
    QImage image = canvas(17, 17);
    QPainter p(&image);
    begin(p);
    const QColor blue("#1f6fd6");
    p.setPen(QPen(blue, 2, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(6.5, 10.5), 4.5, 4.5);
    p.drawLine(QPointF(9.7, 7.3), QPointF(13.2, 3.8));
    p.setPen(Qt::NoPen);
    p.setBrush(blue);
    p.drawPolygon(polygon({{16, 1}, {15.6, 7.6}, {9.4, 1.4}}));
    return image;
}

QImage girl() {
    QImage image = canvas(17, 17);
    QPainter p(&image);
    begin(p);
    const QColor pink("#e0448f");
    p.setPen(QPen(pink, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(8.5, 6), 4.5, 4.5);
    p.drawLine(QPointF(8.5, 10.5), QPointF(8.5, 15.8));
    p.drawLine(QPointF(5.5, 13.3), QPointF(11.5, 13.3));
    return image;
}

// ---- the 24 x 24 button pictures ---------------------------------------------------------------

const QColor kBlue("#1a73e8");
const QColor kBlueDark("#0b57c0");
const QColor kGreen("#2e9d4f");
const QColor kGreenDark("#1d7035");
const QColor kRed("#d93025");
const QColor kRedDark("#a3201a");
const QColor kOrange("#e8710a");

QPen outline(const QColor& color, qreal width = 1.2) {
    return QPen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

QImage button(const std::function<void(QPainter&)>& draw) {
    QImage image = canvas(24, 24);
    QPainter p(&image);
    begin(p);
    draw(p);
    return image;
}

void drawPlus(QPainter& p) {
    const QPolygonF plus = polygon({{9.5, 3.5},
                                    {14.5, 3.5},
                                    {14.5, 9.5},
                                    {20.5, 9.5},
                                    {20.5, 14.5},
                                    {14.5, 14.5},
                                    {14.5, 20.5},
                                    {9.5, 20.5},
                                    {9.5, 14.5},
                                    {3.5, 14.5},
                                    {3.5, 9.5},
                                    {9.5, 9.5}});
    QLinearGradient fill(0, 3, 0, 21);
    fill.setColorAt(0, kGreen.lighter(120));
    fill.setColorAt(1, kGreen);
    p.setPen(outline(kGreenDark));
    p.setBrush(fill);
    p.drawPolygon(plus);
}

void drawPencil(QPainter& p) {
    p.translate(12, 12);
    p.rotate(-45);
    // Along x from the eraser (-11) to the point (+11), 6 wide.
    p.setPen(outline(QColor("#8a6a12"), 1));
    p.setBrush(QColor("#f4b400"));
    p.drawRect(QRectF(-6, -3, 11, 6));
    p.setBrush(QColor("#f2d6a2"));
    p.drawPolygon(polygon({{5, -3}, {10.5, 0}, {5, 3}}));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor("#3c4043"));
    p.drawPolygon(polygon({{8.6, -1.05}, {10.8, 0}, {8.6, 1.05}}));
    p.setPen(outline(QColor("#6b7278"), 1));
    p.setBrush(QColor("#c5ccd3"));
    p.drawRect(QRectF(-8.5, -3, 2.5, 6));
    p.setBrush(QColor("#f28b9a"));
    p.setPen(outline(QColor("#b5566a"), 1));
    p.drawRoundedRect(QRectF(-11, -3, 2.5, 6), 1, 1);
}

void drawTrash(QPainter& p) {
    p.setPen(outline(kRedDark));
    p.setBrush(kRed);
    p.drawRoundedRect(QRectF(9.5, 2.5, 5, 3), 1, 1);
    p.drawRoundedRect(QRectF(4, 5, 16, 3), 1.2, 1.2);
    QPainterPath body;
    body.moveTo(5.5, 9);
    body.lineTo(18.5, 9);
    body.lineTo(17.2, 21.5);
    body.lineTo(6.8, 21.5);
    body.closeSubpath();
    p.drawPath(body);
    p.setPen(QPen(QColor(255, 255, 255, 220), 1.4, Qt::SolidLine, Qt::RoundCap));
    for (qreal x : {9.2, 12.0, 14.8})
        p.drawLine(QPointF(x, 11.5), QPointF(x, 19));
}

void drawMagnifier(QPainter& p) {
    p.setPen(QPen(QColor("#5f6368"), 4, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(15, 15), QPointF(20.5, 20.5));
    p.setPen(QPen(kBlue, 2.6));
    p.setBrush(QColor(210, 227, 252, 200));
    p.drawEllipse(QPointF(10, 10), 6.3, 6.3);
    p.setPen(QPen(QColor(255, 255, 255, 230), 1.4, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    p.drawArc(QRectF(6.4, 6.4, 7.2, 7.2), 100 * 16, 70 * 16);
}

void drawUndo(QPainter& p) {
    QPainterPath shaft;
    shaft.moveTo(8, 9);
    shaft.lineTo(14, 9);
    shaft.cubicTo(18, 9, 20.5, 11.5, 20.5, 14.8);
    shaft.cubicTo(20.5, 18.2, 18, 20.5, 14.5, 20.5);
    shaft.lineTo(9, 20.5);
    p.setPen(QPen(kOrange, 3.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(shaft);
    p.setPen(outline(kOrange, 1.5));
    p.setBrush(kOrange);
    p.drawPolygon(polygon({{2.5, 9}, {9, 3.5}, {9, 14.5}}));
}

void drawDisk(QPainter& p) {
    QPainterPath body;
    body.moveTo(4.5, 3);
    body.lineTo(17.5, 3);
    body.lineTo(21, 6.5);
    body.lineTo(21, 19.5);
    body.quadTo(21, 21, 19.5, 21);
    body.lineTo(4.5, 21);
    body.quadTo(3, 21, 3, 19.5);
    body.lineTo(3, 4.5);
    body.quadTo(3, 3, 4.5, 3);
    QLinearGradient fill(0, 3, 0, 21);
    fill.setColorAt(0, kBlue.lighter(115));
    fill.setColorAt(1, kBlue);
    p.setPen(outline(kBlueDark));
    p.setBrush(fill);
    p.drawPath(body);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor("#e8eaed"));
    p.drawRect(QRectF(7, 3.6, 9.5, 6));
    p.setBrush(kBlueDark);
    p.drawRect(QRectF(12.8, 4.6, 2.2, 4));
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(6, 12.5, 12, 7.5), 1, 1);
    p.setPen(QPen(QColor("#9aa0a6"), 1));
    p.drawLine(QPointF(8, 15), QPointF(16, 15));
    p.drawLine(QPointF(8, 17.5), QPointF(16, 17.5));
}

void drawTick(QPainter& p) {
    p.setPen(QPen(kGreenDark, 5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPolyline(polygon({{4, 12.5}, {9.5, 18}, {20, 6}}));
    p.setPen(QPen(kGreen.lighter(115), 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPolyline(polygon({{4, 12.5}, {9.5, 18}, {20, 6}}));
}

void drawTickDisc(QPainter& p) {
    QRadialGradient fill(QPointF(9, 8), 14);
    fill.setColorAt(0, kGreen.lighter(125));
    fill.setColorAt(1, kGreen);
    p.setPen(outline(kGreenDark));
    p.setBrush(fill);
    p.drawEllipse(QPointF(12, 12), 10, 10);
    p.setPen(QPen(Qt::white, 2.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPolyline(polygon({{7, 12.3}, {10.6, 15.8}, {17, 8.4}}));
}

void drawInfo(QPainter& p) {
    QRadialGradient fill(QPointF(9, 8), 14);
    fill.setColorAt(0, kBlue.lighter(125));
    fill.setColorAt(1, kBlue);
    p.setPen(outline(kBlueDark));
    p.setBrush(fill);
    p.drawEllipse(QPointF(12, 12), 10, 10);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(12, 7), 1.8, 1.8);
    p.drawRoundedRect(QRectF(10.6, 10, 2.8, 8.5), 1, 1);
}

void drawExit(QPainter& p) {
    // An open door and an arrow leaving through it.
    p.setPen(outline(QColor("#6d4c2f")));
    p.setBrush(QColor("#f3e6d4"));
    p.drawRect(QRectF(3.5, 2.5, 11, 19));
    p.setBrush(QColor("#a86a34"));
    p.drawPolygon(polygon({{3.5, 2.5}, {9.5, 4.5}, {9.5, 23}, {3.5, 21.5}}));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor("#f6d36b"));
    p.drawEllipse(QPointF(8, 13), 0.9, 0.9);
    p.setPen(QPen(kRed, 2.6, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(12, 12.5), QPointF(18, 12.5));
    p.setPen(outline(kRed, 1.2));
    p.setBrush(kRed);
    p.drawPolygon(polygon({{22, 12.5}, {17, 8}, {17, 17}}));
}

void drawArrow(QPainter& p, bool right, bool bar) {
    if (!right) {
        p.translate(24, 0);
        p.scale(-1, 1);
    }
    QLinearGradient fill(0, 5, 0, 19);
    fill.setColorAt(0, kBlue.lighter(120));
    fill.setColorAt(1, kBlue);
    p.setPen(QPen(kBlueDark, 1.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(fill);
    const qreal shift = bar ? -2 : 0;
    p.drawPolygon(polygon({{8 + shift, 5}, {17 + shift, 12}, {8 + shift, 19}}));
    if (bar)
        p.drawRoundedRect(QRectF(17, 5, 3, 14), 1, 1);
}

// ---- test fixtures -----------------------------------------------------------------------------

// Four flat quadrants: a decoder that swaps channels, flips or shifts the picture shows it.
QImage quadrants(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    QPainter p(&image);
    const int w = width / 2, h = height / 2;
    p.fillRect(0, 0, w, h, QColor(220, 40, 40));
    p.fillRect(w, 0, width - w, h, QColor(40, 180, 60));
    p.fillRect(0, h, w, height - h, QColor(40, 80, 220));
    p.fillRect(w, h, width - w, height - h, QColor(240, 220, 40));
    return image;
}

QImage grayRamp() {
    QImage image(80, 60, QImage::Format_Grayscale8);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.scanLine(y)[x] = uchar(x * 255 / (image.width() - 1));
    return image;
}

class LittleEndian {
public:
    LittleEndian& u16(quint32 v) {
        const quint16 le = qToLittleEndian(quint16(v));
        m_bytes.append(reinterpret_cast<const char*>(&le), 2);
        return *this;
    }
    LittleEndian& u32(quint32 v) {
        const quint32 le = qToLittleEndian(v);
        m_bytes.append(reinterpret_cast<const char*>(&le), 4);
        return *this;
    }
    LittleEndian& i32(qint32 v) { return u32(quint32(v)); }
    LittleEndian& i16(qint16 v) { return u16(quint16(v)); }
    QByteArray& bytes() { return m_bytes; }

private:
    QByteArray m_bytes;
};

// An EMF of 200 x 100 pixels: a solid brush of colour 0x00bbggrr and one rectangle.
QByteArray rectangleEmf(quint32 colorref) {
    LittleEndian records;
    records.u32(39).u32(24).u32(1).u32(0).u32(colorref).u32(0); // EMR_CREATEBRUSHINDIRECT
    records.u32(37).u32(12).u32(1);                             // EMR_SELECTOBJECT
    records.u32(43).u32(24).i32(10).i32(10).i32(190).i32(90);   // EMR_RECTANGLE
    records.u32(14).u32(20).u32(0).u32(16).u32(20);             // EMR_EOF
    const quint32 headerSize = 88;
    LittleEndian header;
    header.u32(1).u32(headerSize);            // EMR_HEADER
    header.i32(0).i32(0).i32(200).i32(100);   // bounds, device pixels
    header.i32(0).i32(0).i32(5292).i32(2646); // frame, 0.01 mm (200 x 100 px at 96 dpi)
    header.u32(0x464D4520).u32(0x10000);      // " EMF", version 1.0
    header.u32(headerSize + quint32(records.bytes().size()));
    header.u32(5).u16(2).u16(0);                 // records, handles (0 is reserved)
    header.u32(0).u32(0).u32(0);                 // no description, no palette
    header.i32(1024).i32(768).i32(271).i32(203); // reference device: pixels, millimetres
    if (header.bytes().size() != headerSize)
        die("EMR_HEADER size");
    return header.bytes() + records.bytes();
}

// A placeable WMF of 200 x 100 units at 96 units per inch: a solid brush and one rectangle.
QByteArray rectangleWmf(quint32 colorref) {
    LittleEndian records;
    records.u32(5).u16(0x020B).i16(0).i16(0);                    // SETWINDOWORG y, x
    records.u32(5).u16(0x020C).i16(100).i16(200);                // SETWINDOWEXT y, x
    records.u32(7).u16(0x02FC).u16(0).u32(colorref).u16(0);      // CREATEBRUSHINDIRECT
    records.u32(4).u16(0x012D).u16(0);                           // SELECTOBJECT
    records.u32(7).u16(0x041B).i16(90).i16(190).i16(10).i16(10); // RECTANGLE b, r, t, l
    records.u32(3).u16(0x0000);                                  // EOF
    LittleEndian meta;
    meta.u16(1).u16(9).u16(0x0300);                     // memory metafile, header of 9 words
    meta.u32(quint32(18 + records.bytes().size()) / 2); // size in words
    meta.u16(1).u32(7).u16(0);                          // objects, largest record, unused
    LittleEndian placeable;
    placeable.u32(0x9AC6CDD7).u16(0);
    placeable.i16(0).i16(0).i16(200).i16(100).u16(96).u32(0);
    quint16 checksum = 0;
    for (int i = 0; i < 20; i += 2)
        checksum ^= quint16(uchar(placeable.bytes()[i]) | (uchar(placeable.bytes()[i + 1]) << 8));
    placeable.u16(checksum);
    return placeable.bytes() + meta.bytes() + records.bytes();
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc != 5)
        die("usage: make-pictures RESOURCES FIXTURES WORKDIR ICONS");
    const QDir resources(QString::fromLocal8Bit(argv[1]));
    const QDir fixtures(QString::fromLocal8Bit(argv[2]));
    const QDir work(QString::fromLocal8Bit(argv[3]));
    const QDir icons(QString::fromLocal8Bit(argv[4]));

    g_cjkFamily = loadFont("/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc");
    g_cjkBoldFamily = loadFont("/usr/share/fonts/opentype/noto/NotoSansCJK-Bold.ttc");

    save(noPhoto(), resources.filePath("nophoto.jpg"), "jpg", 92);
    save(splash(), resources.filePath("splash.jpg"), "jpg", 92);
    save(boy(), resources.filePath("boy.png"), "png");
    save(girl(), resources.filePath("girl.png"), "png");
    save(programIcon(64), resources.filePath("tolvane.png"), "png");
    for (int size : {16, 24, 32, 48})
        save(programIcon(size), work.filePath(QString("tolvane-%1.png").arg(size)), "png");
    // The sizes the hicolor theme's index lists for applications, 16 to 256.
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        const QString folder = QString("%1x%1").arg(size);
        if (!icons.mkpath(folder))
            die("cannot make " + icons.filePath(folder));
        save(programIcon(size), icons.filePath(folder + "/tolvane.png"), "png");
    }
    if (!icons.mkpath("scalable"))
        die("cannot make " + icons.filePath("scalable"));
    saveScalableIcon(icons.filePath("scalable/tolvane.svg"));

    const struct {
        const char* name;
        std::function<void(QPainter&)> draw;
    } buttons[] = {
        {"btn_new", drawPlus},
        {"btn_change", drawPencil},
        {"btn_delete", drawTrash},
        {"btn_find", drawMagnifier},
        {"btn_cancel", drawUndo},
        {"btn_save", drawDisk},
        {"btn_done", drawTick},
        {"btn_submit", drawTickDisc},
        {"btn_about", drawInfo},
        {"btn_exit", drawExit},
        {"btn_first", [](QPainter& p) { drawArrow(p, false, true); }},
        {"btn_pre", [](QPainter& p) { drawArrow(p, false, false); }},
        {"btn_next", [](QPainter& p) { drawArrow(p, true, false); }},
        {"btn_last", [](QPainter& p) { drawArrow(p, true, true); }},
    };
    for (const auto& b : buttons)
        save(button(b.draw), resources.filePath(QString("%1.png").arg(b.name)), "png");

    const QImage photo = quadrants(120, 90);
    save(photo, fixtures.filePath("photo.jpg"), "jpg", 95);
    save(photo, fixtures.filePath("progressive.jpg"), "jpg", 95, true);
    save(photo.convertToFormat(QImage::Format_RGB888), fixtures.filePath("photo.bmp"), "bmp");
    save(grayRamp(), fixtures.filePath("gray.jpg"), "jpg", 95);
    save(photo, work.filePath("photo.png"), "png");
    save(quadrants(48, 48), work.filePath("photo-48.png"), "png");
    save(quadrants(16, 16), work.filePath("photo-16.png"), "png");
    // COLORREF is 0x00bbggrr: red 32, green 128, blue 208.
    writeBytes(fixtures.filePath("rect.emf"), rectangleEmf(0x00D08020));
    writeBytes(fixtures.filePath("rect.wmf"), rectangleWmf(0x00D08020));
    return 0;
}
