// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#include "testpictures.h"

#include <QBuffer>
#include <QDebug>
#include <QImageWriter>

namespace TestPictures {

// The factors keep red and green from wrapping at this size (60 * 4 = 240, 36 * 7 = 252), while
// alpha wraps at 256. At x = 12, y = 20 it is 156 + 100 = 256, so 0, over the colour (48, 140,
// 240).
QImage alphaPicture()
{
    QImage image(61, 37, QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgba(x * 4, y * 7, (x * y) & 0xff, (x * 13 + y * 5) & 0xff));
    return image;
}

// The seed moves red and blue, and green follows the row alone. Red and blue wrap at 256, so a row
// repeats itself from column 256 on, and seeds 256 apart give the same picture.
QImage opaquePicture(int width, int height, int seed)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb((x * 5 + seed) & 0xff, (y * 3) & 0xff, ((x + y) * 11 + seed) & 0xff));
    return image;
}

QImage noise(int width, int height, quint32 seed)
{
    QImage image(width, height, QImage::Format_RGB32);
    QRandomGenerator random(seed);
    for (int y = 0; y < height; ++y) {
        // A RGB32 pixel is one 32-bit word, so a row can be written as words; the top byte is set
        // to 0xff because the format expects it.
        auto *line = reinterpret_cast<quint32 *>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            line[x] = 0xff000000u | (random.generate() & 0xffffffu);
    }
    return image;
}

QImage noiseWithAlpha(int width, int height, quint32 seed)
{
    QImage image(width, height, QImage::Format_ARGB32);
    QRandomGenerator random(seed);
    // One random word for each pixel fills all four channels, alpha included; the count is in
    // words, not bytes.
    for (int y = 0; y < height; ++y)
        random.fillRange(reinterpret_cast<quint32 *>(image.scanLine(y)), width);
    return image;
}

QImage detailed(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        // Shifts bind tighter than the ors, so each channel lands in its own byte: x = 10, y = 6
        // gives red 76, green 12 and blue 3 + 1 = 4, the word 0xff4c0c04.
        auto *line = reinterpret_cast<quint32 *>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            line[x] = 0xff000000u | quint32((x * 7 + y) & 0xff) << 16 | quint32((x ^ y) & 0xff) << 8 |
                      quint32((x / 3 + y / 5) & 0xff);
    }
    return image;
}

QImage solid(int width, int height, QRgb colour)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

QImage checkerboard(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, (x + y) % 2 ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
    return image;
}

bool sameImage(const QImage &actual, const QImage &expected)
{
    // Compared ahead of the pixels because QImage's own comparison of palette pictures goes by the
    // colours the indexes lead to, so a reordered palette could pass as equal.
    if (actual.format() != expected.format() || actual.size() != expected.size() ||
        actual.colorTable() != expected.colorTable()) {
        qWarning() << "got" << actual.format() << actual.size() << actual.colorCount() << "expected"
                   << expected.format() << expected.size() << expected.colorCount();
        return false;
    }
    return actual == expected;
}

QByteArray encode(const QImage &image, const char *format, int quality)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    // Must come before write(); -1 is the writer's own default, so it can be passed on as it is.
    writer.setQuality(quality);
    if (!writer.write(image))
        qFatal("cannot encode the fixture as %s: %s", format, qPrintable(writer.errorString()));
    return bytes;
}

} // namespace TestPictures
