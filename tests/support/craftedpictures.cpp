#include "support/craftedpictures.h"

#include <QtEndian>

namespace {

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
    LittleEndian& i16(qint32 v) { return u16(quint16(qint16(v))); }
    LittleEndian& i32(qint32 v) { return u32(quint32(v)); }
    LittleEndian& bytes(const QByteArray& b) {
        m_bytes += b;
        return *this;
    }
    const QByteArray& data() const { return m_bytes; }
    qsizetype size() const { return m_bytes.size(); }

private:
    QByteArray m_bytes;
};

// An 8-bit BITMAPINFO with a grey palette and its rows of noise: what compresses worst.
QByteArray dib8(int width, int height) {
    const qsizetype rowBytes = (qsizetype(width) + 3) / 4 * 4;
    QByteArray pixels(rowBytes * qAbs(height), Qt::Uninitialized);
    quint32 seed = 12345;
    for (char& pixel : pixels) {
        seed = seed * 1103515245 + 12345;
        pixel = char(seed >> 24);
    }
    LittleEndian dib;
    dib.u32(40).i32(width).i32(height).u16(1).u16(8); // size, width, height, planes, bits
    dib.u32(0).u32(quint32(pixels.size()));           // BI_RGB, image bytes
    dib.u32(0).u32(0).u32(256).u32(0);                // pixels per metre, colours
    for (quint32 grey = 0; grey < 256; ++grey)
        dib.u32(grey * 0x010101);
    return dib.data() + pixels;
}
constexpr quint32 kDib8HeaderBytes = 40 + 256 * 4;

// The EMR_HEADER of a 200 x 100 pixel picture followed by `records` and EMR_EOF.
QByteArray emfAround(const QByteArray& records, quint32 recordCount) {
    LittleEndian eof;
    eof.u32(14).u32(20).u32(0).u32(16).u32(20);
    const quint32 headerSize = 88;
    LittleEndian header;
    header.u32(1).u32(headerSize);
    header.i32(0).i32(0).i32(200).i32(100);   // bounds, device pixels
    header.i32(0).i32(0).i32(5292).i32(2646); // frame, 0.01 mm (200 x 100 px at 96 dpi)
    header.u32(0x464D4520).u32(0x10000);      // " EMF", version 1.0
    header.u32(quint32(headerSize + records.size() + eof.size()));
    header.u32(recordCount + 2).u16(1).u16(0);   // records, handles
    header.u32(0).u32(0).u32(0);                 // no description, no palette
    header.i32(1024).i32(768).i32(271).i32(203); // reference device: pixels, millimetres
    return header.data() + records + eof.data();
}

// A placeable WMF header for a 200 x 100 frame at 96 units per inch, its window set to match,
// then `records` and META_EOF.
QByteArray wmfAround(const QByteArray& records, quint32 largestRecordWords) {
    LittleEndian body;
    body.u32(5).u16(0x020B).i16(0).i16(0);     // SETWINDOWORG y, x
    body.u32(5).u16(0x020C).i16(100).i16(200); // SETWINDOWEXT y, x
    body.bytes(records);
    body.u32(3).u16(0x0000); // EOF
    LittleEndian meta;
    meta.u16(1).u16(9).u16(0x0300);             // memory metafile, header of 9 words
    meta.u32(quint32((18 + body.size()) / 2));  // size in words
    meta.u16(0).u32(largestRecordWords).u16(0); // objects, largest record, unused
    LittleEndian placeable;
    placeable.u32(0x9AC6CDD7).u16(0);
    placeable.i16(0).i16(0).i16(200).i16(100).u16(96).u32(0);
    quint16 checksum = 0;
    for (int i = 0; i < 20; i += 2)
        checksum ^= quint16(uchar(placeable.data()[i]) | (uchar(placeable.data()[i + 1]) << 8));
    placeable.u16(checksum);
    return placeable.data() + meta.data() + body.data();
}

quint32 crc32(const QByteArray& bytes) {
    quint32 crc = 0xFFFFFFFF;
    for (const char c : bytes) {
        crc ^= uchar(c);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
    }
    return ~crc;
}

QByteArray pngChunk(const char* type, const QByteArray& data) {
    QByteArray chunk(4, '\0');
    qToBigEndian(quint32(data.size()), chunk.data());
    const QByteArray body = QByteArray(type, 4) + data;
    QByteArray crc(4, '\0');
    qToBigEndian(crc32(body), crc.data());
    return chunk + body + crc;
}

