// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

// The BMP writer: Qt and gdk-pixbuf (what GTK programs and most clipboard
// managers read with) both read its files back pixel for pixel, alpha
// included, as far as 8 bits a sample hold the picture.
#include "testpictures.h"

#include "codecs/writers/bmpwriter.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstring>

namespace {

// Prints width, height and alpha on one line, then the rows as RGBA.
const char kPixbufReader[] = R"(
import sys, gi
gi.require_version('GdkPixbuf', '2.0')
from gi.repository import GdkPixbuf
p = GdkPixbuf.Pixbuf.new_from_file(sys.argv[1])
if not p.get_has_alpha():
    p = p.add_alpha(False, 0, 0, 0)
d = p.get_pixels()
out = sys.stdout.buffer
out.write(b'%d %d\n' % (p.get_width(), p.get_height()))
for y in range(p.get_height()):
    out.write(d[y * p.get_rowstride():y * p.get_rowstride() + 4 * p.get_width()])
)";

// What the file must hold: the picture at 8 bits a sample, straight alpha
// where it has alpha.
QImage expected(const QImage &image)
{
    // Palette formats carry alpha in their colour table, where one entry below 255 is enough to
    // ask for ARGB32. Other formats have an empty table, so hasAlphaChannel() decides for them.
    const bool alpha = image.hasAlphaChannel() ||
                       std::any_of(image.colorTable().cbegin(), image.colorTable().cend(),
                                   [](QRgb c) { return qAlpha(c) != 255; });
    return image.convertToFormat(alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
}

// Compares in the form the original can be held to, since the two readers hand back formats of
// their own.
bool samePixels(const QImage &original, const QImage &decoded)
{
    if (decoded.size() != original.size())
        return false;
    const QImage::Format format = original.format();
    // Several straight colours can round to the same premultiplied one, so the decoded pixels are
    // premultiplied again and compared with the original itself.
    if (format == QImage::Format_ARGB32_Premultiplied)
        return decoded.convertToFormat(format) == original;
    const QImage want = expected(original);
    // QImage counts images of different formats as unequal, so the decoded one takes the wanted
    // format first.
    return decoded.convertToFormat(want.format()) == want;
}

} // namespace

class TestBmpWriter : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void readsBack_data();
    void readsBack();
    void headerKind_data();
    void headerKind();

private:
    // Each row of readsBack() writes the same picture.bmp here anew; the directory goes with the
    // test object.
    QTemporaryDir m_dir;
};

void TestBmpWriter::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QProcess probe;
    // The probe uses the same interpreter and the same imports as kPixbufReader, so a missing
    // package fails once here, and Qt Test then runs none of the rows.
    probe.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QStringLiteral("import gi; gi.require_version('GdkPixbuf', '2.0'); from gi.repository import GdkPixbuf")});
    QVERIFY2(probe.waitForFinished() && probe.exitCode() == 0,
             "python3-gi with GdkPixbuf is missing (scripts/deps.sh --test installs it)");
}

void TestBmpWriter::readsBack_data()
{
    QTest::addColumn<QImage>("image");
    QTest::addColumn<bool>("keepsKind"); // Qt reads back the same format

    const struct
    {
        const char *name;
        QImage::Format format;
        bool keepsKind;
    } formats[] = {
        {"RGB32", QImage::Format_RGB32, true},
        {"ARGB32", QImage::Format_ARGB32, true},
        {"ARGB32pm", QImage::Format_ARGB32_Premultiplied, false},
        {"RGB888", QImage::Format_RGB888, false},
        {"RGBA8888", QImage::Format_RGBA8888, false},
        {"Gray8", QImage::Format_Grayscale8, false},
        {"Indexed8 with alpha", QImage::Format_Indexed8, false},
        {"Mono with alpha", QImage::Format_Mono, false},
        {"RGBA64", QImage::Format_RGBA64, false},
        {"RGB16", QImage::Format_RGB16, false},
    };
    // BMP pads rows to 4 bytes, and these widths leave gaps to pad: at 24 bits, 7 pixels take 21
    // bytes and fill 24; at 1 bit, 33 pixels take 5 bytes and fill 8.
    const QSize sizes[] = {{1, 1}, {7, 3}, {33, 17}, {130, 5}};
    for (const auto &f : formats)
        for (QSize s : sizes)
            QTest::addRow("%s %dx%d", f.name, s.width(), s.height())
                << TestPictures::picture(f.format, s.width(), s.height(), quint32(s.width() + s.height()))
                << f.keepsKind;
    // picture() makes palette entry 0 fully clear and gives others partial alpha, so the palette
    // is made opaque for the rows that expect an indexed or mono file.
    for (QSize s : sizes) {
        QTest::addRow("Indexed8 %dx%d", s.width(), s.height())
            << TestPictures::opaquePalette(TestPictures::picture(QImage::Format_Indexed8, s.width(), s.height()))
            << true;
        QTest::addRow("Mono %dx%d", s.width(), s.height())
            << TestPictures::opaquePalette(TestPictures::picture(QImage::Format_Mono, s.width(), s.height())) << true;
        // BMP puts the leftmost of eight pixels in the highest bit, so Qt reads this back as Mono
        // and only the pixels can match.
        QTest::addRow("MonoLSB %dx%d", s.width(), s.height())
            << TestPictures::opaquePalette(TestPictures::picture(QImage::Format_MonoLSB, s.width(), s.height()))
            << false;
    }
}

