// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

// The PNG writer: every file decodes pixel for pixel with Qt's reader and
// with libpng, and pngcheck finds nothing wrong in its chunks.
#include "testpictures.h"

#include "codecs/writers/pngwriter.h"

#include <QColorSpace>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <png.h>
#include <zlib.h>

#include <cstring>

// Writes pictures in many pixel formats, sizes and contents with writePng and checks the bytes
// that come back. The data functions build the rows, and the function of the same name without
// _data fetches each row and judges it. The exact decoding test sends one byte array through Qt's
// reader, libpng, zlib and pngcheck in turn, with samePixels choosing how strictly colours can be
// compared. The other tests cover stray palette indices, the writer's own choice of packing,
// colour spaces and the null picture. The temporary directory and the pngcheck path are shared
// state that initTestCase must set up first.
Q_DECLARE_METATYPE(PngPacking)

namespace {

// True where 8 bits a channel cannot hold the format, as with RGB30's 10-bit red; samePixels then
// compares at 16 bits a channel.
bool isDeep(QImage::Format format)
{
    const QPixelFormat pixel = QImage::toPixelFormat(format);
    return format == QImage::Format_Grayscale16 || pixel.redSize() > 8 ||
           pixel.typeInterpretation() == QPixelFormat::FloatingPoint;
}

// libpng's own reading of the file: 8 or 16 bits a sample as written, every
// colour type expanded to RGBA.
QImage libpngDecode(const QByteArray &png, QString *error)
{
    png_structp read = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(read);
    struct Source
    {
        // Borrowed, not copied: the caller's array has to outlive the whole read.
        const QByteArray *bytes;
        qsizetype at;
    } source{&png, 0};
    QImage image;
    // With no error handlers given, a libpng error, including the one raised in the read callback,
    // jumps back to here, so the clean-up for a refused file is in this branch.
    if (setjmp(png_jmpbuf(read))) {
        *error = QStringLiteral("libpng refused the file");
        png_destroy_read_struct(&read, &info, nullptr);
        return {};
    }
    // The lambda captures nothing, because libpng takes a plain function pointer; it finds its
    // position in the bytes through the io pointer instead.
    png_set_read_fn(read, &source, [](png_structp p, png_bytep out, png_size_t n) {
        auto *s = static_cast<Source *>(png_get_io_ptr(p));
        if (s->at + qsizetype(n) > s->bytes->size())
            png_error(p, "read past the end");
        std::memcpy(out, s->bytes->constData() + s->at, n);
        s->at += qsizetype(n);
    });
    png_read_info(read, info);
    const int depth = png_get_bit_depth(read, info);
    // The transformations must be set between png_read_info and png_read_update_info. This one
    // turns palettes into RGB, grey below 8 bits into 8 bits, and a tRNS chunk into real alpha.
    png_set_expand(read);
    png_set_gray_to_rgb(read);
    // Applies only to pictures still without alpha after the expansion; 0xffff is opaque at 16
    // bits, and its low byte 0xff is opaque at 8.
    png_set_add_alpha(read, 0xffff, PNG_FILLER_AFTER);
    // PNG stores 16-bit samples with the high byte first, while RGBA64 on a little-endian machine
    // wants the low byte first.
    if (depth == 16)
        png_set_swap(read);
    png_read_update_info(read, info);
    const int width = int(png_get_image_width(read, info));
    const int height = int(png_get_image_height(read, info));
    image = QImage(width, height, depth == 16 ? QImage::Format_RGBA64 : QImage::Format_RGBA8888);
    // Row pointers come from scanLine, so libpng writes straight into the image and any padding
    // between its rows is respected.
    QList<png_bytep> rows;
    for (int y = 0; y < height; ++y)
        rows.append(image.scanLine(y));
    png_read_image(read, rows.data());
    // Reads on to the end chunk, so damage after the last row can still make the file be refused.
    png_read_end(read, nullptr);
    png_destroy_read_struct(&read, &info, nullptr);
    return image;
}

// Readers stop once they have every row, so neither notices a wrong
// checksum at the end of the stream; zlib's inflate does. Returns the
// length of the inflated rows, or -1 where the stream or its checksum is bad.
qsizetype inflatedLength(const QByteArray &png)
{
    QByteArray stream;
    // Starts behind the 8-byte signature. A chunk is a 4-byte length, a 4-byte type, the data and
    // a 4-byte checksum, hence the step of 12 plus the length.
    for (qsizetype at = 8; at + 12 <= png.size();) {
        // Big-endian: bytes 0, 0, 1, 2 give 258. The cast to quint32 comes before the shift so
        // that a high first byte cannot run into an int's sign bit.
        const qsizetype length = qsizetype(quint32(uchar(png[at])) << 24 | quint32(uchar(png[at + 1])) << 16 |
                                           quint32(uchar(png[at + 2])) << 8 | quint32(uchar(png[at + 3])));
        // One zlib stream may be spread over several IDAT chunks, so their data is joined before
        // inflating.
        if (png.mid(at + 4, 4) == "IDAT")
            stream += png.mid(at + 8, length);
        at += 12 + length;
    }
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        return -1;
    z.next_in = reinterpret_cast<Bytef *>(stream.data());
    z.avail_in = uInt(stream.size());
    // Scratch space overwritten on each round; only the number of bytes produced matters.
    QByteArray out(64 * 1024, Qt::Uninitialized);
    qsizetype total = 0;
    int result = Z_OK;
    // Z_OK means more may follow. A cut stream ends the loop too, since inflate reports an error
    // once it can make no progress.
    while (result == Z_OK) {
        z.next_out = reinterpret_cast<Bytef *>(out.data());
        z.avail_out = uInt(out.size());
        result = inflate(&z, Z_NO_FLUSH);
        total += out.size() - qsizetype(z.avail_out);
    }
    inflateEnd(&z);
    // Input left over after the stream's end also counts as bad.
    return result == Z_STREAM_END && z.avail_in == 0 ? total : -1;
}

// Pixel for pixel, as far as the picture's own format defines its pixels: a
// premultiplied picture must come back to the same premultiplied values.
// Qt 6.4 converts RGBA64 to its premultiplied form wrongly, and reads the
// unused bits of RGB30 as alpha, so those are compared by hand or without
// alpha.
bool samePixels(const QImage &original, const QImage &decoded)
{
    if (decoded.size() != original.size())
        return false;
    const QImage::Format format = original.format();
    if (format == QImage::Format_RGBA64_Premultiplied) {
        const QImage straight = decoded.convertToFormat(QImage::Format_RGBA64);
        for (int y = 0; y < original.height(); ++y)
            for (int x = 0; x < original.width(); ++x)
                if (reinterpret_cast<const QRgba64 *>(straight.constScanLine(y))[x].premultiplied() !=
                    reinterpret_cast<const QRgba64 *>(original.constScanLine(y))[x])
                    return false;
        return true;
    }
    // Different straight colours can share one premultiplied value, at alpha 0 all of them do, so
    // the comparison is made in the premultiplied format.
    if (format == QImage::Format_ARGB32_Premultiplied || format == QImage::Format_RGBA8888_Premultiplied ||
        format == QImage::Format_ARGB8565_Premultiplied)
        return decoded.convertToFormat(format) == original;
    const bool alpha = original.hasAlphaChannel();
    if (isDeep(format)) {
        const QImage a = original.convertToFormat(QImage::Format_RGBA64);
        const QImage b = decoded.convertToFormat(QImage::Format_RGBA64);
        // Alpha is the top 16 bits of the 64-bit pixel; the shorter mask leaves it out for formats
        // that have none.
        const quint64 mask = alpha ? ~quint64(0) : quint64(0x0000ffffffffffff);
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x)
                if ((reinterpret_cast<const quint64 *>(a.constScanLine(y))[x] ^
                     reinterpret_cast<const quint64 *>(b.constScanLine(y))[x]) & mask)
                    return false;
        return true;
    }
    // Everything left has at most 8 bits a channel, so a 32-bit format holds it without loss.
    const QImage::Format common = alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32;
    return decoded.convertToFormat(common) == original.convertToFormat(common);
}

