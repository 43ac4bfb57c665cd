/*
 * Runs the picture loader, the fitting functions, the open-picture dialog and the picture control
 * under Qt Test, and compares what they give with known sizes, pixels and message texts. Much of
 * the input is built in memory by the byte helpers at the top or by the crafted-picture helpers,
 * written into a temporary folder that is new for each row, and then loaded by path, because the
 * loader works from the file name as well as the bytes. Failures come back as exceptions, which
 * one helper turns into a string, so a test can compare a message or check that there was none.
 * The tests that build widgets click and render them without a person present.
 */
#include "support/craftedpictures.h"
#include "toolkit/picture.h"
#include "toolkit/picturedialog.h"

#include <QBuffer>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QImageWriter>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

#include <functional>
#include <memory>

namespace {

// The macro has to expand to a string literal, since it is joined to the next literal at compile
// time. The resources path climbs two levels from the fixtures folder to the picture files that
// the built-in copies are compared with.
const QString kFixtures = QStringLiteral(TOLVANE_FIXTURES "/pictures");
const QString kResources = QStringLiteral(TOLVANE_FIXTURES "/../../resources");

// The four flat quadrants of the photo fixtures, as drawn by scripts/make-pictures.cpp.
const QColor kTopLeft(220, 40, 40);
const QColor kTopRight(40, 180, 60);
const QColor kBottomLeft(40, 80, 220);
const QColor kBottomRight(240, 220, 40);
// The rectangle of rect.emf and rect.wmf: x 10..190, y 10..90 of a 200 x 100 picture.
const QColor kMetafileBlue(32, 128, 208);

// An unreadable file ends the whole run through qFatal. Returning no bytes instead would let a
// missing fixture pass for an empty picture and make some of the damage rows succeed for the wrong
// reason.
QByteArray fileBytes(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(path));
    return file.readAll();
}

QByteArray fixtureBytes(const QString& name) {
    return fileBytes(kFixtures + '/' + name);
}

// The format has to be named because a buffer has no file extension to take it from. The default
// quality of 85 makes JPEG output lossy, which is why pictures encoded here are compared with a
// tolerance; a format that cannot be written ends the run.
QByteArray encode(const QImage& image, const char* format, int quality = 85) {
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(quality);
    if (!writer.write(image))
        qFatal("cannot encode %s: %s", format, qPrintable(writer.errorString()));
    return buffer.data();
}

// The right and bottom parts take the odd pixel: 1279 x 959 gives w = 639 and h = 479, so the
// right half is 640 wide and the bottom half 480 high. The four rectangles must cover the whole
// image, because a new QImage starts with undefined pixels.
QImage quadrants(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    const int w = width / 2, h = height / 2;
    QPainter p(&image);
    p.fillRect(0, 0, w, h, kTopLeft);
    p.fillRect(w, 0, width - w, h, kTopRight);
    p.fillRect(0, h, w, height - h, kBottomLeft);
    p.fillRect(w, h, width - w, height - h, kBottomRight);
    return image;
}

// The tolerance applies to red, green and blue only. Alpha must be exactly 255, so a transparent
// or half-transparent pixel does not match even when its colour is right.
bool near(QRgb pixel, const QColor& expected, int tolerance) {
    return qAbs(qRed(pixel) - expected.red()) <= tolerance &&
           qAbs(qGreen(pixel) - expected.green()) <= tolerance &&
           qAbs(qBlue(pixel) - expected.blue()) <= tolerance && qAlpha(pixel) == 255;
}

QString describe(QRgb pixel) {
    return QString("rgba(%1, %2, %3, %4)")
        .arg(qRed(pixel))
        .arg(qGreen(pixel))
        .arg(qBlue(pixel))
        .arg(qAlpha(pixel));
}

// This is a macro because QVERIFY2 returns from the function it stands in: here that is the test
// itself, and the failure is reported at the line that names the pixel. The arguments appear
// several times in the expansion, so pass expressions without side effects.
#define VERIFY_COLOR(image, x, y, color, tolerance)                                                \
    QVERIFY2(near((image).pixel((x), (y)), (color), (tolerance)),                                  \
             qPrintable(QString("pixel (%1, %2) is %3, expected about %4")                         \
                            .arg(x)                                                                \
                            .arg(y)                                                                \
                            .arg(describe((image).pixel((x), (y))), (color).name())))

// What the user reads about a damaged picture file.
QString damaged(const QString& path) {
    return QStringLiteral("图象文件已损坏 (%1)").arg(QDir::toNativeSeparators(path));
}

// ---- bitmap and icon variants: 4 x 2 pictures (icons 4 x 4) of four colours, left and right
// halves of the top and the bottom, drawn through a palette of five.

const QRgb kA = qRgb(255, 0, 0), kB = qRgb(0, 255, 0), kC = qRgb(0, 0, 255), kD = qRgb(255, 255, 0);
// Black sits at index 0, so indices 1 to 4 stand for A to D. Pixels that wrongly come out as index
// 0 then show a colour that none of the four corners expects.
const QList<QRgb> kPalette{qRgb(0, 0, 0), kA, kB, kC, kD};

// Rows of `rowBytes` bytes each, padded to 4 bytes, from the bottom up unless `topDown`.
QByteArray rows(const QList<QByteArray>& topToBottom, bool topDown = false) {
    QByteArray out;
    for (qsizetype i = 0; i < topToBottom.size(); ++i) {
        // The row is copied so that the padding below does not change the caller's list. With two
        // rows and topDown false, i = 0 takes row 1, the bottom one, and i = 1 takes row 0.
        QByteArray row = topToBottom[topDown ? i : topToBottom.size() - 1 - i];
        // The outer remainder keeps a full row from gaining four bytes: 12 bytes add (4 - 0) % 4 =
        // 0, while 2 bytes add 2 and 1 byte adds 3.
        row.append((4 - row.size() % 4) % 4, '\0');
        out += row;
    }
    return out;
}

// The low byte goes first whatever the byte order of the machine: 0x7C00 becomes 00 7C.
QByteArray le16s(std::initializer_list<quint16> values) {
    QByteArray out;
    for (const quint16 v : values)
        out.append(char(v & 0xFF)).append(char(v >> 8));
    return out;
}

// One pixel as stored with 24 or 32 bits: blue, green, red (and alpha or padding).
QByteArray bgr(QRgb c, int alpha = -1) {
    // A negative alpha leaves the fourth byte out and gives a 24-bit pixel, while 0 still writes
    // one. For kA, the default gives 00 00 FF and an alpha of 0x80 gives 00 00 FF 80.
    QByteArray out;
    out.append(char(qBlue(c))).append(char(qGreen(c))).append(char(qRed(c)));
    if (alpha >= 0)
        out.append(char(alpha));
    return out;
}

// The same colour, 5- and 6-bit channels widened either way; any two transparent pixels match.
bool sameColour(QRgb shown, QRgb expected) {
    // The colour under a fully transparent pixel is ignored, so an expected value of plain 0
    // matches whatever colour the file stored there.
    if (qAlpha(expected) == 0)
        return qAlpha(shown) == 0;
    // A full 5-bit channel, 31, becomes 248 when shifted and 255 when its bits are repeated. The
    // difference of 7 fits within the 8 allowed here; alpha gets only 2.
    return qAbs(qAlpha(shown) - qAlpha(expected)) <= 2 && qAbs(qRed(shown) - qRed(expected)) <= 8 &&
           qAbs(qGreen(shown) - qGreen(expected)) <= 8 && qAbs(qBlue(shown) - qBlue(expected)) <= 8;
}

// Builds one row of four pixels from two encoded pixels, so each argument must be a whole number
// of bytes: 01 and 02 give 01 01 02 02. Depths below 8 bits cannot use it and spell out their
// packed bytes.
QByteArray halves(const QByteArray& left, const QByteArray& right) {
    return left + left + right + right;
}

// The text of the EPictureError that `load` raises; a null string when it raises none.
QString pictureError(const std::function<void()>& load) {
    // Only EPictureError is caught. Another exception type passes through and fails the test, so
    // it is not mistaken for a message meant for the user.
    try {
        load();
    } catch (const EPictureError& e) {
        const QString text = QString::fromUtf8(e.what());
        // An exception with no text must still count as an error. Callers test isNull(), so a null
        // text is replaced by an empty string that is not null.
        return text.isNull() ? QString("") : text;
    }
    return {};
}

// The bounding rectangle of the pixels for which `inside` holds.
QRect boundsOf(const QImage& image, const std::function<bool(QRgb)>& inside) {
    // Starts as a null rectangle, and uniting that with the first matching pixel gives just that
    // pixel. When no pixel matches, the result stays null, which callers check with isNull(). The
    // result is only an outline and does not show whether the area inside is filled.
    QRect bounds;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (inside(image.pixel(x, y)))
                bounds |= QRect(x, y, 1, 1);
    return bounds;
}

// Offset of the SOF0 frame header's height field in a baseline JPEG.
qsizetype sofSizeOffset(const QByteArray& jpeg) {
    // The length is given explicitly so that exactly the two marker bytes are searched for.
    // Progressive files use another frame marker, so they end the run here instead of being
    // patched at a wrong place.
    const qsizetype sof = jpeg.indexOf(QByteArray("\xFF\xC0", 2));
    if (sof < 0)
        qFatal("no SOF0 marker");
    return sof + 5; // marker (2), length (2), precision (1)
}

// JPEG stores these fields with the high byte first, and the height before the width: 65000 is
// 0xFDE8 and is written as FD E8. Each field has 16 bits, so larger values would be cut. The array
// is taken by value, so the caller's fixture stays as it was, and the compressed data is
// unchanged, so it no longer fits the claimed size.
QByteArray withJpegSize(QByteArray jpeg, int width, int height) {
    const qsizetype at = sofSizeOffset(jpeg);
    jpeg[at] = char(height >> 8);
    jpeg[at + 1] = char(height & 0xFF);
    jpeg[at + 2] = char(width >> 8);
    jpeg[at + 3] = char(width & 0xFF);
    return jpeg;
}

