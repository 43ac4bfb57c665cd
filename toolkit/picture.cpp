#include "toolkit/picture.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QMouseEvent>
#include <QPainter>
#include <QRegularExpression>
#include <QSvgRenderer>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>

#include <jerror.h>
#include <jpeglib.h>

#include <emf2svg.h>
#include <libwmf/api.h>
#include <libwmf/gd.h>

namespace {

// Bounds that keep a hostile or broken file from eating the machine. Real photos stay far below
// them: a 200-megapixel camera JPEG decodes at 1/8 to about 3 megapixels.
constexpr qint64 kMaxFileBytes = 256LL << 20;
constexpr qint64 kMaxJpegSourcePixels = 500'000'000;
constexpr qint64 kMaxPicturePixels = 100'000'000;
// Progressive files buffer every coefficient: 384 MiB holds a 4:2:0 photo of about 128
// megapixels, far beyond any camera's, and keeps one photo from costing more.
constexpr long kMaxJpegMemory = 384L << 20;
constexpr int kMaxJpegScans = 500;
// Metafiles have no pixels of their own; they are drawn at 96 dpi, at most this large.
constexpr QSize kMetafileMaxSize{1280, 1280};
constexpr double kMetafileDpi = 96.0;

// A photo is loaded each time its record is shown, so no file may cost more than about a second
// or a few hundred megabytes: beyond these bounds a file is refused as damaged before its decoder
// starts. Real pictures pass with room to spare. The costs quoted are the worst cases measured
// on a desktop machine (bench/bench_picture.cpp builds such files).
// - BMP: 32 megapixels, what Qt's default 128 MB allocation limit lets through as 32-bit pixels;
//   a 30-megapixel camera picture fits. Checked here so that the bound holds whatever
//   QT_IMAGEIO_MAXALLOC says.
// - ICO: 64 directory entries (icons hold 1 to about 12 sizes and depths), each PNG entry at
//   most 1024 x 1024 (the format's own largest is 256 x 256; Qt keeps bitmap entries to that).
//   Qt decodes every entry: 64 of the largest take 0.1 s.
// - EMF: 50,000 records, EMF+ records inside comments included (clip art and charts hold
//   hundreds to a few thousand; 50,000 lines take 0.6 s and 250 MB, nearly all of it in the SVG
//   renderer); 4 MB of records besides bitmaps (one polyline of a million points, 0.9 s in
//   libemf2svg); 2 megapixels of bitmaps, a Full HD screenshot (libemf2svg re-encodes every
//   pixel as PNG: 2 megapixels of noise take about a second); and an SVG of at most 16 MB, for
//   records that expand.
// - WMF: 50,000 records (0.2 s); 1 MB of records besides bitmaps (libwmf draws 250,000 polyline
//   points in 0.7 s; clip art is tens of kilobytes); 16 megapixels of bitmaps (libwmf reads them
//   whole: 0.1 s, 80 MB).
constexpr qint64 kMaxBmpPixels = 32LL << 20;
constexpr quint32 kMaxIconEntries = 64;
constexpr quint32 kMaxIconPngSide = 1024;
constexpr qint64 kMaxMetafileRecords = 50'000;
constexpr qint64 kMaxEmfDrawingBytes = 4LL << 20;
constexpr qint64 kMaxEmfBitmapPixels = 2LL << 20;
constexpr qsizetype kMaxSvgBytes = 16 << 20;
constexpr qint64 kMaxWmfDrawingBytes = 1LL << 20;
constexpr qint64 kMaxWmfBitmapPixels = 16LL << 20;

enum class Format { Jpeg, Bmp, Ico, Emf, Wmf };

struct Decoder {
    const char* extension;
    Format format;
};

// The picture formats, by file extension (compared without regard to case).
constexpr Decoder kDecoders[] = {
    {"jpg", Format::Jpeg}, {"jpeg", Format::Jpeg}, {"bmp", Format::Bmp},
    {"ico", Format::Ico},  {"emf", Format::Emf},   {"wmf", Format::Wmf},
};

[[noreturn]] void fail(const QString& text) {
    throw EPictureError(text.toStdString());
}

// A picture that is sound but cannot be shown here (too large for the memory it would take, or a
// decoder that lacks what it needs). Its text holds "%1" where the file's name goes; every other
// failure while decoding is reported as damage, in the user's words rather than the decoder's.
class Unshowable : public EPictureError {
public:
    using EPictureError::EPictureError;
};

[[noreturn]] void unshowable(const QString& textWithPath) {
    throw Unshowable(textWithPath.toStdString());
}

const QString kTooLarge = QStringLiteral("图象太大，无法显示 (%1)");
const QString kOutOfMemory = QStringLiteral("内存不足，无法显示图象 (%1)");

QString shownPath(const QString& path) {
    return QDir::toNativeSeparators(path);
}

QByteArray readPictureFile(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists())
        fail(QStringLiteral("找不到图象文件 %1").arg(shownPath(path)));
    // Directories, devices and pipes are refused before opening: opening a pipe can block forever.
    if (!info.isFile())
        fail(QStringLiteral("%1 不是图象文件").arg(shownPath(path)));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        fail(QStringLiteral("无法打开图象文件 %1: %2").arg(shownPath(path), file.errorString()));
    const qint64 size = file.size();
    if (size > kMaxFileBytes)
        fail(QStringLiteral("图象文件 %1 太大").arg(shownPath(path)));
    QByteArray bytes = file.read(size);
    if (file.error() != QFileDevice::NoError)
        fail(QStringLiteral("无法读取图象文件 %1: %2").arg(shownPath(path), file.errorString()));
    if (bytes.isEmpty())
        fail(QStringLiteral("图象文件 %1 是空的").arg(shownPath(path)));
    return bytes;
}

// What the decoders found wrong; the user is told only that the file is damaged.
const QString kBmpDamaged = QStringLiteral("BMP damaged");
const QString kIcoDamaged = QStringLiteral("ICO damaged");
const QString kEmfDamaged = QStringLiteral("EMF damaged or not drawable");
const QString kWmfDamaged = QStringLiteral("WMF damaged");