// One pixel format to test; Format_Invalid in readsAs means that any format from Qt's reader will
// do.
struct FormatCase
{
    const char *name;
    QImage::Format format;
    // What Qt's reader must give back, where the kind of picture matters
    // (monochrome stays monochrome, a palette stays a palette).
    QImage::Format readsAs;
};

const FormatCase kFormats[] = {
    {"RGB32", QImage::Format_RGB32, QImage::Format_RGB32},
    {"ARGB32", QImage::Format_ARGB32, QImage::Format_ARGB32},
    {"ARGB32pm", QImage::Format_ARGB32_Premultiplied, QImage::Format_ARGB32},
    {"RGB888", QImage::Format_RGB888, QImage::Format_Invalid},
    {"BGR888", QImage::Format_BGR888, QImage::Format_Invalid},
    {"RGBX8888", QImage::Format_RGBX8888, QImage::Format_Invalid},
    {"RGBA8888", QImage::Format_RGBA8888, QImage::Format_Invalid},
    {"RGBA8888pm", QImage::Format_RGBA8888_Premultiplied, QImage::Format_Invalid},
    {"Gray8", QImage::Format_Grayscale8, QImage::Format_Grayscale8},
    {"Gray16", QImage::Format_Grayscale16, QImage::Format_Grayscale16},
    {"Indexed8", QImage::Format_Indexed8, QImage::Format_Indexed8},
    {"Mono", QImage::Format_Mono, QImage::Format_Mono},
    {"MonoLSB", QImage::Format_MonoLSB, QImage::Format_Mono},
    {"RGBA64", QImage::Format_RGBA64, QImage::Format_RGBA64},
    {"RGBX64", QImage::Format_RGBX64, QImage::Format_Invalid},
    {"RGBA64pm", QImage::Format_RGBA64_Premultiplied, QImage::Format_Invalid},
    {"RGB16", QImage::Format_RGB16, QImage::Format_Invalid},
    {"ARGB8565pm", QImage::Format_ARGB8565_Premultiplied, QImage::Format_Invalid},
    {"RGB30", QImage::Format_RGB30, QImage::Format_Invalid},
    {"A2BGR30pm", QImage::Format_A2BGR30_Premultiplied, QImage::Format_Invalid},
    {"Alpha8", QImage::Format_Alpha8, QImage::Format_Invalid},
};

} // namespace

