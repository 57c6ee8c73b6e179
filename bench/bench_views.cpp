// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

// Prints what a flip costs: assigning a slot to the main view (shared, no
// pixels copied) against a deep copy, and one paint of the main view and of
// a thumbnail for large pictures in the pixel formats a paste can produce.
#include "controls/imageview.h"
#include "controls/bitmap.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>

#include <cstdio>

namespace {

// Writes whole scan lines, padding included, without regard to pixel layout, so one loop serves
// all formats. In ARGB32 the alpha byte varies like the others, which leaves translucent pixels to
// blend.
QImage makePicture(QImage::Format format, int w, int h)
{
    QImage img(w, h, format);
    // The fill below produces every byte value, so the table needs all 256 entries for each index
    // to be valid.
    if (format == QImage::Format_Indexed8) {
        QList<QRgb> table;
        for (int i = 0; i < 256; ++i)
            table << qRgb(i, 255 - i, (i * 7) & 255);
        img.setColorTable(table);
    } else if (format == QImage::Format_Mono) {
        img.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
    }
    for (int y = 0; y < h; ++y) {
        uchar *line = img.scanLine(y);
        // Byte 10 of row 2 becomes (310 + 34) & 0xff = 88.
        for (qsizetype i = 0; i < img.bytesPerLine(); ++i)
            line[i] = uchar((i * 31 + y * 17) & 0xff);
    }
    return img;
}

// Mean time of one round. The clock is read only around the whole loop, so its own cost hardly
// weighs on very short steps: 5,000,000 ns over 20 rounds give 0.25 ms.
template <class F>
double millis(int rounds, F &&f)
{
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < rounds; ++i)
        f();
    return double(t.nsecsElapsed()) / 1e6 / rounds;
}

} // namespace

int main(int argc, char *argv[])
{
    // Qt picks its platform plugin while QApplication is constructed, so this has to come first.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QSize size(6000, 4000);

    TBitmap slot;
    slot.SetImage(makePicture(QImage::Format_RGB32, size.width(), size.height()));
    TBitmap main;
    const double shared = millis(100000, [&] { main.Assign(slot); });
    // copy() fills a new buffer of 6000 x 4000 x 4 bytes = 96 MB each round, so few rounds are
    // enough.
    const double deep = millis(5, [&] { main.SetImage(slot.Image().copy()); });
    std::printf("flip of a %dx%d picture: shared assignment %.1f ns, deep copy %.2f ms (%.0fx)\n",
                size.width(), size.height(), shared * 1e6, deep, deep / shared);

    const struct { QImage::Format format; const char *name; } formats[] = {
        {QImage::Format_RGB32, "RGB32"}, {QImage::Format_ARGB32, "ARGB32"},
        {QImage::Format_RGB888, "RGB888"}, {QImage::Format_Indexed8, "Indexed8"},
        {QImage::Format_Mono, "Mono"},
    };
    TImage view;
    view.resize(352, 480);
    TImage thumb;
    thumb.SetProportional(true);
    thumb.resize(105, 106);
    QImage target(352, 480, QImage::Format_RGB32);
    for (const auto &f : formats) {
        const QImage picture = makePicture(f.format, size.width(), size.height());
        view.Picture()->Bitmap()->SetImage(picture);
        thumb.Picture()->Bitmap()->SetImage(picture);
        // render() also paints widgets that were never shown. The picture is set before timing
        // starts.
        const double natural = millis(20, [&] { view.render(&target); });
        const double fitted = millis(20, [&] { thumb.render(&target); });
        std::printf("paint %-8s %dx%d: main view %.2f ms, thumbnail %.2f ms\n", f.name, size.width(),
                    size.height(), natural, fitted);
    }
    return 0;
}
