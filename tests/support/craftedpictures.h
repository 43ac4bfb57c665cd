#pragma once
// Small, well-formed picture files that ask a decoder for as much work as they can: many records,
// many icon entries, huge claimed dimensions. Shared by the picture tests and benchmark.

#include <QByteArray>
#include <QList>
#include <QRgb>

// A 200 x 100 EMF that draws `lines` line segments (EMR_LINETO, 16 bytes each).
QByteArray CraftedEmf(int lines);

// A 200 x 100 EMF that draws one line through `points` points (EMR_POLYLINE16, 4 bytes a point).
QByteArray CraftedEmfPolyline(int points);

// A 200 x 100 EMF holding one comment record with `records` EMF+ records of 16 bytes.
QByteArray CraftedEmfPlus(int records);

// A 200 x 100 EMF that draws one 8-bit bitmap of `width` x `height` pixels of noise
// (EMR_STRETCHDIBITS).
QByteArray CraftedEmfBitmap(int width, int height);

// A placeable 200 x 100 WMF that draws `lines` line segments (META_LINETO, 10 bytes each).
QByteArray CraftedWmf(int lines);

// A placeable 200 x 100 WMF that draws lines through `points` points in all, 32,000 to a record
// (META_POLYLINE, 4 bytes a point).
QByteArray CraftedWmfPolyline(int points);

// A placeable 200 x 100 WMF that draws one 8-bit bitmap of `width` x `height` pixels of
// noise (META_STRETCHDIB).
QByteArray CraftedWmfBitmap(int width, int height);

// An icon whose directory lists `entries` images, all of them one 256 x 256 32-bit bitmap.
QByteArray CraftedIco(int entries);

// An icon whose directory lists `entries` images, all of them one grey PNG of `width` x
// `height` pixels.
QByteArray CraftedIcoPng(int entries, int width, int height);

// A BMP whose header claims `width` x `height` pixels (negative height: top-down) at 8 bits,
// RLE8-compressed, followed by a lone end-of-bitmap code: a few bytes for any size.
QByteArray CraftedBmp(int width, int height);

// ---- the bitmap and icon variants other programs write --------------------------------------

// A BMP file laid out as its fields say, right or wrong.
struct BitmapLayout {
    quint32 headerSize = 40; // 12 (OS/2), 40, 52 (V2), 56 (V3), 108 (V4), 124 (V5)
    int width = 0;
    int height = 0; // negative: the rows run top-down
    int bits = 24;
    quint32 compression = 0; // BI_RGB
    // Written after the first 40 bytes of the header: inside it for 52 bytes and more, after it
    // for 40 (BI_BITFIELDS, BI_ALPHABITFIELDS).
    QList<quint32> masks = {};
    QList<QRgb> palette = {}; // 3 bytes a colour for the OS/2 header, else 4
    quint32 coloursUsed = 0;
    QByteArray pixels = {}; // the pixel data as stored
};
QByteArray BitmapFile(const BitmapLayout& layout);

// An icon's bitmap entry: the 40-byte header (its height counting the AND mask's rows too), the
// palette, the colour rows and the AND mask rows (1: transparent), bottom-up, as given.
QByteArray IconBitmap(int width, int height, int bits, const QList<QRgb>& palette,
                      const QByteArray& colourRows, const QByteArray& maskRows);

// An icon file whose directory lists each of `images` (bitmap entries or PNG files) in turn.
QByteArray IconFile(const QList<QByteArray>& images);