class TestPngWriter : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void decodesExactly_data();
    void decodesExactly();
    void paletteCoversEveryIndex();
    void packingFollowsTheContent_data();
    void packingFollowsTheContent();
    void keepsColourSpace_data();
    void keepsColourSpace();
    void nullPicture();

private:
    QTemporaryDir m_dir;
    QString m_pngcheck;
};

void TestPngWriter::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_pngcheck = QStandardPaths::findExecutable(QStringLiteral("pngcheck"));
    // A failure here keeps Qt Test from running the other functions, so a missing tool is a
    // failure and not a silent skip.
    QVERIFY2(!m_pngcheck.isEmpty(), "pngcheck is missing (scripts/deps.sh --test installs it)");
}

void TestPngWriter::decodesExactly_data()
{
    QTest::addColumn<QImage>("image");
    QTest::addColumn<int>("readsAs");
    QTest::addColumn<PngPacking>("packing");
    QTest::addColumn<int>("bands");

    const struct
    {
        int width, height, bands;
    } sizes[] = {
        {1, 1, 0},   // the smallest picture
        {7, 3, 8},   // odd width, fewer rows than bands
        {33, 17, 8}, // bands of unequal height
        {64, 40, 1}, // one band
        {301, 97, 0},
    };
    for (const FormatCase &f : kFormats) {
        for (const auto &s : sizes) {
            for (PngPacking packing : {PngPacking::Stored, PngPacking::Huffman, PngPacking::Deflate}) {
                // The last argument depends on the size alone, 7x3 giving 7 * 31 + 3 = 220, so the
                // three packings of a format and size ask for the same picture.
                const QImage image = TestPictures::picture(f.format, s.width, s.height, quint32(s.width * 31 + s.height));
                QTest::addRow("%s %dx%d %d bands %s", f.name, s.width, s.height, s.bands,
                              packing == PngPacking::Stored    ? "stored"
                              : packing == PngPacking::Huffman ? "huffman"
                                                               : "deflate")
                    << image << int(f.readsAs) << packing << s.bands;
            }
        }
    }
    // Rows longer than a stored deflate block (65535 bytes).
    QTest::addRow("ARGB32 17000x3 stored")
        << TestPictures::picture(QImage::Format_ARGB32, 17000, 3) << int(QImage::Format_ARGB32) << PngPacking::Stored
        << 2;
    // 9000 pixels of 8 bytes make rows of 72000 bytes, past 65535 for the compressed packings as
    // well.
    for (PngPacking packing : {PngPacking::Huffman, PngPacking::Deflate})
        QTest::addRow("RGBA64 9000x2 %s", packing == PngPacking::Huffman ? "huffman" : "deflate")
            << TestPictures::picture(QImage::Format_RGBA64, 9000, 2) << int(QImage::Format_RGBA64) << packing << 2;
    // Byte values that the evenly spaced sample of rows never sees (row 1
    // only) still have a code.
    QImage unseen(1000, 3000, QImage::Format_Grayscale8);
    // Row 0 keeps the single value 128, while each later row counts through all 256 values and
    // wraps, x = 300 giving 44.
    unseen.fill(128);
    for (int y = 1; y < unseen.height(); ++y)
        for (int x = 0; x < unseen.width(); ++x)
            unseen.scanLine(y)[x] = uchar(x);
    QTest::addRow("Gray8 values outside the sample") << unseen << int(QImage::Format_Grayscale8)
                                                     << PngPacking::Huffman << 0;
    // A palette with opaque colours only has no tRNS chunk.
    QTest::addRow("Indexed8 opaque palette")
        << TestPictures::opaquePalette(TestPictures::picture(QImage::Format_Indexed8, 50, 20))
        << int(QImage::Format_Indexed8) << PngPacking::Deflate << 3;
    // 45 pixels at one bit fill 6 bytes with 3 bits to spare, so the row's end is tested too.
    QTest::addRow("Mono opaque palette")
        << TestPictures::opaquePalette(TestPictures::picture(QImage::Format_Mono, 45, 20)) << int(QImage::Format_Mono)
        << PngPacking::Stored << 3;
}