// A grey PNG, every pixel black: the rows compress to almost nothing.
QByteArray blackPng(int width, int height) {
    QByteArray ihdr(13, '\0');
    qToBigEndian(quint32(width), ihdr.data());
    qToBigEndian(quint32(height), ihdr.data() + 4);
    ihdr[8] = 8; // bits per sample; colour type 0 (grey), no interlace
    const QByteArray rows(qsizetype(width + 1) * height, '\0');
    const QByteArray idat = qCompress(rows, 9).mid(4); // without Qt's length prefix
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", ihdr) + pngChunk("IDAT", idat) +
           pngChunk("IEND", {});
}

// 256 x 256, 32 bits with its AND mask, as an icon stores a bitmap: the largest an icon holds.
QByteArray iconBitmap256() {
    LittleEndian bmp;
    bmp.u32(40).i32(256).i32(512).u16(1).u16(32).u32(0).u32(0).u32(0).u32(0).u32(0).u32(0);
    for (int i = 0; i < 256 * 256; ++i)
        bmp.u32(0xFF2080D0);
    for (int i = 0; i < 256 * 256 / 32; ++i)
        bmp.u32(0);
    return bmp.data();
}

QByteArray icoOf(int entries, const QByteArray& image, int width, int height) {
    LittleEndian ico;
    ico.u16(0).u16(1).u16(quint32(entries));
    const quint32 offset = 6 + 16 * quint32(entries);
    for (int i = 0; i < entries; ++i) {
        ico.u16(quint32(width & 0xFF) | quint32(height & 0xFF) << 8); // 0 stands for 256
        ico.u16(0).u16(1).u16(32).u32(quint32(image.size())).u32(offset);
    }
    return ico.data() + image;
}

} // namespace

QByteArray CraftedEmf(int lines) {
    LittleEndian records;
    records.u32(27).u32(16).i32(10).i32(10); // EMR_MOVETOEX
    for (int i = 0; i < lines; ++i)
        records.u32(54).u32(16).i32(10 + i % 180).i32(i % 2 ? 10 : 90); // EMR_LINETO
    return emfAround(records.data(), quint32(lines) + 1);
}

QByteArray CraftedEmfPolyline(int points) {
    LittleEndian polyline;
    polyline.u32(87).u32(quint32(28 + 4 * qint64(points))); // EMR_POLYLINE16
    polyline.i32(10).i32(10).i32(190).i32(90).u32(quint32(points));
    for (int i = 0; i < points; ++i)
        polyline.i16(10 + i % 180).i16(i % 2 ? 10 : 90);
    return emfAround(polyline.data(), 1);
}

QByteArray CraftedEmfPlus(int records) {
    LittleEndian plus;
    for (int i = 0; i < records; ++i)
        plus.u16(0x4025).u16(0).u32(16).u32(4).u32(quint32(i)); // EmfPlusSave
    LittleEndian comment;
    comment.u32(70).u32(quint32(16 + plus.size())).u32(quint32(4 + plus.size()));
    comment.u32(0x2B464D45).bytes(plus.data()); // "EMF+"
    return emfAround(comment.data(), 1);
}

QByteArray CraftedEmfBitmap(int width, int height) {
    const QByteArray dib = dib8(width, height);
    const quint32 fixed = 80;
    LittleEndian blit;
    blit.u32(81).u32(quint32(fixed + dib.size()));                   // EMR_STRETCHDIBITS
    blit.i32(10).i32(10).i32(190).i32(90);                           // bounds
    blit.i32(10).i32(10).i32(0).i32(0).i32(width).i32(qAbs(height)); // dest, source, its size
    blit.u32(fixed).u32(kDib8HeaderBytes);                           // the BITMAPINFO
    blit.u32(fixed + kDib8HeaderBytes).u32(quint32(dib.size()) - kDib8HeaderBytes); // the bits
    blit.u32(0).u32(0x00CC0020).i32(180).i32(80); // DIB_RGB_COLORS, SRCCOPY, dest size
    blit.bytes(dib);
    return emfAround(blit.data(), 1);
}

QByteArray CraftedWmf(int lines) {
    LittleEndian records;
    records.u32(5).u16(0x0214).i16(10).i16(10); // MOVETO y, x
    for (int i = 0; i < lines; ++i)
        records.u32(5).u16(0x0213).i16(i % 2 ? 10 : 90).i16(10 + i % 180); // LINETO y, x
    return wmfAround(records.data(), 5);
}

QByteArray CraftedWmfPolyline(int points) {
    LittleEndian records;
    quint32 largest = 0;
    for (int done = 0; done < points;) {
        const int count = qMin(points - done, 32000);
        const quint32 words = 4 + 2 * quint32(count);
        largest = qMax(largest, words);
        records.u32(words).u16(0x0325).i16(count); // POLYLINE
        for (int i = done; i < done + count; ++i)
            records.i16(10 + i % 180).i16(i % 2 ? 10 : 90);
        done += count;
    }
    return wmfAround(records.data(), largest);
}