// Little-endian fields of a file's bytes; a field that lies past the end reads as 0.
class FileBytes {
public:
    explicit FileBytes(const QByteArray& bytes)
        : m_data(reinterpret_cast<const uchar*>(bytes.constData())), m_size(bytes.size()) {}

    qsizetype size() const { return m_size; }
    // Whether `length` bytes from `at` lie inside the file.
    bool has(qint64 at, qint64 length) const {
        return at >= 0 && length >= 0 && at <= m_size && length <= m_size - at;
    }
    quint32 u8(qint64 at) const { return has(at, 1) ? m_data[at] : 0; }
    quint32 u16(qint64 at) const {
        return has(at, 2) ? quint32(m_data[at] | m_data[at + 1] << 8) : 0;
    }
    quint32 u32(qint64 at) const { return has(at, 4) ? u16(at) | u16(at + 2) << 16 : 0; }
    qint32 s32(qint64 at) const { return qint32(u32(at)); }
    quint32 u32BigEndian(qint64 at) const {
        return has(at, 4) ? quint32(m_data[at]) << 24 | quint32(m_data[at + 1]) << 16 |
                                quint32(m_data[at + 2]) << 8 | m_data[at + 3]
                          : 0;
    }
    bool startsWith(qint64 at, const char* text, qint64 length) const {
        return has(at, length) && std::memcmp(m_data + at, text, size_t(length)) == 0;
    }

private:
    const uchar* m_data;
    qsizetype m_size;
};

// The pixels of the bitmap whose BITMAPINFOHEADER (or OS/2 BITMAPCOREHEADER) starts at `at`, in
// a record that ends at `end`. The decoders read the header, and size the colour table by its
// colour count, without looking where the record ends (libwmf asked for 10 and 12 GB, found by
// fuzzing), so a header or table that does not fit makes the file `damaged`.
qint64 dibPixels(const FileBytes& in, qint64 at, qint64 end, const QString& damaged) {
    const qint64 headerSize = in.u32(at);
    qint64 width = 0, height = 0, bits = 0, colours = 0, colourBytes = 4;
    if (headerSize == 12 && at + 12 <= end) {
        width = in.u16(at + 4);
        height = in.u16(at + 6);
        bits = in.u16(at + 10);
        colourBytes = 3;
    } else if (headerSize >= 40 && at + headerSize <= end) {
        width = qAbs(qint64(in.s32(at + 4)));
        height = qAbs(qint64(in.s32(at + 8)));
        bits = in.u16(at + 14);
        colours = in.u32(at + 32);
    } else {
        fail(damaged);
    }
    if (colours == 0 && bits >= 1 && bits <= 8)
        colours = qint64(1) << bits;
    if (colours * colourBytes > end - at - headerSize)
        fail(damaged);
    return width * height;
}

// ---- JPEG: libjpeg-turbo -------------------------------------------------------------------

#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
constexpr J_COLOR_SPACE kJpegRgb32 = JCS_EXT_BGRA; // the byte order of QImage::Format_RGB32
#else
constexpr J_COLOR_SPACE kJpegRgb32 = JCS_EXT_ARGB;
#endif

struct JpegErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    bool tooLarge; // refused for its size, not for damage
};

// Everything the decoder touches lives here, in the frame of the function that calls the decoding
// function: the longjmp out of libjpeg then skips no C++ object and loses no value kept in a
// register.
struct JpegJob {
    jpeg_decompress_struct cinfo;
    JpegErrorManager err;
    jpeg_progress_mgr progress;
    QImage image;
};

[[noreturn]] void jpegFailWith(j_common_ptr cinfo, const char* text, bool tooLarge = false) {
    auto* err = reinterpret_cast<JpegErrorManager*>(cinfo->err);
    std::snprintf(err->message, sizeof err->message, "%s", text);
    err->tooLarge = tooLarge;
    std::longjmp(err->jump, 1);
}