void TestPngWriter::decodesExactly()
{
    QFETCH(QImage, image);
    QFETCH(int, readsAs);
    QFETCH(PngPacking, packing);
    QFETCH(int, bands);

    const QByteArray png = writePng(image, {packing, bands});
    QVERIFY(!png.isEmpty());

    const QImage byQt = QImage::fromData(png, "PNG");
    QVERIFY2(!byQt.isNull(), "Qt cannot read the file");
    if (readsAs != QImage::Format_Invalid)
        QCOMPARE(byQt.format(), QImage::Format(readsAs));
    QVERIFY2(samePixels(image, byQt), "Qt reads other pixels");

    QString error;
    const QImage byLibpng = libpngDecode(png, &error);
    QVERIFY2(!byLibpng.isNull(), qPrintable(error));
    QVERIFY2(samePixels(image, byLibpng), "libpng reads other pixels");

    // Samples per pixel by PNG colour type: grey, RGB, palette, grey with alpha, RGBA. Zero marks
    // types 1 and 5, which PNG does not define.
    const int channels[] = {1, 0, 3, 1, 2, 0, 4};
    // The depth follows 8 bytes of signature, 8 of chunk header, and 4 each of width and height;
    // the colour type is the byte after it.
    const int depth = uchar(png[24]);
    const int colourType = uchar(png[25]);
    QVERIFY(colourType <= 6 && channels[colourType] > 0);
    const qsizetype rowBytes = (qsizetype(image.width()) * channels[colourType] * depth + 7) / 8;
    // Every row carries one filter byte in front. A 33x17 picture at one bit has (33 + 7) / 8 = 5
    // bytes a row, so 17 * 6 = 102. A bad stream gives -1 and fails here.
    QCOMPARE(inflatedLength(png), image.height() * (rowBytes + 1));

    const QString path = m_dir.filePath(QStringLiteral("picture.png"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(png) == png.size());
    // Closing flushes the bytes to disk before pngcheck, a separate process, opens the file.
    file.close();
    QProcess check;
    check.start(m_pngcheck, {QStringLiteral("-q"), path});
    QVERIFY(check.waitForFinished());
    QVERIFY2(check.exitCode() == 0, check.readAllStandardOutput().constData());
}

// Qt reads an index beyond the colour table as transparent black; the file
// must say the same instead of leaving the index out of its palette.
void TestPngWriter::paletteCoversEveryIndex()
{
    QImage image(10, 4, QImage::Format_Indexed8);
    image.setColorTable({qRgb(10, 20, 30), qRgb(40, 50, 60)});
    image.fill(1);
    image.scanLine(2)[3] = 200; // setPixel refuses such an index
    const QByteArray png = writePng(image);
    const QImage byQt = QImage::fromData(png, "PNG");
    // Column 3 of row 2 holds the stray index 200; the pixel must be fully transparent, not merely
    // black.
    QCOMPARE(byQt.pixel(3, 2), 0u);
    QCOMPARE(byQt.pixel(0, 0), qRgb(40, 50, 60));
    QString error;
    const QImage byLibpng = libpngDecode(png, &error);
    QVERIFY2(!byLibpng.isNull(), qPrintable(error));
    QCOMPARE(byLibpng.pixel(3, 2), 0u);
}

// The sample of rows picks the packing by what the picture is like: stored
// for noise, literals for a photo, matches for a screenshot.
void TestPngWriter::packingFollowsTheContent_data()
{
    QTest::addColumn<QImage>("image");
    QTest::addColumn<PngPacking>("expected");
    const int side = 600;
    // A fixed seed gives the same noise and grain on each run, so the expected packing cannot
    // change by chance.
    QRandomGenerator random(7);

    QImage noise(side, side, QImage::Format_ARGB32);
    for (int y = 0; y < side; ++y)
        random.fillRange(reinterpret_cast<quint32 *>(noise.scanLine(y)), side);
    QTest::newRow("noise") << noise << PngPacking::Stored;

    QImage photo(side, side, QImage::Format_RGB32);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            // From -4 to 4, added alike to all three channels. Red stays within 96 to 178, green
            // within 46 to 173 and blue within 63 to 204, so no channel wraps.
            const int grain = int(random.bounded(9u)) - 4;
            photo.setPixel(x, y, qRgb(100 + x / 8 + grain, 50 + y / 5 + grain, 200 - (x + y) / 9 + grain));
        }
    QTest::newRow("photo") << photo << PngPacking::Huffman;

    QImage flat(side, side, QImage::Format_RGB32);
    flat.fill(qRgb(240, 240, 240));
    // Inside the rectangle each row repeats the one above, which gives the matches something to
    // find.
    for (int y = 100; y < 300; ++y)
        for (int x = 50; x < 400; ++x)
            flat.setPixel(x, y, qRgb(x & 0xff, 30, 200));
    QTest::newRow("screenshot") << flat << PngPacking::Deflate;
}