void TestBmpWriter::readsBack()
{
    QFETCH(QImage, image);
    QFETCH(bool, keepsKind);

    const QByteArray bmp = writeBmp(image);
    QVERIFY(!bmp.isEmpty());

    const QImage byQt = QImage::fromData(bmp, "BMP");
    QVERIFY2(!byQt.isNull(), "Qt cannot read the file");
    if (keepsKind)
        QCOMPARE(byQt.format(), image.format());
    QVERIFY2(samePixels(image, byQt), "Qt reads other pixels");

    const QString path = m_dir.filePath(QStringLiteral("picture.bmp"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(bmp) == bmp.size());
    // QFile buffers its writes, so the file is closed before another process opens it.
    file.close();
    QProcess reader;
    // With -c, the argument after the script becomes sys.argv[1], the path it loads.
    reader.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromLatin1(kPixbufReader), path});
    QVERIFY(reader.waitForFinished());
    QVERIFY2(reader.exitCode() == 0, reader.readAllStandardError().constData());
    const QByteArray out = reader.readAllStandardOutput();
    // Pixel bytes may hold a newline too, but the first one always ends the size line, which is
    // digits and a space.
    const qsizetype newline = out.indexOf('\n');
    QCOMPARE(out.left(newline), QByteArray::number(image.width()) + ' ' + QByteArray::number(image.height()));
    QImage byPixbuf(image.width(), image.height(), QImage::Format_RGBA8888);
    // Checked before the copy below, which would otherwise read past a short output. For 7 x 3 the
    // line "7 3" puts the newline at 3, and 88 bytes in all leave 88 - 3 - 1 = 84, which is 7 * 3
    // * 4.
    QCOMPARE(out.size() - newline - 1, byPixbuf.sizeInBytes());
    // The rows arrive without padding, so row 2 of a 7 x 3 picture starts at 3 + 1 + 2 * 28 = 60.
    for (int y = 0; y < image.height(); ++y)
        std::memcpy(byPixbuf.scanLine(y), out.constData() + newline + 1 + qsizetype(y) * 4 * image.width(),
                    size_t(4 * image.width()));
    QVERIFY2(samePixels(image, byPixbuf), "gdk-pixbuf reads other pixels");
}

// Alpha needs the V5 header with bit fields; everything else keeps the
// plain header readers have known longest.
void TestBmpWriter::headerKind_data()
{
    QTest::addColumn<QImage>("image");
    QTest::addColumn<int>("headerSize");
    QTest::addColumn<int>("bits");
    QTest::newRow("opaque") << TestPictures::picture(QImage::Format_RGB32, 5, 4) << 40 << 24;
    QTest::newRow("alpha") << TestPictures::picture(QImage::Format_ARGB32, 5, 4) << 124 << 32;
    // Without opaquePalette() the clear entry 0 would count as alpha, and the row would not test
    // the 1-bit case.
    QTest::newRow("mono") << TestPictures::opaquePalette(TestPictures::picture(QImage::Format_Mono, 5, 4)) << 40 << 1;
    QTest::newRow("grey") << TestPictures::picture(QImage::Format_Grayscale8, 5, 4) << 40 << 8;
}

// The file header takes 14 bytes, so byte 14 starts the size of the header that follows, and byte
// 28 starts the bits per pixel. Both fields are little-endian and the expected values are below
// 256, so the low byte alone tells them.
void TestBmpWriter::headerKind()
{
    QFETCH(QImage, image);
    QFETCH(int, headerSize);
    QFETCH(int, bits);
    const QByteArray bmp = writeBmp(image);
    // Keeps the two indexes below in range when the writer returns nothing or too little.
    QVERIFY(bmp.size() > 30);
    QCOMPARE(int(uchar(bmp[14])), headerSize);
    QCOMPARE(int(uchar(bmp[28])), bits);
}

// QImage and its BMP reader need no GUI application, so this suite runs without a display.
QTEST_GUILESS_MAIN(TestBmpWriter)
#include "tst_bmpwriter.moc"