[[noreturn]] void jpegErrorExit(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<JpegErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

void jpegEmitMessage(j_common_ptr cinfo, int level) {
    // libjpeg pads image data that ends early (the file is cut short, or a marker cuts into the
    // data) with grey and calls it a warning; a photo that shows half grey is damaged, so it is
    // reported like any other damage. Other warnings (stray bytes between markers, common in
    // camera files) do not spoil the picture.
    const int code = cinfo->err->msg_code;
    if (level < 0 && (code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER))
        jpegErrorExit(cinfo);
}

void jpegProgress(j_common_ptr cinfo) {
    // A progressive file of thousands of tiny scans takes minutes to decode; no photo has that
    // many.
    if (reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > kMaxJpegScans)
        jpegFailWith(cinfo, "JPEG 图象的扫描段太多");
}

// The smallest M/8 whose output covers `cover`, or covers the whole image where it is smaller.
void chooseJpegScale(j_decompress_ptr cinfo, QSize cover) {
    cinfo->scale_denom = 8;
    if (!cover.isValid() || cover.isEmpty()) {
        cinfo->scale_num = 8;
        jpeg_calc_output_dimensions(cinfo);
        return;
    }
    const JDIMENSION needWidth = std::min<JDIMENSION>(cover.width(), cinfo->image_width);
    const JDIMENSION needHeight = std::min<JDIMENSION>(cover.height(), cinfo->image_height);
    for (unsigned int m = 1; m <= 8; ++m) {
        cinfo->scale_num = m;
        jpeg_calc_output_dimensions(cinfo);
        if (cinfo->output_width >= needWidth && cinfo->output_height >= needHeight)
            return;
    }
}

void cmykToRgb32(uchar* line, JDIMENSION width, bool adobeInverted) {
    auto* pixel = reinterpret_cast<QRgb*>(line);
    for (JDIMENSION x = 0; x < width; ++x, line += 4) {
        int c = line[0], m = line[1], y = line[2], k = line[3];
        // Adobe writes CMYK inverted (255 = no ink), which is what almost every CMYK JPEG is.
        if (!adobeInverted) {
            c = 255 - c;
            m = 255 - m;
            y = 255 - y;
            k = 255 - k;
        }
        pixel[x] = qRgb(c * k / 255, m * k / 255, y * k / 255);
    }
}

// Holds no C++ object of its own: see JpegJob.
bool runJpegJob(JpegJob* job, const QByteArray* bytes, QSize cover) {
    j_decompress_ptr cinfo = &job->cinfo;
    cinfo->err = jpeg_std_error(&job->err.pub);
    job->err.pub.error_exit = jpegErrorExit;
    job->err.pub.emit_message = jpegEmitMessage;
    if (setjmp(job->err.jump)) {
        jpeg_destroy_decompress(cinfo);
        return false;
    }
    jpeg_create_decompress(cinfo);
    cinfo->mem->max_memory_to_use = kMaxJpegMemory;
    job->progress.progress_monitor = jpegProgress;
    cinfo->progress = &job->progress;
    jpeg_mem_src(cinfo, reinterpret_cast<const unsigned char*>(bytes->constData()),
                 static_cast<unsigned long>(bytes->size()));
    jpeg_read_header(cinfo, TRUE);
    if (qint64(cinfo->image_width) * cinfo->image_height > kMaxJpegSourcePixels)
        jpegFailWith(reinterpret_cast<j_common_ptr>(cinfo), "JPEG 图象太大", true);

    const bool cmyk = cinfo->jpeg_color_space == JCS_CMYK || cinfo->jpeg_color_space == JCS_YCCK;
    cinfo->out_color_space = cmyk ? JCS_CMYK : kJpegRgb32;
    chooseJpegScale(cinfo, cover);
    jpeg_start_decompress(cinfo);
    if (qint64(cinfo->output_width) * cinfo->output_height > kMaxPicturePixels)
        jpegFailWith(reinterpret_cast<j_common_ptr>(cinfo), "JPEG 图象太大", true);
    job->image = QImage(int(cinfo->output_width), int(cinfo->output_height), QImage::Format_RGB32);
    if (job->image.isNull())
        jpegFailWith(reinterpret_cast<j_common_ptr>(cinfo), "内存不足，无法显示 JPEG 图象", true);

    while (cinfo->output_scanline < cinfo->output_height) {
        JSAMPROW rows[4];
        const JDIMENSION first = cinfo->output_scanline;
        const JDIMENSION count = std::min<JDIMENSION>(4, cinfo->output_height - first);
        for (JDIMENSION i = 0; i < count; ++i)
            rows[i] = job->image.scanLine(int(first + i));
        const JDIMENSION got = jpeg_read_scanlines(cinfo, rows, count);
        if (cmyk) {
            for (JDIMENSION i = 0; i < got; ++i)
                cmykToRgb32(rows[i], cinfo->output_width, cinfo->saw_Adobe_marker);
        }
    }
    // Every row is in; whatever follows the last scan is not needed, so no jpeg_finish_decompress.
    jpeg_destroy_decompress(cinfo);
    return true;
}

// A photo: decoded for the viewer, and refused as too large rather than as damaged when its size
// is the trouble.
QImage decodeJpegPhoto(const QByteArray& bytes) {
    JpegJob job{};
    if (runJpegJob(&job, &bytes, kPictureViewSize))
        return std::move(job.image);
    if (job.err.tooLarge)
        unshowable(kTooLarge);
    throw EPictureError(job.err.message);
}

// ---- BMP and ICO: Qt's readers -------------------------------------------------------------

constexpr quint32 kBiRgb = 0;
constexpr quint32 kBiRle8 = 1;
constexpr quint32 kBiRle4 = 2;
constexpr quint32 kBiBitfields = 3;
constexpr quint32 kBiAlphaBitfields = 6;

void putLe32(QByteArray& bytes, qsizetype at, quint32 value) {
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = char((value >> (8 * i)) & 0xFF);
}

void appendLe32(QByteArray& bytes, quint32 value) {
    bytes.append(4, '\0');
    putLe32(bytes, bytes.size() - 4, value);
}

// Decodes a run-length BMP (RLE8, RLE4) whose checked header says `width` x `height`, bottom-up.
// Qt's reader is not used for these: it leaves the pixels that an early end-of-bitmap code or a
// move skips holding whatever its buffer held, and shows a file cut short in its codes as whole.
// Skipped pixels are transparent here; codes that stop before the picture is drawn (no
// end-of-bitmap code, and not just after the last row) make the file damaged.
QImage decodeRleBmp(const FileBytes& in, qint64 width, qint64 height, int bits) {
    const qint64 headerSize = in.u32(14);
    qint64 colours = in.u32(46);
    if (colours == 0)
        colours = qint64(1) << bits;
    if (width <= 0 || height <= 0 || width * height > kMaxBmpPixels || colours > 256 ||
        !in.has(14 + headerSize, 4 * colours))
        fail(kBmpDamaged);
    QRgb palette[256];
    for (qint64 i = 0; i < 256; ++i) {
        const qint64 at = 14 + headerSize + 4 * i;
        // A colour index past the table shows black, as Windows draws it.
        palette[i] = i < colours ? qRgb(int(in.u8(at + 2)), int(in.u8(at + 1)), int(in.u8(at)))
                                 : qRgb(0, 0, 0);
    }
    QImage image(int(width), int(height), QImage::Format_ARGB32);
    if (image.isNull())
        unshowable(kOutOfMemory);
    image.fill(Qt::transparent);

    // x only grows along a row and the rows only go up, so no pixel is written twice.
    qint64 x = 0, row = 0;
    auto* const pixels = reinterpret_cast<QRgb*>(image.bits());
    const qsizetype stride = image.bytesPerLine() / qsizetype(sizeof(QRgb));
    auto put = [&](quint32 index) {
        if (x < width && row < height)
            pixels[(height - 1 - row) * stride + x] = palette[index];
        ++x;
    };
    qint64 at = in.u32(10);
    for (;;) {
        if (!in.has(at, 2)) {
            if (in.has(at, 1) || row < height)
                fail(QStringLiteral("BMP run-length codes cut short"));
            return image; // the codes end just after the last row
        }
        const quint32 count = in.u8(at), code = in.u8(at + 1);
        at += 2;
        if (count > 0) { // `count` pixels of one colour, or of two taking turns (RLE4)
            const qint64 drawn = std::min<qint64>(count, std::max<qint64>(0, width - x));
            for (qint64 i = 0; i < drawn; ++i)
                put(bits == 8 ? code : (i % 2 == 0 ? code >> 4 : code & 0x0F));
            x += count - drawn;
        } else if (code == 0) { // end of line
            x = 0;
            ++row;
        } else if (code == 1) { // end of bitmap
            return image;
        } else if (code == 2) { // a move right and up
            if (!in.has(at, 2))
                fail(QStringLiteral("BMP run-length codes cut short"));
            x += in.u8(at);
            row += in.u8(at + 1);
            at += 2;
        } else { // `code` pixels as they are, padded to a 16-bit boundary
            const qint64 bytes = bits == 8 ? code : (code + 1) / 2;
            if (!in.has(at, bytes + (bytes & 1)))
                fail(QStringLiteral("BMP run-length codes cut short"));
            const qint64 drawn = std::min<qint64>(code, std::max<qint64>(0, width - x));
            for (qint64 i = 0; i < drawn; ++i)
                put(bits == 8 ? in.u8(at + i)
                              : (i % 2 == 0 ? in.u8(at + i / 2) >> 4 : in.u8(at + i / 2) & 0x0F));
            x += code - drawn;
            at += bytes + (bytes & 1);
        }
    }
}

// Checks a BMP against its header before Qt's reader allocates anything. Qt's reader also shows
// a file that was cut short with the missing rows black and reports nothing, so uncompressed
// BMPs are measured against their header, and run-length ones walked to their end.
void checkBmp(const QByteArray& bytes) {
    const FileBytes in(bytes);
    if (in.size() < 26 || !in.startsWith(0, "BM", 2))
        return; // Qt's reader explains what is wrong
    const quint32 dataOffset = in.u32(10);
    const quint32 headerSize = in.u32(14);
    qint64 width = 0, height = 0, bits = 0;
    quint32 compression = kBiRgb;
    if (headerSize == 12) { // OS/2 core header
        width = in.u16(18);
        height = in.u16(20);
        bits = in.u16(24);
    } else if (headerSize >= 40 && in.has(0, 34)) {
        compression = in.u32(30);
        width = in.s32(18);
        height = in.s32(22);
        bits = in.u16(28);
    } else {
        return;
    }
    if (qAbs(width) * qAbs(height) > kMaxBmpPixels)
        fail(kBmpDamaged);
    const bool uncompressed =
        compression == kBiRgb || compression == kBiBitfields || compression == kBiAlphaBitfields;
    const qint64 rowBytes = (qAbs(width) * bits + 31) / 32 * 4;
    if (uncompressed && qint64(dataOffset) + rowBytes * qAbs(height) > in.size())
        fail(QStringLiteral("BMP cut short"));
}

// Whether the BMP's pixels are run-length codes of 8 or 4 bits.
bool isRleBmp(const FileBytes& in) {
    const quint32 compression = in.u32(30), bits = in.u16(28);
    return in.startsWith(0, "BM", 2) && in.u32(14) >= 40 &&
           ((compression == kBiRle8 && bits == 8) || (compression == kBiRle4 && bits == 4));
}

// Qt's reader refuses the 52- and 56-byte info headers (the 40-byte header followed by the red,
// green and blue masks, and the alpha mask) and the 40-byte header with BI_ALPHABITFIELDS, all of
// which Windows opens. Such a file is handed to Qt rewritten with a header it knows: a V4 header
// holding the same masks when the pixels are bit fields, otherwise the 40-byte header alone.
QByteArray withHeaderQtKnows(const QByteArray& bytes) {
    const FileBytes in(bytes);
    const quint32 headerSize = in.u32(14);
    const quint32 compression = in.u32(30);
    const bool v2v3 = headerSize == 52 || headerSize == 56;
    const bool alphaBitfields = headerSize == 40 && compression == kBiAlphaBitfields;
    if (!in.startsWith(0, "BM", 2) || !(v2v3 || alphaBitfields))
        return bytes;
    // The masks follow the first 40 bytes of the header, inside it (V2, V3) or after it.
    const int maskCount = headerSize == 52 ? 3 : 4;
    const qint64 restAt = alphaBitfields ? 14 + 40 + 16 : 14 + qint64(headerSize);
    const qint64 dataOffset = in.u32(10);
    if (!in.has(0, restAt) || dataOffset < restAt || dataOffset > in.size())
        fail(kBmpDamaged);
    QByteArray info = bytes.mid(14, 40);
    if (compression == kBiBitfields || compression == kBiAlphaBitfields) {
        constexpr quint32 kV4HeaderSize = 108;
        constexpr quint32 kLcsSrgb = 0x73524742; // 'sRGB'
        putLe32(info, 0, kV4HeaderSize);
        putLe32(info, 16, kBiBitfields);
        for (int i = 0; i < 4; ++i)
            appendLe32(info, i < maskCount ? in.u32(54 + 4 * i) : 0);
        appendLe32(info, kLcsSrgb);
        info.append(qsizetype(kV4HeaderSize) - info.size(), '\0'); // end points and gamma
    } else {
        putLe32(info, 0, 40);
    }
    QByteArray out = bytes.left(14) + info + bytes.mid(restAt);
    putLe32(out, 2, quint32(out.size()));
    putLe32(out, 10, quint32(dataOffset - restAt + 14 + info.size()));
    return out;
}

// Qt's icon reader decodes every entry of the directory, and a PNG entry at whatever size its
// header claims, so both are counted first. Bitmap entries Qt keeps to 256 x 256 itself.
void checkIco(const QByteArray& bytes) {
    const FileBytes in(bytes);
    if (in.size() < 6 || in.u16(0) != 0 || (in.u16(2) != 1 && in.u16(2) != 2))
        return; // no icon directory: Qt's reader says so
    const quint32 entries = in.u16(4);
    if (entries > kMaxIconEntries)
        fail(kIcoDamaged);
    for (quint32 i = 0; i < entries; ++i) {
        const qint64 image = in.u32(6 + 16 * qint64(i) + 12);
        if (in.startsWith(image, "\x89PNG\r\n\x1a\n", 8) &&
            (in.u32BigEndian(image + 16) > kMaxIconPngSide ||
             in.u32BigEndian(image + 20) > kMaxIconPngSide))
            fail(kIcoDamaged);
    }
}

// Reads every picture of the file and keeps the largest: an icon holds several sizes, and the
// largest shows best in a photo box. Each is asked of `own` first, when there is one; a null
// picture from it leaves that one to Qt's reader.
QImage readWithQt(const QByteArray& bytes, const char* format,
                  const std::function<QImage(int)>& own = {}) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format);
    // The extension decides the decoder: a PNG renamed to .bmp is not a BMP picture.
    reader.setAutoDetectImageFormat(false);
    QImage best;
    QString error;
    const int count = std::max(1, reader.imageCount());
    for (int i = 0; i < count; ++i) {
        if (i > 0 && !reader.jumpToImage(i))
            break;
        QImage image;
        if (own) {
            try {
                image = own(i);
            } catch (const EPictureError& e) {
                if (error.isEmpty())
                    error = QString::fromUtf8(e.what());
                continue;
            }
        }
        if (image.isNull())
            image = reader.read();
        if (image.isNull()) {
            if (error.isEmpty())
                error = reader.errorString();
            continue;
        }
        if (best.isNull() ||
            qint64(image.width()) * image.height() > qint64(best.width()) * best.height())
            best = std::move(image);
    }
    if (best.isNull())
        fail(error);
    return best;
}