void TestPngWriter::packingFollowsTheContent()
{
    QFETCH(QImage, image);
    QFETCH(PngPacking, expected);
    const QByteArray png = writePng(image);
    // writePng returns only bytes, so its choice is recognised by the file being identical to one
    // written with the expected packing.
    QCOMPARE(png, writePng(image, {expected, 0}));
    QVERIFY(QImage::fromData(png, "PNG").convertToFormat(image.format()) == image);
    // Four bytes a pixel, 1,440,000 here, counting RGB32's unused byte. Stored noise must exceed
    // that, the screenshot stay under 28,800 and the photo under 720,000.
    const qsizetype raw = image.sizeInBytes();
    if (expected == PngPacking::Stored)
        QVERIFY(png.size() > raw);
    else if (expected == PngPacking::Deflate)
        QVERIFY(png.size() * 50 < raw);
    else
        QVERIFY(png.size() * 2 < raw);
}

// A colour-managed program must see the picture's colours as they were
// pasted: the colour space travels with it.
void TestPngWriter::keepsColourSpace_data()
{
    QTest::addColumn<QColorSpace>("space");
    QTest::newRow("sRGB") << QColorSpace(QColorSpace::SRgb);
    QTest::newRow("Display P3") << QColorSpace(QColorSpace::DisplayP3);
    QTest::newRow("Adobe RGB") << QColorSpace(QColorSpace::AdobeRgb);
    // An invalid colour space must come back invalid, so the writer may not make one up.
    QTest::newRow("none") << QColorSpace();
}

void TestPngWriter::keepsColourSpace()
{
    QFETCH(QColorSpace, space);
    QImage image = TestPictures::picture(QImage::Format_RGB32, 20, 10);
    // Only tags the picture and converts nothing, so the pixels read back must equal the ones set.
    image.setColorSpace(space);
    const QByteArray png = writePng(image);
    const QImage byQt = QImage::fromData(png, "PNG");
    QCOMPARE(byQt.colorSpace(), space);
    QVERIFY(byQt == image);
    QString error;
    QVERIFY2(!libpngDecode(png, &error).isNull(), qPrintable(error));
}

void TestPngWriter::nullPicture()
{
    QVERIFY(writePng(QImage()).isEmpty());
}

// Starts without a GUI application, so no display is needed; QImage works without one.
QTEST_GUILESS_MAIN(TestPngWriter)
#include "tst_pngwriter.moc"