QByteArray CraftedWmfBitmap(int width, int height) {
    const QByteArray dib = dib8(width, height);
    const quint32 words = quint32(28 + dib.size()) / 2;
    LittleEndian blit;
    blit.u32(words).u16(0x0F43).u32(0x00CC0020).u16(0); // STRETCHDIB, SRCCOPY, DIB_RGB_COLORS
    blit.i16(qAbs(height)).i16(width).i16(0).i16(0);    // source height, width, y, x
    blit.i16(80).i16(180).i16(10).i16(10);              // dest height, width, y, x
    blit.bytes(dib);
    return wmfAround(blit.data(), words);
}

QByteArray CraftedIco(int entries) {
    return icoOf(entries, iconBitmap256(), 256, 256);
}

QByteArray CraftedIcoPng(int entries, int width, int height) {
    return icoOf(entries, blackPng(width, height), width, height);
}

QByteArray CraftedBmp(int width, int height) {
    LittleEndian dib;
    dib.u32(40).i32(width).i32(height).u16(1).u16(8); // size, width, height, planes, bits
    dib.u32(1).u32(4).u32(0).u32(0).u32(2).u32(0);    // BI_RLE8, image bytes, dpm, colours
    dib.u32(0x000000).u32(0x2080D0);                  // palette
    dib.u32(0x0100);                                  // end of bitmap
    LittleEndian bmp;
    bmp.u16('B' | 'M' << 8).u32(quint32(14 + dib.size())).u32(0).u32(14 + 48);
    return bmp.data() + dib.data();
}

QByteArray BitmapFile(const BitmapLayout& layout) {
    const bool os2 = layout.headerSize == 12;
    LittleEndian info;
    if (os2) {
        info.u32(12)
            .u16(quint32(layout.width))
            .u16(quint32(layout.height))
            .u16(1)
            .u16(quint32(layout.bits));
    } else {
        info.u32(layout.headerSize).i32(layout.width).i32(layout.height).u16(1).u16(quint32(layout.bits));
        info.u32(layout.compression).u32(quint32(layout.pixels.size()));
        info.u32(2835).u32(2835).u32(layout.coloursUsed).u32(0); // 72 dpi, colours
        for (const quint32 mask : layout.masks)
            info.u32(mask);
        if (layout.headerSize >= 108 && layout.masks.size() < 5)
            info.u32(0x73524742); // LCS_sRGB
        if (info.size() < qsizetype(layout.headerSize))
            info.bytes(QByteArray(qsizetype(layout.headerSize) - info.size(), '\0'));
    }
    QByteArray palette;
    for (const QRgb colour : layout.palette) {
        palette.append(char(qBlue(colour))).append(char(qGreen(colour))).append(char(qRed(colour)));
        if (!os2)
            palette.append('\0');
    }
    LittleEndian file;
    const quint32 offset = quint32(14 + info.size() + palette.size());
    file.bytes("BM").u32(offset + quint32(layout.pixels.size())).u32(0).u32(offset);
    return file.data() + info.data() + palette + layout.pixels;
}

QByteArray IconBitmap(int width, int height, int bits, const QList<QRgb>& palette,
                      const QByteArray& colourRows, const QByteArray& maskRows) {
    LittleEndian dib;
    dib.u32(40).i32(width).i32(2 * height).u16(1).u16(quint32(bits));
    dib.u32(0).u32(quint32(colourRows.size() + maskRows.size()));
    dib.u32(0).u32(0).u32(quint32(palette.size())).u32(0);
    for (const QRgb colour : palette)
        dib.u32(colour & 0xFFFFFF);
    return dib.data() + colourRows + maskRows;
}

QByteArray IconFile(const QList<QByteArray>& images) {
    LittleEndian file;
    file.u16(0).u16(1).u16(quint32(images.size()));
    quint32 at = quint32(6 + 16 * images.size());
    for (const QByteArray& image : images) {
        const bool png = image.startsWith("\x89PNG");
        const int width = png ? qFromBigEndian<qint32>(image.constData() + 16)
                              : qFromLittleEndian<qint32>(image.constData() + 4);
        const int bits = png ? 32 : qFromLittleEndian<quint16>(image.constData() + 14);
        file.bytes(QByteArray(1, char(width & 0xFF)))
            .bytes(QByteArray(1, char(width & 0xFF)))
            .bytes(QByteArray(2, '\0'));
        file.u16(1).u16(quint32(bits)).u32(quint32(image.size())).u32(at);
        at += quint32(image.size());
    }
    for (const QByteArray& image : images)
        file.bytes(image);
    return file.data();
}