QImage readBmp(const QByteArray& bytes) {
    const QByteArray known = withHeaderQtKnows(bytes);
    checkBmp(known);
    const FileBytes in(known);
    if (isRleBmp(in))
        return decodeRleBmp(in, in.s32(18), in.s32(22), int(in.u16(28)));
    return readWithQt(known, "bmp");
}

// An icon's bitmap entry of fewer than 32 bits as Windows shows it: the colour bitmap, made into a
// BMP file for the BMP reader, with the pixels the AND mask marks made transparent where the mask
// is there. Qt's icon reader refuses 16-bit entries and those whose mask is missing at the end of
// the file, and leaves out the mask of 24-bit ones. Other entries (32-bit, PNG) are left to it: a
// null picture.
QImage icoBitmapEntry(const QByteArray& bytes, int entry) {
    const FileBytes in(bytes);
    const qint64 dirEntry = 6 + 16 * qint64(entry);
    if (entry >= int(in.u16(4)) || !in.has(dirEntry, 16))
        fail(kIcoDamaged);
    const qint64 at = in.u32(dirEntry + 12);
    constexpr qint64 kInfoHeaderSize = 40;
    const qint64 bits = in.u16(at + 14);
    if (!in.has(at, kInfoHeaderSize) || in.u32(at) != kInfoHeaderSize || bits >= 32)
        return {};
    if (in.u32(at + 16) != kBiRgb)
        fail(kIcoDamaged);
    const qint64 width = in.s32(at + 4), height = in.s32(at + 8) / 2;
    qint64 colours = in.u32(at + 32);
    if (colours == 0 && bits >= 1 && bits <= 8)
        colours = qint64(1) << bits;
    if (width <= 0 || height <= 0 || width > 256 || height > 256 || colours > 256)
        fail(kIcoDamaged);
    const qint64 pixelsAt = at + kInfoHeaderSize + 4 * colours;
    const qint64 maskAt = pixelsAt + (width * bits + 31) / 32 * 4 * height;

    QByteArray bmp("BM");
    appendLe32(bmp, 0);
    appendLe32(bmp, 0);
    appendLe32(bmp, quint32(14 + pixelsAt - at));
    bmp += bytes.mid(at, maskAt - at);     // the colour bitmap; checkBmp refuses one cut short
    putLe32(bmp, 14 + 8, quint32(height)); // the icon's header counts the mask's rows too
    putLe32(bmp, 2, quint32(bmp.size()));
    checkBmp(bmp);
    QImage image = readWithQt(bmp, "bmp");

    const qint64 maskRowBytes = (width + 31) / 32 * 4;
    if (in.has(maskAt, maskRowBytes * height)) {
        image = image.convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < image.height() && y < height; ++y) {
            const qint64 row = maskAt + (height - 1 - y) * maskRowBytes; // bottom-up
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < image.width() && x < width; ++x)
                if (in.u8(row + x / 8) & (0x80 >> (x % 8)))
                    line[x] = 0;
        }
    }
    return image;
}