// Overwrites four bytes in place; they must already exist. The value is made unsigned before the
// shift, so a negative number stands for a large unsigned one: -805253169 is stored as
// 3,489,714,127.
void putLe32(QByteArray& bytes, qsizetype at, qint32 value) {
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = char((quint32(value) >> (8 * i)) & 0xFF);
}

void putLe16(QByteArray& bytes, qsizetype at, qint16 value) {
    bytes[at] = char(quint16(value) & 0xFF);
    bytes[at + 1] = char(quint16(value) >> 8);
}

// A placeable WMF header carries an XOR checksum of its first ten words.
void fixWmfChecksum(QByteArray& wmf) {
    // Covers bytes 0 to 19 and stores the result in bytes 20 and 21, outside the sum. Call it
    // after the last change to the header, or the checksum no longer matches. The uchar casts keep
    // bytes of 0x80 and above from being sign-extended into the upper half of the word.
    quint16 sum = 0;
    for (int i = 0; i < 20; i += 2)
        sum ^= quint16(uchar(wmf[i]) | (uchar(wmf[i + 1]) << 8));
    putLe16(wmf, 20, qint16(sum));
}

} // namespace

// Qt Test runs each private slot as a test, and a slot whose name ends in _data fills the table
// for the test of the same name. The helpers stand outside the slots section so that they are not
// run as tests themselves.
class TstPicture : public QObject {
    Q_OBJECT

private:
    // Replaced before each row and deleted after it. Many rows write the same name, such as a.jpg,
    // and none of them may see a file left by another.
    std::unique_ptr<QTemporaryDir> m_dir;

    QString place(const QString& name, const QByteArray& bytes) {
        const QString path = m_dir->filePath(name);
        // Some rows put the file in a subfolder, such as album.jpg/photo, which has to exist
        // before the file can be opened for writing.
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        // A short write counts as a failure, since it would quietly turn a good picture into a cut
        // one. The file is closed when the function returns, before the caller loads it.
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }

    // Loads the row's bytes as `name`: a picture of `size` whose corners (top left, top right,
    // bottom left, bottom right) are the row's colours.
    void loadsWithCorners(const QString& name, QSize size) {
        // Reads the current row of whichever test calls this, so that test's table needs the
        // columns bytes and corners with these types. A failed check leaves only this helper, so
        // callers should do nothing after it that depends on success.
        QFETCH(QByteArray, bytes);
        QFETCH(QList<QRgb>, corners);

        const QString path = place(name, bytes);
        QImage image;
        const QString error = pictureError([&] { image = LoadPicture(path); });
        QVERIFY2(error.isNull(), qPrintable(error));
        QCOMPARE(image.size(), size);
        const int right = size.width() - 1, bottom = size.height() - 1;
        // The order must match the corners column: top left, top right, bottom left, bottom right.
        // The last pixel is at size minus one, so for 4 x 2 the bottom right is (3, 1).
        const QList<QRgb> shown{image.pixel(0, 0), image.pixel(right, 0), image.pixel(0, bottom),
                                image.pixel(right, bottom)};
        for (int i = 0; i < 4; ++i)
            QVERIFY2(sameColour(shown[i], corners[i]),
                     qPrintable(QString("corner %1 is %2, expected %3")
                                    .arg(i)
                                    .arg(describe(shown[i]), describe(corners[i]))));
    }

private slots:
    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
    }
    void cleanup() { m_dir.reset(); }

    // ---- the six formats ---------------------------------------------------------------------

    void loadsEachFormat_data() {
        // The fixture is stored under the name in fileName, so the same bytes can be tried with
        // different spellings of the extension. The content column picks the pixel check:
        // quadrants, ramp, or the metafile rectangle for any other word.
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QString>("content");
        QTest::addColumn<int>("tolerance");

        const QSize photo(120, 90), rect(200, 100);
        // The tolerance follows the format. Lossy JPEG gets 24, and the CMYK file 48 because its
        // colours are also converted; bitmaps and icons must match exactly.
        QTest::newRow("jpg") << "photo.jpg"
                             << "photo.jpg" << photo << "quadrants" << 24;
        QTest::newRow("JPG") << "photo.jpg"
                             << "PHOTO.JPG" << photo << "quadrants" << 24;
        QTest::newRow("jpeg") << "photo.jpg"
                              << "photo.jpeg" << photo << "quadrants" << 24;
        QTest::newRow("Jpeg") << "photo.jpg"
                              << "Photo.Jpeg" << photo << "quadrants" << 24;
        QTest::newRow("jpg, Chinese name") << "photo.jpg"
                                           << "照片/张三.jpg" << photo << "quadrants" << 24;
        QTest::newRow("progressive jpg") << "progressive.jpg"
                                         << "p.jpg" << photo << "quadrants" << 24;
        QTest::newRow("grayscale jpg") << "gray.jpg"
                                       << "g.jpg" << QSize(80, 60) << "ramp" << 8;
        QTest::newRow("CMYK jpg") << "cmyk.jpg"
                                  << "c.jpg" << photo << "quadrants" << 48;
        QTest::newRow("bmp") << "photo.bmp"
                             << "photo.bmp" << photo << "quadrants" << 0;
        QTest::newRow("BMP") << "photo.bmp"
                             << "PHOTO.BMP" << photo << "quadrants" << 0;
        // The icon holds 16 x 16 and 48 x 48; the larger one is shown.
        QTest::newRow("ico") << "photo.ico"
                             << "photo.ico" << QSize(48, 48) << "quadrants" << 0;
        QTest::newRow("ICO") << "photo.ico"
                             << "PHOTO.ICO" << QSize(48, 48) << "quadrants" << 0;
        QTest::newRow("emf") << "rect.emf"
                             << "rect.emf" << rect << "rectangle" << 4;
        QTest::newRow("EMF") << "rect.emf"
                             << "RECT.EMF" << rect << "rectangle" << 4;
        QTest::newRow("wmf") << "rect.wmf"
                             << "rect.wmf" << rect << "rectangle" << 4;
        QTest::newRow("WMF") << "rect.wmf"
                             << "RECT.WMF" << rect << "rectangle" << 4;
    }

    void loadsEachFormat() {
        QFETCH(QString, fixture);
        QFETCH(QString, fileName);
        QFETCH(QSize, size);
        QFETCH(QString, content);
        QFETCH(int, tolerance);

        const QString path = place(fileName, fixtureBytes(fixture));
        QImage image;
        const QString error = pictureError([&] { image = LoadPicture(path); });
        QVERIFY2(error.isNull(), qPrintable(error));
        QCOMPARE(image.size(), size);

        const int w = image.width(), h = image.height();
        if (content == "quadrants") {
            // Samples the middle of each quadrant, away from the edges where JPEG mixes
            // neighbouring colours. For 120 x 90 the points are (30, 22), (90, 22), (30, 67) and
            // (90, 67).
            VERIFY_COLOR(image, w / 4, h / 4, kTopLeft, tolerance);
            VERIFY_COLOR(image, 3 * w / 4, h / 4, kTopRight, tolerance);
            VERIFY_COLOR(image, w / 4, 3 * h / 4, kBottomLeft, tolerance);
            VERIFY_COLOR(image, 3 * w / 4, 3 * h / 4, kBottomRight, tolerance);
        } else if (content == "ramp") {
            // The grey fixture runs from black on the left to white on the right. At 80 x 60 the
            // points are x = 0, 40 and 79 on row 30, so a picture that is mirrored or has its
            // greys inverted fails at the ends.
            VERIFY_COLOR(image, 0, h / 2, QColor(0, 0, 0), tolerance);
            VERIFY_COLOR(image, w / 2, h / 2, QColor(128, 128, 128), tolerance);
            VERIFY_COLOR(image, w - 1, h / 2, QColor(255, 255, 255), tolerance);
        } else {
            // Drawn in place at 96 dpi: the filled rectangle, and the margin around it kept.
            VERIFY_COLOR(image, w / 2, h / 2, kMetafileBlue, tolerance);
            // These two points lie 10 pixels inside opposite corners of the rectangle. The centre
            // alone would also pass if the drawing were shifted or shrunk.
            VERIFY_COLOR(image, 20, 20, kMetafileBlue, tolerance);
            VERIFY_COLOR(image, 180, 80, kMetafileBlue, tolerance);
            // One point above and left of the rectangle, one to its right and one below it. The
            // margin may have any other colour or be transparent, since near() also asks for full
            // alpha. The wide tolerance of 40 makes this check stricter, because it rejects pixels
            // that only resemble the blue.
            for (const QPoint margin : {QPoint(4, 4), QPoint(195, 50), QPoint(100, 96)}) {
                const QRgb pixel = image.pixel(margin);
                QVERIFY2(!near(pixel, kMetafileBlue, 40),
                         qPrintable(QString("margin (%1, %2) is %3")
                                        .arg(margin.x())
                                        .arg(margin.y())
                                        .arg(describe(pixel))));
            }
        }
    }

    // ---- extensions it does not know ---------------------------------------------------------

    void refusesUnknownExtension_data() {
        // When exists is false the file is not created, so the row shows which of two errors is
        // reported first.
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<bool>("exists");
        QTest::addColumn<QString>("message");

        QTest::newRow("png") << "photo.png" << true << "未知的图象文件扩展名 (.png)";
        // The message repeats the extension as the user typed it, although known extensions are
        // accepted in either case.
        QTest::newRow("PNG keeps its case") << "photo.PNG" << true << "未知的图象文件扩展名 (.PNG)";
        QTest::newRow("gif") << "photo.gif" << true << "未知的图象文件扩展名 (.gif)";
        QTest::newRow("jpe") << "photo.jpe" << true << "未知的图象文件扩展名 (.jpe)";
        QTest::newRow("last extension counts")
            << "photo.jpg.txt" << true << "未知的图象文件扩展名 (.txt)";
        // Without an extension the message still has its dot, giving (.), the same text as for a
        // name that ends in a dot.
        QTest::newRow("no extension") << "photo" << true << "未知的图象文件扩展名 (.)";
        QTest::newRow("trailing dot") << "photo." << true << "未知的图象文件扩展名 (.)";
        // Only the last part of the path counts: the folder's .jpg must not be taken for the
        // extension of the file photo.
        QTest::newRow("dot only in the folder")
            << "album.jpg/photo" << true << "未知的图象文件扩展名 (.)";
        // The extension is checked before the file is looked for. A missing file with a known
        // extension gets the not-found message instead, as refusesUnreadableFile_data expects.
        QTest::newRow("missing file, extension first")
            << "missing.xyz" << false << "未知的图象文件扩展名 (.xyz)";
    }

    void refusesUnknownExtension() {
        QFETCH(QString, fileName);
        QFETCH(bool, exists);
        QFETCH(QString, message);

        // A perfectly good JPEG: the extension alone decides.
        const QString path =
            exists ? place(fileName, fixtureBytes("photo.jpg")) : m_dir->filePath(fileName);
        QCOMPARE(pictureError([&] { LoadPicture(path); }), message);
    }

    // ---- damaged files -----------------------------------------------------------------------

    void reportsDamagedFile_data() {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QByteArray>("bytes");

        const QByteArray jpeg = fixtureBytes("photo.jpg");
        const QByteArray png = encode(quadrants(16, 16), "png");
        const QByteArray text("This is not a picture, just some words in a text file.\r\n");
        const QByteArray emf = fixtureBytes("rect.emf");
        const QByteArray wmf = fixtureBytes("rect.wmf");

        // Here the frame header is expected to be readable and the data to run out later. Half a
        // picture must be reported, not shown with the rest filled in.
        QTest::newRow("jpg cut in half") << "a.jpg" << jpeg.left(jpeg.size() / 2);
        QTest::newRow("jpg cut in its header") << "a.jpg" << jpeg.left(40);
        QTest::newRow("jpg of text") << "a.jpg" << text;
        // These bytes are a whole picture, but the extension chooses the decoder, and that decoder
        // must reject them. The other rows that put one format under another's name check the same
        // rule.
        QTest::newRow("png named jpg") << "a.jpg" << png;
        // Only the height field is changed to zero; the compressed data remains whole.
        QTest::newRow("jpg of no height") << "a.jpg" << withJpegSize(jpeg, 120, 0);
        QTest::newRow("bmp of text") << "a.bmp" << text;
        QTest::newRow("bmp cut short") << "a.bmp" << fixtureBytes("photo.bmp").left(100);
        // The smallest possible cut. A reader that fills missing pixels with a default would still
        // show this file, so the row checks that even one absent byte counts as damage.
        QTest::newRow("bmp one byte short") << "a.bmp" << fixtureBytes("photo.bmp").chopped(1);
        QTest::newRow("bmp header only") << "a.bmp" << fixtureBytes("photo.bmp").left(20);
        QTest::newRow("png named bmp") << "a.bmp" << png;
        QTest::newRow("ico of text") << "a.ico" << text;
        QTest::newRow("png named ico") << "a.ico" << png;
        QTest::newRow("emf of text") << "a.emf" << text;
        QTest::newRow("emf cut short") << "a.emf" << emf.left(100);
        QTest::newRow("jpg named emf") << "a.emf" << jpeg;
        // libemf2svg reads a header's description wherever it points, without looking.
        QByteArray emfDescription = emf;
        // The copy is patched, so the rows below that cut the original EMF still start from a
        // valid file.
        putLe32(emfDescription, 60, 10);  // characters
        putLe32(emfDescription, 64, 160); // at: past the header, in the records
        QTest::newRow("emf, description outside its header") << "a.emf" << emfDescription;
        // Its description has no count and begins where the file ends (found by fuzzing).
        QTest::newRow("emf, description past the end")
            << "a.emf"
            << QByteArray::fromBase64(
                   "AQAAAFgAAAAAAAAAAAAAAMgAAABkAAAAAAAAAAAAAAAAAAAAAKwUAABWCgAAIEVN"
                   "RgAYAAAACgAAAAoAAAAAAFgAAAAAAAAAAAAAAMgAAAAAABAAAAAUAAAA");
        // The header record takes the first 88 bytes. What is left starts directly with a drawing
        // record, so the file has no description of itself.
        QTest::newRow("emf without its header") << "a.emf" << emf.mid(88);
        QTest::newRow("wmf of text") << "a.wmf" << text;
        QTest::newRow("wmf cut short") << "a.wmf" << wmf.left(50);
        QTest::newRow("jpg named wmf") << "a.wmf" << jpeg;

        // Run-length bitmaps whose codes stop before the picture is drawn: Qt's reader showed
        // them whole, the missing rows blank.
        const QByteArray rle8 = QByteArray::fromHex("0203020400000201020200000001");
        // Codes are pairs of a count and a value, starting with the bottom row. In the 8-bit form,
        // 02 03 02 04 draws two pixels of index 3 and two of index 4, 00 00 ends the row, and 00
        // 01 ends the bitmap. The 4-bit form puts two indices in one byte, so 02 33 draws two
        // pixels of index 3.
        const QByteArray rle4 = QByteArray::fromHex("0233024400000211022200000001");
        // The compression number has to agree with the depth: 1 for 8 bits and 2 for 4 bits. Size
        // and palette stay the same, so the codes alone decide whether the picture is complete.
        auto rle = [](int bits, const QByteArray& codes) {
            return BitmapFile({.width = 4,
                               .height = 2,
                               .bits = bits,
                               .compression = bits == 8 ? 1u : 2u,
                               .palette = kPalette,
                               .pixels = codes});
        };
        // Six bytes hold the bottom row and its end-of-row code, so the top row is never drawn.
        // Nine bytes, in the next row, stop after a count whose index is missing.
        QTest::newRow("bmp rle8 without its last row") << "a.bmp" << rle(8, rle8.left(6));
        QTest::newRow("bmp rle8 cut in a run") << "a.bmp" << rle(8, rle8.left(9));
        // Leaves a single 00 at the end, an escape whose second byte is missing.
        // opensBitmapVariants_data accepts a file that ends cleanly after its last row, so this
        // half code is what makes the difference.
        QTest::newRow("bmp rle8 cut in its end code") << "a.bmp" << rle(8, rle8.chopped(1));
        // The code 00 04 announces four literal indices, but only two follow.
        QTest::newRow("bmp rle8 cut in a literal")
            << "a.bmp" << rle(8, QByteArray::fromHex("00040304"));
        // The code 00 02 is a move and needs two more bytes, one across and one up; only the first
        // is there.
        QTest::newRow("bmp rle8 cut in a move") << "a.bmp" << rle(8, QByteArray::fromHex("000201"));
        QTest::newRow("bmp rle8 of no codes") << "a.bmp" << rle(8, {});
        QTest::newRow("bmp rle4 without its last row") << "a.bmp" << rle(4, rle4.left(6));
        QTest::newRow("bmp rle4 cut in its end code") << "a.bmp" << rle(4, rle4.chopped(1));
        // The pixel size is passed in so a row can ask for too few: 4 x 2 pixels of 4 bytes need
        // 32. The filler value does not matter, because these files must be refused before any
        // pixel is shown.
        auto bitfields32 = [](quint32 headerSize, QList<quint32> masks, qsizetype pixelBytes) {
            return BitmapFile({.headerSize = headerSize,
                               .width = 4,
                               .height = 2,
                               .bits = 32,
                               .compression = 3,
                               .masks = std::move(masks),
                               .pixels = QByteArray(pixelBytes, 'x')});
        };
        // A bitmap file header takes 14 bytes, so 60 bytes end 46 bytes into the 56-byte header,
        // before its last mask.
        QTest::newRow("bmp V3 header cut short")
            << "a.bmp" << bitfields32(56, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, 32).left(60);
        QTest::newRow("bmp V2 header, pixels cut short")
            << "a.bmp" << bitfields32(52, {0xFF0000, 0xFF00, 0xFF}, 31);
        // The 32 bytes are 4 x 4 pixels of 2 bytes. The mask needs one bit per pixel, but each of
        // its four rows is padded to 4 bytes, which gives 16.
        const QByteArray icon16 =
            IconBitmap(4, 4, 16, {}, QByteArray(32, 'x'), QByteArray(16, '\0'));
        // Counts the icon directory (6), its one entry (16), the bitmap header (40) and 20 of the
        // 32 colour bytes. The cut therefore falls inside the colours, not in the mask, whose
        // absence is accepted elsewhere.
        QTest::newRow("ico, 16-bit entry cut short")
            << "a.ico" << IconFile({icon16}).left(6 + 16 + 40 + 20);
    }

    // Whatever the decoder found, the user reads that this file, by name, is damaged, in
    // Chinese, not the decoder's English words ("Not a JPEG file: starts with 0x6e 0x6f").
    void reportsDamagedFile() {
        QFETCH(QString, fileName);
        QFETCH(QByteArray, bytes);

        const QString path = place(fileName, bytes);
        QCOMPARE(pictureError([&] { LoadPicture(path); }), damaged(path));
    }

    // ---- bitmap and icon variants other programs write -------------------------------------

    // bmpsuite's good files and those of its questionable ones Windows shows, as four colours
    // in their places. Qt's own reader refuses the 52- and 56-byte headers and
    // BI_ALPHABITFIELDS.
    void opensBitmapVariants_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QList<QRgb>>("corners"); // top left, top right, bottom left, bottom right

        const QList<QRgb> abcd{kA, kB, kC, kD};
        // The top row is listed first and rows() turns the order round, so the stored bytes are 03
        // 03 04 04 01 01 02 02.
        const QByteArray pal8 = rows({halves("\x01", "\x02"), halves("\x03", "\x04")});
        const QByteArray rgb24 = rows({halves(bgr(kA), bgr(kB)), halves(bgr(kC), bgr(kD))});
        // The fourth byte is zero and is only padding here. A reader that took it for alpha would
        // make the picture transparent, and the corner check would fail.
        const QByteArray rgb32 =
            rows({halves(bgr(kA, 0), bgr(kB, 0)), halves(bgr(kC, 0), bgr(kD, 0))});
        const QList<quint32> rgbMasks{0xFF0000, 0xFF00, 0xFF};
        const QList<quint32> rgbaMasks{0xFF0000, 0xFF00, 0xFF, 0xFF000000};
        // The 16 bits hold 5 of red, 6 of green and 5 of blue: 0xF800 is red, 0x07E0 green, 0x001F
        // blue and 0xFFE0 yellow.
        const QByteArray rgb565 = rows(
            {le16s({0xF800, 0xF800, 0x07E0, 0x07E0}), le16s({0x001F, 0x001F, 0xFFE0, 0xFFE0})});
        // Fields not named here keep the defaults of BitmapLayout. A row can still change the
        // returned value, for example its height or palette, before the file is built.
        auto layout = [](quint32 headerSize, int bits, quint32 compression, QByteArray pixels) {
            return BitmapLayout{.headerSize = headerSize,
                              .width = 4,
                              .height = 2,
                              .bits = bits,
                              .compression = compression,
                              .pixels = std::move(pixels)};
        };
        // Takes the layout by value, so a layout used in several rows is not changed. It also
        // counts the five colours in the header; rows about an uncounted palette call BitmapFile
        // directly.
        auto paletted = [&](BitmapLayout s) {
            s.palette = kPalette;
            s.coloursUsed = quint32(kPalette.size());
            return BitmapFile(s);
        };
        auto masked = [&](BitmapLayout s, QList<quint32> masks) {
            s.masks = std::move(masks);
            return BitmapFile(s);
        };

        // The bits of the first byte run from left to right: 0x30 is 0011 0000, which gives A A C
        // C over the four pixels in use. 0xC0 below it gives C C A A, hence the corners A, C, C,
        // A.
        QTest::newRow("pal1") << BitmapFile({.width = 4,
                                             .height = 2,
                                             .bits = 1,
                                             .palette = {kA, kC},
                                             .pixels = rows({"\x30", "\xC0"})})
                              << QList<QRgb>{kA, kC, kC, kA};
        QTest::newRow("pal4") << paletted(layout(40, 4, 0, rows({"\x11\x22", "\x33\x44"}))) << abcd;
        QTest::newRow("pal4rle")
            << paletted(layout(40, 4, 2, QByteArray::fromHex("0233024400000211022200000001")))
            << abcd;
        QTest::newRow("pal8") << paletted(layout(40, 8, 0, pal8)) << abcd;
        QTest::newRow("pal8rle")
            << paletted(layout(40, 8, 1, QByteArray::fromHex("0203020400000201020200000001")))
            << abcd;
        // The codes end with the end-of-row pair, not with the end of the bitmap. By then both
        // rows are drawn, so the file counts as whole.
        QTest::newRow("pal8rle, no end code after the last row")
            << paletted(layout(40, 8, 1, QByteArray::fromHex("020302040000020102020000"))) << abcd;
        // The rows are stored from the top down and the negative height below says so. Both have
        // to change together, or the picture comes out upside down.
        BitmapLayout topDown =
            layout(40, 8, 0, rows({halves("\x01", "\x02"), halves("\x03", "\x04")}, true));
        topDown.height = -2;
        QTest::newRow("pal8topdown") << paletted(topDown) << abcd;
        BitmapLayout allColours = layout(40, 8, 0, pal8);
        // Fills the palette to 256 entries, 5 real ones and 251 of a dark grey. The count in the
        // header is left unset, so the reader has to work out from the 8-bit depth where the
        // palette ends.
        allColours.palette = kPalette + QList<QRgb>(256 - kPalette.size(), qRgb(9, 9, 9));
        QTest::newRow("pal8-0 (256 colours, none counted)") << BitmapFile(allColours) << abcd;
        BitmapLayout os2 = layout(12, 8, 0, pal8);
        os2.palette = allColours.palette; // the OS/2 header counts no colours: all 256 are there
        QTest::newRow("pal8os2") << BitmapFile(os2) << abcd;
        QTest::newRow("pal8v4") << paletted(layout(108, 8, 0, pal8)) << abcd;
        QTest::newRow("pal8v5") << paletted(layout(124, 8, 0, pal8)) << abcd;
        // Without masks, 16-bit pixels hold 5 bits per channel with the top bit unused: 0x7C00 is
        // red, 0x03E0 green, 0x001F blue and 0x7FE0 yellow. Reading them as 5-6-5 would give other
        // colours.
        QTest::newRow("rgb16 (5-5-5)")
            << BitmapFile(layout(40, 16, 0,
                               rows({le16s({0x7C00, 0x7C00, 0x03E0, 0x03E0}),
                                     le16s({0x001F, 0x001F, 0x7FE0, 0x7FE0})})))
            << abcd;
        QTest::newRow("rgb16-565")
            << masked(layout(40, 16, 3, rgb565), {0xF800, 0x07E0, 0x1F}) << abcd;
        QTest::newRow("rgb24") << BitmapFile(layout(40, 24, 0, rgb24)) << abcd;
        QTest::newRow("rgb32") << BitmapFile(layout(40, 32, 0, rgb32)) << abcd;
        QTest::newRow("rgb32bf") << masked(layout(40, 32, 3, rgb32), rgbMasks) << abcd;
        // An end-of-bitmap code before the last row leaves the rest of the picture undrawn
        // (transparent), as Windows shows it too: the file is whole. So does a move.
        QTest::newRow("pal8rlecut")
            << paletted(layout(40, 8, 1, QByteArray::fromHex("0203020400000001")))
            << QList<QRgb>{0, 0, kC, kD};

        // The 52-byte (V2) and 56-byte (V3) headers.
        QTest::newRow("rgb32h52") << masked(layout(52, 32, 3, rgb32), rgbMasks) << abcd;
        // Uncompressed 24-bit pixels need no masks, but the 52-byte header has fields for three of
        // them, so zeros are supplied.
        QTest::newRow("rgb24h52") << masked(layout(52, 24, 0, rgb24), {0, 0, 0}) << abcd;
        QTest::newRow("rgb16-565h52")
            << masked(layout(52, 16, 3, rgb565), {0xF800, 0x07E0, 0x1F}) << abcd;
        // The top left is half transparent and must keep its alpha of 0x80 within 2. The bottom
        // right has alpha 0, so sameColour ignores its stored yellow.
        QTest::newRow("rgba32h56")
            << masked(layout(56, 32, 3,
                           rows({halves(bgr(kA, 0x80), bgr(kB, 0xFF)),
                                 halves(bgr(kC, 0xFF), bgr(kD, 0x00))})),
                      rgbaMasks)
            << QList<QRgb>{qRgba(255, 0, 0, 0x80), kB, kC, qRgba(255, 255, 0, 0)};
        // The alpha mask is zero and so are the fourth bytes of the pixels. The picture must still
        // be opaque, because without a mask those bytes mean nothing.
        QTest::newRow("rgb32h56, no alpha mask")
            << masked(layout(56, 32, 3, rgb32), {0xFF0000, 0xFF00, 0xFF, 0}) << abcd;
        BitmapLayout pal8v3 = layout(56, 8, 0, pal8);
        pal8v3.masks = {0, 0, 0, 0};
        QTest::newRow("pal8h56") << paletted(pal8v3) << abcd;
        QTest::newRow("rgba32abf") << masked(layout(40, 32, 6,
                                                  rows({halves(bgr(kA, 0xFF), bgr(kB, 0xFF)),
                                                        halves(bgr(kC, 0xFF), bgr(kD, 0x00))})),
                                             rgbaMasks)
                                   << QList<QRgb>{kA, kB, kC, qRgba(255, 255, 0, 0)};
        // Two pixels of index 3 fill the left of the bottom row. The move goes one to the right
        // and one up, to the last column of the top row, where one pixel of index 2 is drawn. The
        // top left and bottom right are skipped and stay transparent.
        QTest::newRow("pal8rle with a move")
            << paletted(layout(40, 8, 1, QByteArray::fromHex("0203000201010102020000000001")))
            << QList<QRgb>{0, kB, kC, 0};
        // The code 00 04 is followed by four indices packed in two bytes, 33 44, and then by the
        // end of the row. This is the same picture as the pal4rle row, without runs.
        QTest::newRow("pal4rle, literal pixels")
            << paletted(layout(40, 4, 2, QByteArray::fromHex("0004334400000004112200000001")))
            << abcd;
        // Windows reads the pixels where the file header says, past a gap after the palette.
        QByteArray gap = paletted(layout(40, 8, 0, pal8));
        // Must be taken before the insertion, which changes the size. The pixels are the last part
        // of the file, so their start is the total size less their own.
        const qsizetype pixelsAt = gap.size() - pal8.size();
        gap.insert(pixelsAt, QByteArray(100, '\x07'));
        // Byte 10 is the low byte of the pixel offset in the file header. The offset is 14 + 40 +
        // 5 x 4 = 74, and 174 still fits in one byte, so no carry is needed. A longer gap or
        // palette would have to change the next byte too.
        gap[10] = char(uchar(gap[10]) + 100);
        QTest::newRow("pal8offs") << gap << abcd;
        // 24-bit pixels do not use a palette, but the 300 entries still lie between the header and
        // the pixels. A limit of 256 colours applied here would refuse the file or read its pixels
        // from the wrong place.
        BitmapLayout largePalette = layout(40, 24, 0, rgb24);
        largePalette.palette = QList<QRgb>(300, qRgb(1, 2, 3));
        largePalette.coloursUsed = 300;
        QTest::newRow("rgb24largepal") << BitmapFile(largePalette) << abcd;
        QTest::newRow("pal8os2v2 (64-byte header)") << paletted(layout(64, 8, 0, pal8)) << abcd;
        QTest::newRow("rgba32 V5 alpha")
            << masked(layout(124, 32, 3,
                           rows({halves(bgr(kA, 0xFF), bgr(kB, 0xFF)),
                                 halves(bgr(kC, 0xFF), bgr(kD, 0x00))})),
                      rgbaMasks)
            << QList<QRgb>{kA, kB, kC, 0};
        // The masks put alpha in the top four bits: 0xFF00 is opaque red, 0xF0F0 green and 0xF00F
        // blue. 0x0FF0 has alpha 0 and counts as transparent. The expected alpha has to be given
        // as 240, since sameColour allows a difference of only 2 there.
        QTest::newRow("rgba16-4444 V5")
            << masked(layout(124, 16, 3,
                           rows({le16s({0xFF00, 0xFF00, 0xF0F0, 0xF0F0}),
                                 le16s({0xF00F, 0xF00F, 0x0FF0, 0x0FF0})})),
                      {0x0F00, 0x00F0, 0x000F, 0xF000})
            // Qt widens a 4-bit channel by shifting: 15 shows as 240.
            << QList<QRgb>{qRgba(240, 0, 0, 240), qRgba(0, 240, 0, 240), qRgba(0, 0, 240, 240), 0};
        // Index 9 is beyond the five palette entries. Its two pixels, at the bottom left, must
        // come out black, and the file is not treated as damaged.
        QTest::newRow("pal8rle, index past the palette")
            << paletted(layout(40, 8, 1, QByteArray::fromHex("0209020400000201020200000001")))
            << QList<QRgb>{kA, kB, qRgb(0, 0, 0), kD};
    }

    void opensBitmapVariants() { loadsWithCorners("variant.bmp", QSize(4, 2)); }

    // Icon entries of every depth Windows draws, with their AND masks (1: transparent), and the
    // ones Qt's own reader refuses: 16-bit colour, an AND mask missing at the end of the file.
    void opensIconVariants_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QList<QRgb>>("corners"); // top left, top right, bottom left, bottom right

        // 4 x 4: the top two rows A A B B, the bottom two C C D D; the mask clears the top left.
        auto quad = [](const QByteArray& top, const QByteArray& bottom) {
            return rows({top, top, bottom, bottom});
        };
        // Built from a count and a character, because a QByteArray made from the literal "\0"
        // would be empty. rows() pads the single byte to the four that a mask row takes.
        const QByteArray clear(1, '\0');
        // 0x80 sets only the leftmost bit of the top row, so pixel (0, 0) alone becomes
        // transparent. That is enough, since the test looks at the corners.
        const QByteArray mask = rows({"\x80", clear, clear, clear});
        const QByteArray noMask;
        const QList<QRgb> cleared{0, kB, kC, kD};
        const QList<QRgb> abcd{kA, kB, kC, kD};
        auto icon = [](int bits, const QList<QRgb>& palette, const QByteArray& colours,
                       const QByteArray& andMask) {
            return IconFile({IconBitmap(4, 4, bits, palette, colours, andMask)});
        };
        const QByteArray pal1 = quad("\x30", "\xC0");
        const QByteArray pal4 = quad("\x11\x22", "\x33\x44");
        const QByteArray pal8 = quad(halves("\x01", "\x02"), halves("\x03", "\x04"));
        const QByteArray rgb16 =
            quad(le16s({0x7C00, 0x7C00, 0x03E0, 0x03E0}), le16s({0x001F, 0x001F, 0x7FE0, 0x7FE0}));
        const QByteArray rgb24 = quad(halves(bgr(kA), bgr(kB)), halves(bgr(kC), bgr(kD)));
        // The top left pixels have alpha 0 as well, in agreement with the mask, so this row
        // expects the same corners as the depths without alpha.
        const QByteArray rgba32 =
            quad(halves(bgr(kA, 0), bgr(kB, 255)), halves(bgr(kC, 255), bgr(kD, 255)));

        // Before the mask, the corners are A, C, C, A as in the 1-bit bitmap; the mask then clears
        // the first one.
        QTest::newRow("1-bit") << icon(1, {kA, kC}, pal1, mask) << QList<QRgb>{0, kC, kC, kA};
        QTest::newRow("4-bit") << icon(4, kPalette, pal4, mask) << cleared;
        QTest::newRow("8-bit") << icon(8, kPalette, pal8, mask) << cleared;
        QTest::newRow("16-bit") << icon(16, {}, rgb16, mask) << cleared;
        QTest::newRow("24-bit") << icon(24, {}, rgb24, mask) << cleared;
        QTest::newRow("32-bit with alpha") << icon(32, {}, rgba32, mask) << cleared;
        // The colours are complete and only the mask is absent. The picture must then show opaque,
        // with A at the top left instead of a cleared pixel.
        QTest::newRow("4-bit, no AND mask") << icon(4, kPalette, pal4, noMask) << abcd;
        QTest::newRow("8-bit, no AND mask") << icon(8, kPalette, pal8, noMask) << abcd;
        QTest::newRow("16-bit, no AND mask") << icon(16, {}, rgb16, noMask) << abcd;
        QTest::newRow("24-bit, no AND mask") << icon(24, {}, rgb24, noMask) << abcd;
        QImage png(4, 4, QImage::Format_ARGB32);
        // The top left quarter is not painted below, so this fill is what makes it transparent; a
        // new QImage has undefined contents.
        png.fill(Qt::transparent);
        QPainter p(&png);
        p.fillRect(2, 0, 2, 2, QColor(kB));
        p.fillRect(0, 2, 2, 2, QColor(kC));
        p.fillRect(2, 2, 2, 2, QColor(kD));
        // Painting has to finish before the image is encoded in the next line.
        p.end();
        QTest::newRow("PNG entry") << IconFile({encode(png, "png")}) << cleared;
        // A small 16-bit entry beside a larger 8-bit one: the larger is shown.
        QTest::newRow("16-bit and 8-bit entries")
            << IconFile({IconBitmap(2, 2, 16, {}, QByteArray(8, '\0'), QByteArray(8, '\0')),
                         IconBitmap(4, 4, 8, kPalette, pal8, mask)})
            << cleared;
    }

    void opensIconVariants() { loadsWithCorners("variant.ico", QSize(4, 4)); }

    // ---- files that are not there, or not files ----------------------------------------------

    void refusesUnreadableFile_data() {
        // The kind column tells the test what to create at the path, and for missing it creates
        // nothing. The %1 in each message stays in place until the test puts in the real path,
        // which is not known before the temporary folder exists.
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");

        const QString dir = QStringLiteral("%1 不是图象文件");
        const QString empty = QStringLiteral("图象文件 %1 是空的");
        QTest::newRow("missing jpg") << "missing.jpg"
                                     << "missing"
                                     << "找不到图象文件 %1";
        QTest::newRow("missing wmf") << "missing.wmf"
                                     << "missing"
                                     << "找不到图象文件 %1";
        QTest::newRow("folder named jpg") << "folder.jpg"
                                          << "folder" << dir;
        QTest::newRow("folder named ICO") << "folder.ICO"
                                          << "folder" << dir;
        QTest::newRow("pipe named jpg") << "pipe.jpg"
                                        << "pipe" << dir;
        for (const char* name :
             {"empty.jpg", "empty.jpeg", "empty.bmp", "empty.ico", "empty.emf", "empty.wmf"})
            QTest::newRow(name) << name << "empty" << empty;
        QTest::newRow("huge jpg") << "huge.jpg"
                                  << "huge" << QStringLiteral("图象文件 %1 太大");
    }

    void refusesUnreadableFile() {
        QFETCH(QString, fileName);
        QFETCH(QString, kind);
        QFETCH(QString, message);

        const QString path = m_dir->filePath(fileName);
        if (kind == "folder") {
            QVERIFY(QDir().mkpath(path));
        } else if (kind == "pipe") {
            // Opening a pipe with no writer blocks; the loader must refuse it before that.
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        } else if (kind == "empty") {
            place(fileName, {});
        } else if (kind == "huge") {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // 300 x 2^20 is 314,572,800 bytes. The cast to qint64 makes the shift a 64-bit one, to
            // match what resize() takes. The file is closed at the end of this block, before the
            // loader opens it.
            QVERIFY(file.resize(qint64(300) << 20)); // sparse: costs no disk
        }
        QCOMPARE(pictureError([&] { LoadPicture(path); }),
                 message.arg(QDir::toNativeSeparators(path)));
    }

    // ---- JPEG decoded at the scale the viewer needs ------------------------------------------

    void jpegScaledDecoding_data() {
        // The decoder scales by eighths and rounds each side up. The expected size is the smallest
        // scale at which both sides still cover the view, or the whole picture when none smaller
        // does. For 1200 x 900, 4/8 gives 600 x 450, which is too small, so 5/8 is used: 750 x
        // 562.5, rounded to 750 x 563.
        QTest::addColumn<QSize>("source");
        QTest::addColumn<QSize>("cover");
        QTest::addColumn<QSize>("decoded");

        const QSize view = kPictureViewSize;
        QTest::newRow("4000x3000 at 2/8") << QSize(4000, 3000) << view << QSize(1000, 750);
        QTest::newRow("5120x3840 at 1/8") << QSize(5120, 3840) << view << QSize(640, 480);
        QTest::newRow("1280x960 at 4/8") << QSize(1280, 960) << view << QSize(640, 480);
        QTest::newRow("1300x975 rounds up at 4/8") << QSize(1300, 975) << view << QSize(650, 488);
        // Rounding up matters here: half of 1279 x 959 is 639.5 x 479.5, which becomes 640 x 480
        // and just covers the view. Rounding down would force the next larger scale.
        QTest::newRow("1279x959 rounds up at 4/8") << QSize(1279, 959) << view << QSize(640, 480);
        QTest::newRow("1200x900 at 5/8") << QSize(1200, 900) << view << QSize(750, 563);
        QTest::newRow("portrait 3000x4000 at 2/8") << QSize(3000, 4000) << view << QSize(750, 1000);
        // The height of 300 is below the view even at full size, so no smaller scale is allowed,
        // however wide the picture is.
        QTest::newRow("wide and low kept whole") << QSize(4000, 300) << view << QSize(4000, 300);
        QTest::newRow("640x480 whole") << QSize(640, 480) << view << QSize(640, 480);
        QTest::newRow("smaller than the viewer") << QSize(320, 240) << view << QSize(320, 240);
        // An empty QSize as cover asks for no reduction.
        QTest::newRow("full size asked for") << QSize(4000, 3000) << QSize() << QSize(4000, 3000);
        // 1/8 is the smallest scale there is, so 500 x 375 is expected although the box is much
        // smaller.
        QTest::newRow("photo box") << QSize(4000, 3000) << QSize(160, 120) << QSize(500, 375);
    }

    void jpegScaledDecoding() {
        QFETCH(QSize, source);
        QFETCH(QSize, cover);
        QFETCH(QSize, decoded);

        const QByteArray jpeg = encode(quadrants(source.width(), source.height()), "jpg");
        const QImage image = DecodeJpeg(jpeg, cover);
        QCOMPARE(image.size(), decoded);
        const int w = image.width(), h = image.height();
        VERIFY_COLOR(image, w / 4, h / 4, kTopLeft, 24);
        VERIFY_COLOR(image, 3 * w / 4, h / 4, kTopRight, 24);
        VERIFY_COLOR(image, w / 4, 3 * h / 4, kBottomLeft, 24);
        VERIFY_COLOR(image, 3 * w / 4, 3 * h / 4, kBottomRight, 24);

        // LoadPicture takes no size to cover. The rows that use the viewer's size therefore also
        // show that it decodes for that size by itself.
        if (cover == kPictureViewSize) {
            const QString path = place("big.JPG", jpeg);
            QCOMPARE(LoadPicture(path).size(), decoded);
        }
    }

    void refusesAbsurdJpegHeader_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<QString>("message");

        const QString tooLarge = QStringLiteral("图象太大，无法显示 (%1)");
        // The claimed areas are 4,225 and 900 million pixels, refused by their size alone with a
        // message of their own. The 400 million of the last row pass that check and fail later as
        // damage, so the two messages must not be merged.
        QTest::newRow("65000 x 65000") << 65000 << 65000 << tooLarge;
        QTest::newRow("30000 x 30000") << 30000 << 30000 << tooLarge;
        // Allowed, decoded at 1/8, and then found to hold almost no data.
        QTest::newRow("20000 x 20000, little data")
            << 20000 << 20000 << QStringLiteral("图象文件已损坏 (%1)");
    }

    void refusesAbsurdJpegHeader() {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(QString, message);

        const QString path =
            place("absurd.jpg", withJpegSize(fixtureBytes("photo.jpg"), width, height));
        QCOMPARE(pictureError([&] { LoadPicture(path); }),
                 message.arg(QDir::toNativeSeparators(path)));
    }

    // ---- metafiles claiming huge frames are drawn no larger than 1280 x 1280 -----------------

    void metafileSizeIsCapped_data() {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QSize>("size");

        QByteArray emf = fixtureBytes("rect.emf");
        // The new bounds are twice as wide as high. The longer side is cut to 1280 and the other
        // follows the shape, which gives 640.
        putLe32(emf, 16, 100000000); // bounds right
        putLe32(emf, 20, 50000000);  // bounds bottom
        QTest::newRow("emf") << "huge.emf" << emf << QSize(1280, 640);

        QByteArray wmf = fixtureBytes("rect.wmf");
        putLe16(wmf, 10, 32000); // frame right
        putLe16(wmf, 12, 16000); // frame bottom
        // At 10 units per inch, the 32,000 units are 3,200 inches, or 307,200 pixels at 96 dpi,
        // far beyond the cap. Both frame values stay below 32,768, so they fit the signed 16-bit
        // fields.
        putLe16(wmf, 14, 10);    // units per inch
        // Has to follow the three changes above, as the header would otherwise carry the checksum
        // of the old values.
        fixWmfChecksum(wmf);
        QTest::newRow("wmf") << "huge.wmf" << wmf << QSize(1280, 640);
    }

    void metafileSizeIsCapped() {
        QFETCH(QString, fileName);
        QFETCH(QByteArray, bytes);
        QFETCH(QSize, size);

        const QString path = place(fileName, bytes);
        QImage image;
        const QString error = pictureError([&] { image = LoadPicture(path); });
        QVERIFY2(error.isNull(), qPrintable(error));
        QCOMPARE(image.size(), size);
    }

    // ---- files that ask for more work than any picture needs ---------------------------------

    // A photo is decoded each time its record is shown, so a file whose decoding would take
    // seconds or gigabytes is refused at once as damaged; files just inside the bounds load.
    void boundsTheWork_data() {
        QTest::addColumn<QString>("extension");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("refusal"); // null: the file loads; else refused as damaged

        // Left null on purpose: the test reads a null refusal as a file that must load. An empty
        // but non-null string here would count as a refusal.
        const QString loads;
        // Only the fact that this is not null matters; the word is never compared. The other names
        // are copies, so that each row can end with its own format.
        const QString bmp = QStringLiteral("refused"), ico = bmp, emf = bmp, wmf = bmp;

        // BMP: 32 megapixels (5792 x 5792 is just below).
        QTest::newRow("bmp 65535 x 65535") << "bmp" << CraftedBmp(65535, 65535) << bmp;
        // The limit is 32 x 1,048,576 = 33,554,432 pixels. 5793 squared is 33,558,849, just over
        // it, and 5792 squared is 33,547,264, just under.
        QTest::newRow("bmp 5793 x 5793") << "bmp" << CraftedBmp(5793, 5793) << bmp;
        // The negative height makes the plain product negative, which would pass a simple
        // comparison with the limit. The size has to be taken without its sign.
        QTest::newRow("bmp 5793 x 5793 top-down") << "bmp" << CraftedBmp(5793, -5793) << bmp;
        QTest::newRow("bmp 5792 x 5792") << "bmp" << CraftedBmp(5792, 5792) << loads;
        // Run-length codes behind a header of 16,777,216 x 1,862,270,976 pixels, in a file
        // without the "BM" signature (found by fuzzing: 7 GB asked for).
        QTest::newRow("bmp, rle8 header without its signature")
            << "bmp"
            << QByteArray::fromBase64(
                   "Qg1CAAAAAAAAAD4AAAAoAAAAAQAAAAAAAG8BAAgAAQAAAAQAAAAAAAAAAAAACA"
                   "MAAAABAAAAAAAAFENFUyAAAAAA")
            << bmp;

        // ICO: 64 entries, PNG entries up to 1024 x 1024.
        QTest::newRow("ico of 65535 entries") << "ico" << CraftedIco(65535) << ico;
        QTest::newRow("ico of 65 entries") << "ico" << CraftedIco(65) << ico;
        QTest::newRow("ico of 64 entries") << "ico" << CraftedIco(64) << loads;
        QTest::newRow("ico, png 1025 wide") << "ico" << CraftedIcoPng(1, 1025, 16) << ico;
        QTest::newRow("ico, png 1025 high") << "ico" << CraftedIcoPng(1, 16, 1025) << ico;
        QTest::newRow("ico, 64 png 1024 x 1024") << "ico" << CraftedIcoPng(64, 1024, 1024) << loads;

        // EMF: 50,000 records (header, move and end of file come with the lines), 4 MB of
        // drawing records, 2 megapixels of bitmaps, an SVG of 16 MB.
        QTest::newRow("emf of 200,000 lines") << "emf" << CraftedEmf(200'000) << emf;
        // The three extra records make 49,998 lines into 50,001 records, one too many, while
        // 49,997 lines give exactly 50,000, which is still allowed.
        QTest::newRow("emf of 49,998 lines") << "emf" << CraftedEmf(49'998) << emf;
        QTest::newRow("emf of 49,997 lines") << "emf" << CraftedEmf(49'997) << loads;
        QTest::newRow("emf of 50,000 EMF+ records") << "emf" << CraftedEmfPlus(50'000) << emf;
        QTest::newRow("emf, 1,100,000 points") << "emf" << CraftedEmfPolyline(1'100'000) << emf;
        QTest::newRow("emf, 1,000,000 points, 18 MB of SVG")
            << "emf" << CraftedEmfPolyline(1'000'000) << emf;
        // This row is inside both limits. The one before it is there for the size of the SVG: 18
        // MB against the 16 allowed.
        QTest::newRow("emf, 400,000 points") << "emf" << CraftedEmfPolyline(400'000) << loads;
        // Two megapixels are 2,097,152, and 1449 squared is 2,099,601, the first square above
        // that.
        QTest::newRow("emf, bitmap 1449 x 1449") << "emf" << CraftedEmfBitmap(1449, 1449) << emf;
        QByteArray emfColours = CraftedEmfBitmap(8, 8);
        // The bitmap header starts after the 88-byte EMF header and 80 more bytes, and its colour
        // count is 32 bytes further in. The picture itself is only 8 x 8, so the pixel limit
        // cannot be what refuses this file.
        putLe32(emfColours, 88 + 80 + 32, -805253169); // colours: 3,489,714,127
        QTest::newRow("emf, bitmap of 3,489,714,127 colours") << "emf" << emfColours << emf;
        QTest::newRow("emf, bitmap 1024 x 1024") << "emf" << CraftedEmfBitmap(1024, 1024) << loads;

        // WMF: 50,000 records (window origin, extent and move come with the lines), 1 MB of
        // drawing records, 16 megapixels of bitmaps.
        QTest::newRow("wmf of 200,000 lines") << "wmf" << CraftedWmf(200'000) << wmf;
        QTest::newRow("wmf of 49,998 lines") << "wmf" << CraftedWmf(49'998) << wmf;
        QTest::newRow("wmf of 49,997 lines") << "wmf" << CraftedWmf(49'997) << loads;
        // A WMF point takes 4 bytes. 270,000 points need 1,080,000 bytes, over the 1,048,576
        // allowed, and the 250,000 of the next row need 1,000,000.
        QTest::newRow("wmf, 270,000 points") << "wmf" << CraftedWmfPolyline(270'000) << wmf;
        QTest::newRow("wmf, 250,000 points") << "wmf" << CraftedWmfPolyline(250'000) << loads;
        QTest::newRow("wmf, bitmap 4097 x 4097") << "wmf" << CraftedWmfBitmap(4097, 4097) << wmf;
        // libwmf allocates the colour table the header claims, here 10 GB (found by fuzzing).
        QByteArray wmfColours = CraftedWmfBitmap(8, 8);
        // The sum starts with the 22-byte placeable header and the 18-byte standard header. The
        // last 32 is the place of the colour count within the bitmap header, as in the EMF row
        // above.
        putLe32(wmfColours, 22 + 18 + 20 + 28 + 32, -805253169); // colours: 3,489,714,127
        QTest::newRow("wmf, bitmap of 3,489,714,127 colours") << "wmf" << wmfColours << wmf;
        // A pattern brush with no room for its bitmap: libwmf read one from whatever its buffer
        // held and asked for 12 GB (found by fuzzing).
        QTest::newRow("wmf, pattern brush without its bitmap")
            << "wmf"
            << QByteArray::fromBase64("183GmgAAAAAAAMgAZABgAAAAAADdVwEACQAAAygAAAABAAcAAAAAAAUAAAAL"
                                      "AgAAAAAFAAAAQgEKAAoAAwAAAAAA")
            << wmf;
        // 4096 squared is 16,777,216, exactly 16 megapixels, and must load. One pixel more on each
        // side, as in the 4097 row, is refused.
        QTest::newRow("wmf, bitmap 4096 x 4096") << "wmf" << CraftedWmfBitmap(4096, 4096) << loads;
    }

    void boundsTheWork() {
        QFETCH(QString, extension);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, refusal);

        const QString path = place("crafted." + extension, bytes);
        const QString error = pictureError([&] { LoadPicture(path); });
        // Checks for null instead of comparing texts, which keeps the two outcomes apart and
        // prints the loader's message when a file that should load is refused.
        if (refusal.isNull())
            QVERIFY2(error.isNull(), qPrintable(error));
        else
            QCOMPARE(error, damaged(path));
    }

    // ---- fitting a picture into a box --------------------------------------------------------

    void fitPicture_data() {
        QTest::addColumn<QSize>("picture");
        QTest::addColumn<QSize>("box");
        QTest::addColumn<bool>("allowUpscale");
        QTest::addColumn<QRect>("drawn");

        const QSize photoBox(160, 120), viewer(640, 480);
        // The picture keeps its shape and is centred. 400 x 100 shrinks to 160 x 40, and (120 -
        // 40) / 2 gives y = 40; in the next row 100 x 400 becomes 30 x 120 at x = 65.
        QTest::newRow("wide") << QSize(400, 100) << photoBox << true << QRect(0, 40, 160, 40);
        QTest::newRow("tall") << QSize(100, 400) << photoBox << true << QRect(65, 0, 30, 120);
        QTest::newRow("same shape")
            << QSize(1000, 750) << photoBox << true << QRect(0, 0, 160, 120);
        QTest::newRow("exact") << QSize(160, 120) << photoBox << true << QRect(0, 0, 160, 120);
        QTest::newRow("small, scaled up")
            << QSize(80, 60) << photoBox << true << QRect(0, 0, 160, 120);
        QTest::newRow("square, scaled up")
            << QSize(1, 1) << photoBox << true << QRect(20, 0, 120, 120);
        // Scaled by 0.16, the height would round to 0 and the picture would vanish. It is held at
        // 1 pixel, placed at (120 - 1) / 2 = 59 in whole numbers.
        QTest::newRow("thin line stays visible")
            << QSize(1000, 1) << photoBox << true << QRect(0, 59, 160, 1);
        // Without upscaling a small picture keeps its size and is only centred: (640 - 40) / 2 =
        // 300 and (480 - 30) / 2 = 225.
        QTest::newRow("small, kept") << QSize(40, 30) << viewer << false << QRect(300, 225, 40, 30);
        QTest::newRow("large, scaled down")
            << QSize(1280, 480) << viewer << false << QRect(0, 120, 640, 240);
        // The height already fits, but one side over the box is enough to shrink both: 800 x 100
        // becomes 640 x 80.
        QTest::newRow("wider only, scaled down")
            << QSize(800, 100) << viewer << false << QRect(0, 200, 640, 80);
    }

    void fitPicture() {
        QFETCH(QSize, picture);
        QFETCH(QSize, box);
        QFETCH(bool, allowUpscale);
        QFETCH(QRect, drawn);

        QCOMPARE(FitPictureRect(picture, box, allowUpscale), drawn);

        QImage red(picture, QImage::Format_RGB32);
        red.fill(QColor(200, 0, 0));
        const QPixmap pixmap = FitPicture(red, box, allowUpscale);
        // The pixmap takes the size of the box, not of the scaled picture. What lies outside the
        // drawn rectangle is transparent.
        QCOMPARE(pixmap.size(), box);
        const QImage shown = pixmap.toImage();
        // The first check finds everything that was drawn, the second only what kept the full red.
        // If scaling faded the edges into the background, the second rectangle would come out
        // smaller.
        QCOMPARE(boundsOf(shown, [](QRgb p) { return qAlpha(p) != 0; }), drawn);
        QCOMPARE(boundsOf(shown, [](QRgb p) { return near(p, QColor(200, 0, 0), 2); }), drawn);
    }

    // Without a picture the result is still as large as the box but wholly transparent. Without a
    // box there is nothing to draw on, and the pixmap is null.
    void fitPictureOfNothing() {
        const QPixmap pixmap = FitPicture(QImage(), QSize(160, 120));
        QCOMPARE(pixmap.size(), QSize(160, 120));
        QVERIFY(boundsOf(pixmap.toImage(), [](QRgb p) { return qAlpha(p) != 0; }).isNull());
        QVERIFY(FitPicture(QImage(10, 10, QImage::Format_RGB32), QSize()).isNull());
    }

    // ---- the built-in pictures ---------------------------------------------------------------

    void builtInPictures_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("transparentCorners");

        QTest::newRow("nophoto.jpg") << "nophoto.jpg" << QSize(160, 120) << false;
        QTest::newRow("splash.jpg") << "splash.jpg" << QSize(400, 300) << false;
        QTest::newRow("boy.png") << "boy.png" << QSize(17, 17) << true;
        QTest::newRow("girl.png") << "girl.png" << QSize(17, 17) << true;
        QTest::newRow("tolvane.png") << "tolvane.png" << QSize(64, 64) << true;
        QTest::newRow("tolvane.ico") << "tolvane.ico" << QSize(64, 64) << true;
        for (const char* button : {"new", "change", "delete", "find", "cancel", "save", "done",
                                   "submit", "about", "exit", "first", "pre", "next", "last"}) {
            const QString name = QString("btn_%1.png").arg(button);
            QTest::newRow(qPrintable(name)) << name << QSize(24, 24) << true;
        }
    }

    void builtInPictures() {
        QFETCH(QString, name);
        QFETCH(QSize, size);
        QFETCH(bool, transparentCorners);

        const QByteArray bytes = PictureBytes(":/pictures/" + name);
        // Compares the copy built into the program with the file in the source tree, so a resource
        // entry that points to another or an outdated file is noticed.
        QCOMPARE(bytes, fileBytes(kResources + '/' + name));
        QImage image;
        // PNG is not among the formats LoadPicture accepts, so Qt decodes those here. The rest are
        // written to disk first, because LoadPicture needs a path.
        if (name.endsWith(".png"))
            image = QImage::fromData(bytes, "png");
        else
            image = LoadPicture(place(name, bytes));
        QCOMPARE(image.size(), size);
        if (transparentCorners) {
            // Two opposite corners must be clear. A picture that came out wholly transparent would
            // pass this too, hence the search below for at least one opaque pixel.
            QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
            QCOMPARE(qAlpha(image.pixel(size.width() - 1, size.height() - 1)), 0);
            // Something is drawn.
            QVERIFY(!boundsOf(image, [](QRgb p) { return qAlpha(p) == 255; }).isNull());
        }
    }

    void defaultPhotoIsWrittenByteForByte() {
        const QByteArray bytes = PictureBytes(":/pictures/nophoto.jpg");
        // These are the first bytes of a JPEG file. They are checked before the file is written,
        // so that two equal but wrong files do not satisfy the comparison that follows.
        QVERIFY(bytes.startsWith("\xFF\xD8\xFF"));
        const QString path = place("nophoto.jpg", bytes);
        QCOMPARE(fileBytes(path), fileBytes(kResources + "/nophoto.jpg"));
        QCOMPARE(LoadPicture(path).size(), QSize(160, 120));
        QCOMPARE(DecodeJpeg(bytes).size(), QSize(160, 120));
    }

    void missingBuiltInPicture() {
        const QString error = pictureError([] { PictureBytes(":/pictures/none.jpg"); });
        // A missing resource must raise an error that names it instead of returning no bytes. Only
        // the name is checked, so the rest of the message may change.
        QVERIFY2(error.contains(":/pictures/none.jpg"), qPrintable(error));
    }

    // ---- the open-picture dialog -------------------------------------------------------------

    // Its filter labels as written, patterns joined by ";", and each letting through the files
    // it names; the picture chosen in the list shows in the preview, through the program's
    // loader.
    void openPictureDialog() {
        place("photo.jpg", fixtureBytes("photo.jpg"));
        place("photo.bmp", fixtureBytes("photo.bmp"));
        place("rect.wmf", fixtureBytes("rect.wmf"));
        place("broken.jpg", "no picture");
        place("notes.txt", "no picture");
        const QStringList labels{"全部 (*.jpg;*.jpeg;*.bmp;*.ico;*.emf;*.wmf)",
                                 "JPEG Image File (*.jpg)", "位图 (*.bmp)"};
        // Qt separates filters with two semicolons, while the patterns inside one label have a
        // single one, which must not split the label.
        toolkit::OpenPictureDialog dialog(nullptr, labels.join(";;"));
        dialog.setDirectory(m_dir->path());
        dialog.show();
        // The dialog is shown without running its own event loop, so the test keeps control. The
        // clicks below need a window that is really on screen.
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));

        // The test reaches the file list and the filter box by the object names that Qt's own file
        // dialog gives them. A native dialog has no such children, and the check then stops the
        // test before the pointer is used.
        auto* types = dialog.findChild<QComboBox*>("fileTypeCombo");
        QVERIFY(types);
        QStringList shownLabels;
        for (int i = 0; i < types->count(); ++i)
            shownLabels << types->itemText(i);
        QCOMPARE(shownLabels, labels);

        auto* list = dialog.findChild<QListView*>("listView");
        QVERIFY(list);
        // The files the list offers: shown and enabled.
        const auto offered = [list] {
            // The names are sorted, so the comparison does not depend on the order in which the
            // model lists them.
            QStringList names;
            const QModelIndex root = list->rootIndex();
            for (int row = 0; row < list->model()->rowCount(root); ++row) {
                const QModelIndex index = list->model()->index(row, 0, root);
                if (!list->isRowHidden(row) && (index.flags() & Qt::ItemIsEnabled))
                    names << index.data().toString();
            }
            names.sort();
            return names;
        };
        // The folder is read in the background, so the comparison is repeated until it holds or
        // times out. The extra parentheses keep the macro from splitting the list at its commas.
        // notes.txt must be absent, while broken.jpg is offered because filters look at names
        // only.
        QTRY_COMPARE(offered(), (QStringList{"broken.jpg", "photo.bmp", "photo.jpg", "rect.wmf"}));

        // Clicks the row as a user would, so the dialog's own selection handling runs. It returns
        // false when the name is not listed, and callers must check that, or the preview tests
        // would look at the previous file.
        const auto choose = [&](const QString& name) {
            const QModelIndex root = list->rootIndex();
            for (int row = 0; row < list->model()->rowCount(root); ++row) {
                const QModelIndex index = list->model()->index(row, 0, root);
                if (index.data().toString() == name) {
                    // The row has to be scrolled into view first, since the click goes to its
                    // visible position in the viewport.
                    list->scrollTo(index);
                    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                                      list->visualRect(index).center());
                    return true;
                }
            }
            return false;
        };
        QVERIFY(choose("photo.jpg"));
        QCOMPARE(dialog.Preview()->picture().size(), QSize(120, 90));
        QCOMPARE(dialog.PreviewCaption()->text(), QStringLiteral("120 x 90"));
        QVERIFY(choose("rect.wmf"));
        QCOMPARE(dialog.Preview()->picture().size(), QSize(200, 100));
        QVERIFY(choose("broken.jpg"));
        // The metafile chosen just before must be gone. Leaving it in the preview would show the
        // wrong picture for the damaged file.
        QVERIFY(dialog.Preview()->isEmpty());
        QCOMPARE(dialog.PreviewCaption()->text(), QStringLiteral("无法预览"));

        // Another filter, chosen as a user does.
        types->setFocus();
        // The combo box starts on the first label, so two presses of Down lead to the third, the
        // one for bitmaps.
        QTest::keyClick(types, Qt::Key_Down);
        QTest::keyClick(types, Qt::Key_Down);
        QCOMPARE(dialog.selectedNameFilter(), labels[2]);
        QTRY_COMPARE(offered(), QStringList{"photo.bmp"});
        QVERIFY(choose("photo.bmp"));
        QCOMPARE(dialog.Preview()->picture().size(), QSize(120, 90));
        dialog.reject();
    }

    // ---- the picture control -----------------------------------------------------------------

    void pictureBoxHoldsAndCopies() {
        PictureBox a, b;
        QVERIFY(a.isEmpty());
        QVERIFY(a.picture().isNull());

        const QImage photo = quadrants(40, 30);
        a.setPicture(photo);
        QVERIFY(!a.isEmpty());
        QCOMPARE(a.picture(), photo);

        // The picture handed to b must outlive both a change and a clearing of a, which is why b
        // is compared again after each.
        b.setPicture(a.picture());
        QCOMPARE(b.picture(), photo);
        a.clear();
        QVERIFY(a.isEmpty());
        QCOMPARE(b.picture(), photo); // a copy, not a link
        a.setPicture(quadrants(8, 8));
        QCOMPARE(b.picture(), photo);
    }

    void pictureBoxShowsFitted_data() {
        // scaleDownOnly has the opposite sense of FitPicture's allowUpscale: false here lets a
        // small picture grow. The expected rectangles follow the same arithmetic as in
        // fitPicture_data.
        QTest::addColumn<QSize>("box");
        QTest::addColumn<QSize>("picture");
        QTest::addColumn<bool>("scaleDownOnly");
        QTest::addColumn<QRect>("drawn");

        QTest::newRow("photo box, wide")
            << QSize(160, 120) << QSize(400, 100) << false << QRect(0, 40, 160, 40);
        QTest::newRow("photo box, small scaled up")
            << QSize(160, 120) << QSize(40, 30) << false << QRect(0, 0, 160, 120);
        QTest::newRow("viewer, small kept")
            << QSize(640, 480) << QSize(40, 30) << true << QRect(300, 225, 40, 30);
        QTest::newRow("viewer, large scaled down")
            << QSize(640, 480) << QSize(1280, 480) << true << QRect(0, 120, 640, 240);
        QTest::newRow("sex icon") << QSize(17, 17) << QSize(17, 17) << false << QRect(0, 0, 17, 17);
    }

    void pictureBoxShowsFitted() {
        QFETCH(QSize, box);
        QFETCH(QSize, picture);
        QFETCH(bool, scaleDownOnly);
        QFETCH(QRect, drawn);

        PictureBox control;
        control.resize(box);
        control.setScaleDownOnly(scaleDownOnly);
        QCOMPARE(control.scaleDownOnly(), scaleDownOnly);
        QImage red(picture, QImage::Format_RGB32);
        red.fill(QColor(200, 0, 0));
        control.setPicture(red);
        // grab() renders the control into a pixmap without showing it on screen. Only red pixels
        // are looked for, because the control also paints its own background.
        const QImage shown = control.grab().toImage();
        QCOMPARE(boundsOf(shown, [](QRgb p) { return near(p, QColor(200, 0, 0), 2); }), drawn);

        // Clearing must also take the picture off the control when it is next drawn, not merely
        // empty the stored image.
        control.clear();
        QVERIFY(boundsOf(control.grab().toImage(), [](QRgb p) {
                    return near(p, QColor(200, 0, 0), 2);
                }).isNull());
    }

    void pictureBoxClicked_data() {
        QTest::addColumn<Qt::MouseButton>("button");
        QTest::addColumn<QPoint>("press");
        QTest::addColumn<QPoint>("release");
        QTest::addColumn<int>("clicks");

        QTest::newRow("left inside") << Qt::LeftButton << QPoint(80, 60) << QPoint(80, 60) << 1;
        // (159, 119) is the last pixel inside 160 x 120. Pressing in one corner and releasing in
        // the other still counts as one click, so the pointer may move as long as it stays inside.
        QTest::newRow("left, corner") << Qt::LeftButton << QPoint(0, 0) << QPoint(159, 119) << 1;
        QTest::newRow("right") << Qt::RightButton << QPoint(80, 60) << QPoint(80, 60) << 0;
        QTest::newRow("middle") << Qt::MiddleButton << QPoint(80, 60) << QPoint(80, 60) << 0;
        // x = 200 is outside the control. Letting go there cancels the click, as with an ordinary
        // button.
        QTest::newRow("left, released outside")
            << Qt::LeftButton << QPoint(80, 60) << QPoint(200, 60) << 0;
    }

    void pictureBoxClicked() {
        QFETCH(Qt::MouseButton, button);
        QFETCH(QPoint, press);
        QFETCH(QPoint, release);
        QFETCH(int, clicks);

        PictureBox control;
        control.resize(160, 120);
        control.setPicture(quadrants(40, 30));
        // The spy must be connected before the mouse events, since it only counts signals sent
        // after it was created.
        QSignalSpy spy(&control, &PictureBox::clicked);
        QTest::mousePress(&control, button, {}, press);
        QTest::mouseRelease(&control, button, {}, release);
        QCOMPARE(spy.count(), clicks);
    }
};

// Supplies main() with the application object that the widget and pixmap tests need. The moc
// output is included below because the class with Q_OBJECT is defined in this source file and not
// in a header.
QTEST_MAIN(TstPicture)
#include "tst_picture.moc"
