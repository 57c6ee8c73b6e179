// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#pragma once

// Pictures for the suites, and the bytes another program would make of
// them: every pixel format the program can hold after a paste, with content
// that catches the usual faults of a writer, a reader or a view.

#include <QByteArray>
#include <QImage>
#include <QRandomGenerator>

namespace TestPictures {

// Alpha from fully clear to opaque, with colour under the clear pixels too:
// a premultiplying or alpha-dropping path changes some of them (61 x 37).
QImage alphaPicture();

// Opaque, every pixel different within a row; the seed shifts the colours
// so that two such pictures are told apart.
QImage opaquePicture(int width = 53, int height = 29, int seed = 0);

// Every byte of colour drawn at random: nothing for deflate to shrink, so
// the PNG is as big as the pixels. Opaque.
QImage noise(int width, int height, quint32 seed = 8);
// The same with the alpha drawn at random too.
QImage noiseWithAlpha(int width, int height, quint32 seed = 8);

// Fine detail everywhere, so that a misplaced byte shows, yet quick to
// encode as PNG. Opaque.
QImage detailed(int width, int height);

QImage solid(int width, int height, QRgb colour);

// Black and white pixels in turn: any scaling or smoothing shows.
QImage checkerboard(int width, int height);

// The bytes another program would put on the clipboard for this picture, in
// a format Qt can write ("png", "bmp", "jpeg", "ico"...), at Qt's default
// quality unless one is given. A fixture that cannot be encoded is a broken
// suite: it aborts.
QByteArray encode(const QImage &image, const char *format, int quality = -1);

// Whether two pictures are the same in format, size, colour table and
// pixels; says how they differ when they do not.
bool sameImage(const QImage &actual, const QImage &expected);

// Alpha values where rounding and premultiplication go wrong first.
constexpr int kAlphaEdges[] = {0, 1, 2, 127, 128, 254, 255};

// Runs of repeated pixels and copies of the row above between random ones,
// so that compressed packing finds matches (also across bands) while every
// sample value still turns up. Colour sits under clear pixels too.
inline QImage straight(int width, int height, quint32 seed, bool deep)
{
    QRandomGenerator random(seed);
    QImage image(width, height, deep ? QImage::Format_RGBA64 : QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const quint32 choice = random.bounded(8u);
            if (choice < 2 && x > 0) {
                image.setPixelColor(x, y, image.pixelColor(x - 1, y));
            } else if (choice < 4 && y > 0) {
                image.setPixelColor(x, y, image.pixelColor(x, y - 1));
            } else if (deep) {
                const quint64 v = random.generate64();
                const quint16 a = choice == 4 ? quint16(kAlphaEdges[random.bounded(7u)] * 257) : quint16(v >> 48);
                reinterpret_cast<QRgba64 *>(image.scanLine(y))[x] =
                    QRgba64::fromRgba64(quint16(v), quint16(v >> 16), quint16(v >> 32), a);
            } else {
                const quint32 v = random.generate();
                const int a = choice == 4 ? kAlphaEdges[random.bounded(7u)] : int(v >> 24);
                image.setPixel(x, y, qRgba(int(v & 0xff), int((v >> 8) & 0xff), int((v >> 16) & 0xff), a));
            }
        }
    }
    return image;
}

inline QImage picture(QImage::Format format, int width, int height, quint32 seed = 1)
{
    if (format == QImage::Format_Indexed8 || format == QImage::Format_Mono || format == QImage::Format_MonoLSB) {
        const bool mono = format != QImage::Format_Indexed8;
        QImage image(width, height, format);
        QRandomGenerator random(seed);
        QList<QRgb> colours;
        const int count = mono ? 2 : 37;
        for (int i = 0; i < count; ++i)
            colours.append(qRgba(int(random.bounded(256u)), int(random.bounded(256u)), int(random.bounded(256u)),
                                 i % 3 == 0 ? kAlphaEdges[i % 7] : 255));
        image.setColorTable(colours);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                image.setPixel(x, y, random.bounded(8u) < 5 && y > 0 ? image.pixelIndex(x, y - 1)
                                                                     : uint(random.bounded(quint32(count))));
        return image;
    }
    const QImage source = straight(width, height, seed, QImage::toPixelFormat(format).redSize() > 8 ||
                                                            format == QImage::Format_Grayscale16);
    if (format == QImage::Format_RGBA64_Premultiplied) {
        // Qt 6.4 premultiplies the alpha of RGBA64 too when it converts.
        QImage image(width, height, format);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                reinterpret_cast<QRgba64 *>(image.scanLine(y))[x] =
                    reinterpret_cast<const QRgba64 *>(source.constScanLine(y))[x].premultiplied();
        return image;
    }
    return source.convertToFormat(format);
}

// The same picture with every palette entry opaque.
inline QImage opaquePalette(QImage image)
{
    QList<QRgb> colours = image.colorTable();
    for (QRgb &c : colours)
        c |= 0xff000000u;
    image.setColorTable(colours);
    return image;
}

} // namespace TestPictures