QImage readIco(const QByteArray& bytes) {
    checkIco(bytes);
    return readWithQt(bytes, "ico", [&bytes](int entry) { return icoBitmapEntry(bytes, entry); });
}

// ---- Metafiles -----------------------------------------------------------------------------

// The pixel size a metafile of `natural` size (pixels at 96 dpi) is drawn at.
QSize metafileSize(QSizeF natural) {
    if (!(natural.width() > 0 && natural.height() > 0 && natural.width() < 1e9 &&
          natural.height() < 1e9))
        return {};
    const QSizeF bound(kMetafileMaxSize);
    if (natural.width() > bound.width() || natural.height() > bound.height())
        natural = natural.scaled(bound, Qt::KeepAspectRatio);
    return QSize(qMax(1, qRound(natural.width())), qMax(1, qRound(natural.height())));
}

// Where a bitmap record of an EMF keeps the offset of its BITMAPINFO (and of its mask's).
struct EmfBitmapRecord {
    quint32 type;
    qint64 bitmapOffsetAt;
    qint64 maskOffsetAt; // 0: no mask
};
constexpr EmfBitmapRecord kEmfBitmapRecords[] = {
    {76, 84, 0},   // EMR_BITBLT
    {77, 84, 0},   // EMR_STRETCHBLT
    {78, 84, 112}, // EMR_MASKBLT
    {79, 96, 124}, // EMR_PLGBLT
    {80, 48, 0},   // EMR_SETDIBITSTODEVICE
    {81, 48, 0},   // EMR_STRETCHDIBITS
    {93, 16, 0},   // EMR_CREATEMONOBRUSH
    {94, 16, 0},   // EMR_CREATEDIBPATTERNBRUSHPT
    {95, 12, 0},   // EMR_EXTCREATEPEN
    {114, 84, 0},  // EMR_ALPHABLEND
    {116, 84, 0},  // EMR_TRANSPARENTBLT
};
constexpr quint32 kEmrHeader = 1;
constexpr quint32 kEmrEof = 14;
constexpr quint32 kEmrComment = 70;
constexpr quint32 kEmfPlusComment = 0x2B464D45; // "EMF+"

// The pixels of the bitmap whose BITMAPINFO offset, counted from the record at `record`, is
// kept at `record + offsetAt`; 0 when the offset is 0, as it is when the record has no bitmap.
qint64 emfBitmapPixels(const FileBytes& in, qint64 record, qint64 recordSize, qint64 offsetAt) {
    if (offsetAt + 4 > recordSize)
        fail(kEmfDamaged);
    const qint64 offset = in.u32(record + offsetAt);
    if (offset == 0)
        return 0;
    if (offset < 8 || offset > recordSize)
        fail(kEmfDamaged);
    return dibPixels(in, record + offset, record + recordSize, kEmfDamaged);
}

// libemf2svg reads two UTF-16 strings from the description in the header: one at its offset and
// one after that string's first zero character, each as many characters as the description's
// count, or up to a zero when the count is 0, and checks none of it against the file (found by
// fuzzing). A description lies inside the header.
bool emfDescriptionReadable(const FileBytes& in, qint64 headerSize) {
    const qint64 offset = in.u32(64), chars = in.u32(60);
    if (offset == 0)
        return true; // no description: not read
    if (offset < 88 || offset + 2 * chars > headerSize)
        return false;
    const auto zeroFrom = [&in](qint64 at) {
        while (in.has(at, 2) && in.u16(at) != 0)
            at += 2;
        return at;
    };
    const qint64 firstZero = zeroFrom(offset);
    if (!in.has(firstZero, 2))
        return false;
    const qint64 second = firstZero + 2;
    return chars ? in.has(second, 2 * chars) : in.has(zeroFrom(second), 2);
}

// Walks the records of an EMF, as libemf2svg will, and refuses one that holds more records,
// drawing or bitmap pixels than a picture needs, or a header libemf2svg cannot read safely.
// Other damage in the record chain is left to libemf2svg.
void checkEmf(const QByteArray& bytes) {
    const FileBytes in(bytes);
    const qint64 headerSize = in.u32(4);
    if (in.u32(0) != kEmrHeader || headerSize < 88 || !in.has(0, headerSize) ||
        !emfDescriptionReadable(in, headerSize))
        fail(kEmfDamaged);
    qint64 records = 0, pixels = 0, drawingBytes = 0;
    for (qint64 at = 0; in.has(at, 8);) {
        const quint32 type = in.u32(at);
        const qint64 size = in.u32(at + 4);
        if (size < 8 || !in.has(at, size))
            break;
        if (type == kEmrHeader && at != 0)
            fail(kEmfDamaged); // one header, first; libemf2svg would start its drawing again
        ++records;
        if (type == kEmrComment && size >= 16 && in.u32(at + 12) == kEmfPlusComment) {
            // EMF+ records, each with a 12-byte header, fill the comment's data.
            const qint64 end = at + qMin<qint64>(size, 12 + qint64(in.u32(at + 8)));
            for (qint64 plus = at + 16; plus + 12 <= end && records <= kMaxMetafileRecords;) {
                const qint64 plusSize = in.u32(plus + 4);
                if (plusSize < 12)
                    break;
                ++records;
                plus += plusSize;
            }
        }
        bool bitmapRecord = false;
        for (const EmfBitmapRecord& bitmap : kEmfBitmapRecords) {
            if (bitmap.type != type)
                continue;
            bitmapRecord = true;
            pixels += emfBitmapPixels(in, at, size, bitmap.bitmapOffsetAt);
            if (bitmap.maskOffsetAt)
                pixels += emfBitmapPixels(in, at, size, bitmap.maskOffsetAt);
        }
        if (!bitmapRecord)
            drawingBytes += size;
        if (records > kMaxMetafileRecords || pixels > kMaxEmfBitmapPixels ||
            drawingBytes > kMaxEmfDrawingBytes)
            fail(kEmfDamaged);
        if (type == kEmrEof)
            break;
        at += size;
    }
}

QImage renderEmf(QByteArray bytes) {
    generatorOptions options{};
    options.nameSpace = const_cast<char*>("");
    options.svgDelimiter = true;
    options.emfplus = true;
    char* svg = nullptr;
    size_t svgLength = 0;
    checkEmf(bytes);
    const int converted = emf2svg(bytes.data(), size_t(bytes.size()), &svg, &svgLength, &options);
    const std::unique_ptr<char, decltype(&std::free)> svgOwner(svg, &std::free);
    if (!converted || !svg || svgLength == 0)
        fail(kEmfDamaged);
    // Records that expand (a polyline of many points) are caught here, before Qt parses it all.
    if (svgLength > size_t(kMaxSvgBytes))
        fail(kEmfDamaged);

    QSvgRenderer renderer(QByteArray(svg, qsizetype(svgLength)));
    const QSize size = renderer.isValid() ? metafileSize(renderer.viewBoxF().size()) : QSize();
    if (size.isEmpty())
        fail(QStringLiteral("EMF without a size"));
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        unshowable(kOutOfMemory);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    renderer.render(&painter);
    painter.end();
    return image;
}

// libwmf reports through a FILE; its first "ERROR: file.c (line): text" line, without the source
// position, is the decoder's own explanation.
QString wmfErrorText(const QByteArray& log, wmf_error_t code) {
    static const QRegularExpression errorLine(QStringLiteral("^ERROR: *\\S+ *\\(\\d+\\): *(.+)$"),
                                              QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = errorLine.match(QString::fromUtf8(log));
    if (match.hasMatch())
        return match.captured(1).trimmed();
    switch (code) {
    case wmf_E_InsMem:
        return QStringLiteral("out of memory");
    case wmf_E_EOF:
        return QStringLiteral("WMF cut short");
    case wmf_E_BadFormat:
    case wmf_E_BadFile:
        return kWmfDamaged;
    default:
        return QStringLiteral("WMF not drawable");
    }
}

// The frame of an Aldus placeable metafile, in inches; empty when the file has none.
QSizeF placeableFrameInches(const QByteArray& bytes) {
    if (bytes.size() < 22)
        return {};
    const auto* p = reinterpret_cast<const uchar*>(bytes.constData());
    const auto u16 = [p](int at) { return int(p[at] | (p[at + 1] << 8)); };
    const auto s16 = [&u16](int at) { return int(qint16(u16(at))); };
    if (u16(0) != 0xCDD7 || u16(2) != 0x9AC6)
        return {};
    const int inch = u16(14);
    const int width = s16(10) - s16(6);
    const int height = s16(12) - s16(8);
    if (inch <= 0 || width <= 0 || height <= 0)
        return {};
    return QSizeF(double(width) / inch, double(height) / inch);
}

// Where a bitmap record of a WMF keeps its DIB, counted from the record's start.
struct WmfBitmapRecord {
    quint32 function;
    qint64 bitmapAt;
};
constexpr WmfBitmapRecord kWmfBitmapRecords[] = {
    {0x0142, 10}, // META_DIBCREATEPATTERNBRUSH
    {0x0940, 22}, // META_DIBBITBLT
    {0x0B41, 26}, // META_DIBSTRETCHBLT
    {0x0D33, 24}, // META_SETDIBTODEV
    {0x0F43, 28}, // META_STRETCHDIB
};

constexpr quint32 kMetaDibBitBlt = 0x0940;

// Walks the records of a WMF, as libwmf's player will, and refuses one that would cost more than
// a picture needs. Damage in the record chain is left to libwmf, in its own words.
void checkWmf(const QByteArray& bytes) {
    const FileBytes in(bytes);
    const qint64 placeable = in.u32(0) == 0x9AC6CDD7 ? 22 : 0;
    if (!in.has(placeable, 18) || in.u16(placeable + 2) != 9)
        return; // no metafile header: libwmf says so
    // libwmf allocates the header's largest record size (in 16-bit words) before it reads a
    // record, so a few damaged bytes could ask for gigabytes. No record is larger than the file
    // holding it.
    if (quint64(in.u32(placeable + 12)) * 2 > quint64(in.size()))
        fail(kWmfDamaged);
    qint64 records = 0, pixels = 0, drawingBytes = 0;
    for (qint64 at = placeable + 18; in.has(at, 6);) {
        const qint64 size = qint64(in.u32(at)) * 2;
        const quint32 function = in.u16(at + 4);
        if (size == 6 && function == 0) // META_EOF
            break;
        if (size < 6 || !in.has(at, size))
            break;
        bool bitmapRecord = false;
        for (const WmfBitmapRecord& bitmap : kWmfBitmapRecords) {
            if (bitmap.function != function)
                continue;
            bitmapRecord = true;
            if (function == kMetaDibBitBlt && size == 24)
                break; // the form without a bitmap: libwmf draws a pattern
            pixels += dibPixels(in, at + bitmap.bitmapAt, at + size, kWmfDamaged);
        }
        if (!bitmapRecord)
            drawingBytes += size;
        if (++records > kMaxMetafileRecords || pixels > kMaxWmfBitmapPixels ||
            drawingBytes > kMaxWmfDrawingBytes)
            fail(kWmfDamaged);
        at += size;
    }
}

class WmfSession {
public:
    WmfSession() {
        m_log = open_memstream(&m_logText, &m_logLength);
        wmfAPI_Options options{};
        options.function = wmf_gd_function;
        unsigned long flags = WMF_OPT_FUNCTION | WMF_OPT_IGNORE_NONFATAL;
        if (m_log) {
            options.error_out = m_log;
            flags |= WMF_OPT_LOG_ERROR;
        }
        m_status = wmf_api_create(&m_api, flags, &options);
    }
    ~WmfSession() { closeAndTakeLog(); }
    WmfSession(const WmfSession&) = delete;
    WmfSession& operator=(const WmfSession&) = delete;

    wmfAPI* api() const { return m_api; }
    bool check(wmf_error_t status) {
        if (status != wmf_E_None && m_status == wmf_E_None)
            m_status = status;
        return m_status == wmf_E_None;
    }
    [[noreturn]] void fail() {
        const wmf_error_t status = m_status == wmf_E_None ? wmf_E_Glitch : m_status;
        ::fail(wmfErrorText(closeAndTakeLog(), status));
    }

private:
    // libwmf owns every block it handed out (the gd image included) until wmf_api_destroy, and it
    // may still write to the log while it shuts down, so the log is read last.
    QByteArray closeAndTakeLog() {
        if (m_api) {
            wmf_api_destroy(m_api);
            m_api = nullptr;
        }
        QByteArray text;
        if (m_log) {
            std::fclose(m_log);
            m_log = nullptr;
            text = QByteArray(m_logText, qsizetype(m_logLength));
            std::free(m_logText);
            m_logText = nullptr;
        }
        return text;
    }

    wmfAPI* m_api = nullptr;
    wmf_error_t m_status = wmf_E_None;
    FILE* m_log = nullptr;
    char* m_logText = nullptr;
    size_t m_logLength = 0;
};

// Collects the PNG that libwmf's gd device writes, piece by piece.
int collectWmfPng(void* context, char* buffer, int length) {
    try {
        static_cast<QByteArray*>(context)->append(buffer, length);
        return length;
    } catch (...) { // nothing may unwind through libwmf's C frames
        return 0;
    }
}

QImage renderWmf(QByteArray bytes) {
    checkWmf(bytes);
    WmfSession session;
    if (!session.check(wmf_E_None) || !session.api())
        session.fail();
    // libwmf's gd device draws with the file's exact colours (its SVG device rounds each colour
    // to the nearest named one). It is asked for a PNG in memory, not for its gd image: libwmf
    // exports no way to free that image, while the PNG encoder disposes of it.
    wmf_gd_t* gd = WMF_GD_GetData(session.api());
    if (!(gd->flags & WMF_GD_SUPPORTS_PNG))
        unshowable(QStringLiteral("无法显示 WMF 图象：libwmf 不支持 PNG 输出 (%1)"));
    QByteArray png;
    gd->type = wmf_gd_png;
    gd->flags |= WMF_GD_OUTPUT_MEMORY | WMF_GD_OWN_BUFFER;
    gd->sink.context = &png;
    gd->sink.function = collectWmfPng;
    if (!session.check(wmf_mem_open(session.api(), reinterpret_cast<unsigned char*>(bytes.data()),
                                    long(bytes.size()))))
        session.fail();
    wmfD_Rect bounds{};
    if (!session.check(wmf_scan(session.api(), 0, &bounds)))
        session.fail();

    // A placeable file is drawn whole, margins included, as Windows shows it; a plain one has no
    // frame, so the bounds of what it draws (in points, 1/72 inch) stand for it.
    QSizeF natural;
    const QSizeF frame = placeableFrameInches(bytes);
    if (!frame.isEmpty()) {
        bounds.TL = {0, 0};
        bounds.BR = {float(frame.width() * 72.0), float(frame.height() * 72.0)};
        natural = frame * kMetafileDpi;
    } else {
        natural =
            QSizeF(bounds.BR.x - bounds.TL.x, bounds.BR.y - bounds.TL.y) * kMetafileDpi / 72.0;
    }
    const QSize size = metafileSize(natural);
    if (size.isEmpty())
        fail(QStringLiteral("WMF without a size"));
    gd->bbox = bounds;
    gd->width = unsigned(size.width());
    gd->height = unsigned(size.height());
    wmfD_Rect played = bounds;
    if (!session.check(wmf_play(session.api(), 0, &played)))
        session.fail();
    const QImage image = QImage::fromData(png, "png");
    if (image.isNull())
        session.fail();
    return image;
}

} // namespace

QImage DecodeJpeg(const QByteArray& bytes, QSize cover) {
    JpegJob job{};
    if (!runJpegJob(&job, &bytes, cover))
        throw EPictureError(job.err.message);
    return std::move(job.image);
}

QImage LoadPicture(const QString& path) {
    const QString extension = QFileInfo(path).suffix();
    const Decoder* decoder = nullptr;
    for (const Decoder& candidate : kDecoders) {
        if (extension.compare(QLatin1String(candidate.extension), Qt::CaseInsensitive) == 0)
            decoder = &candidate;
    }
    if (!decoder)
        fail(QStringLiteral("未知的图象文件扩展名 (.%1)").arg(extension));

    QByteArray bytes = readPictureFile(path);
    QImage image;
    try {
        switch (decoder->format) {
        case Format::Jpeg:
            image = decodeJpegPhoto(bytes);
            break;
        case Format::Bmp:
            image = readBmp(bytes);
            break;
        case Format::Ico:
            image = readIco(bytes);
            break;
        case Format::Emf:
            image = renderEmf(std::move(bytes));
            break;
        case Format::Wmf:
            image = renderWmf(std::move(bytes));
            break;
        }
        if (qint64(image.width()) * image.height() > kMaxPicturePixels)
            unshowable(kTooLarge);
    } catch (const Unshowable& e) {
        fail(QString::fromUtf8(e.what()).arg(shownPath(path)));
    } catch (const EPictureError&) {
        // The decoders' own words ("Not a JPEG file: starts with 0x6e 0x6f") are English and
        // say nothing of which file it was.
        fail(QStringLiteral("图象文件已损坏 (%1)").arg(shownPath(path)));
    } catch (const std::bad_alloc&) {
        fail(kOutOfMemory.arg(shownPath(path)));
    }
    return image;
}

QByteArray PictureBytes(const QString& resourcePath) {
    QFile file(resourcePath);
    if (!file.open(QIODevice::ReadOnly))
        fail(QStringLiteral("找不到内置图象 %1").arg(resourcePath));
    return file.readAll();
}

QRect FitPictureRect(QSize picture, QSize box, bool allowUpscale) {
    if (picture.isEmpty() || box.isEmpty())
        return {};
    QSize size = picture;
    if (allowUpscale || picture.width() > box.width() || picture.height() > box.height())
        size = picture.scaled(box, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
    return QRect(QPoint((box.width() - size.width()) / 2, (box.height() - size.height()) / 2),
                 size);
}

QPixmap FitPicture(const QImage& img, QSize box, bool allowUpscale) {
    if (box.isEmpty())
        return {};
    QPixmap pixmap(box);
    pixmap.fill(Qt::transparent);
    const QRect target = FitPictureRect(img.size(), box, allowUpscale);
    if (!target.isEmpty()) {
        QPainter painter(&pixmap);
        painter.drawImage(target.topLeft(), target.size() == img.size()
                                                ? img
                                                : img.scaled(target.size(), Qt::IgnoreAspectRatio,
                                                             Qt::SmoothTransformation));
    }
    return pixmap;
}

PictureBox::PictureBox(QWidget* parent) : QLabel(parent) {}

void PictureBox::setPicture(const QImage& picture) {
    m_picture = picture;
    m_scaled = QPixmap();
    update();
}

void PictureBox::clear() {
    QLabel::clear();
    setPicture(QImage());
}

void PictureBox::setScaleDownOnly(bool on) {
    if (on == m_scaleDownOnly)
        return;
    m_scaleDownOnly = on;
    m_scaled = QPixmap();
    update();
}

void PictureBox::paintEvent(QPaintEvent* event) {
    QLabel::paintEvent(event); // frame and background, as the label is styled
    if (m_picture.isNull())
        return;
    const QRect box = contentsRect();
    const QRect target =
        FitPictureRect(m_picture.size(), box.size(), !m_scaleDownOnly).translated(box.topLeft());
    if (target.isEmpty())
        return;
    // Scaled once per size, not on every paint: a photo is decoded at up to 1280 x 960.
    const qreal ratio = devicePixelRatioF();
    const QSize pixels = (QSizeF(target.size()) * ratio).toSize();
    if (m_scaled.isNull() || m_scaled.size() != pixels || m_scaled.devicePixelRatio() != ratio) {
        m_scaled = QPixmap::fromImage(
            pixels == m_picture.size()
                ? m_picture
                : m_picture.scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        m_scaled.setDevicePixelRatio(ratio);
    }
    QPainter painter(this);
    painter.drawPixmap(target.topLeft(), m_scaled);
}

void PictureBox::mouseReleaseEvent(QMouseEvent* event) {
    QLabel::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked();
}
