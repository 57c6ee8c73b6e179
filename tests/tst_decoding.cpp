// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#include "addressspacelimit.h"
#include "sampleimages.h"
#include "suiteparts.h"

#include "fuzz/decodeinput.h"
#include "codecs/writers/bmpwriter.h"
#include "codecs/formatchoice.h"
#include "codecs/imagecompleteness.h"
#include "base/exceptions.h"
#include "codecs/imagedecoding.h"
#include "codecs/memorybudget.h"
#include "codecs/writers/pngwriter.h"

#include <QBuffer>
#include <QImageReader>
#include <QDir>
#include <QTest>
#include <QtEndian>

using SampleImages::Sample;

namespace {

void putBe32(QByteArray &bytes, int at, quint32 value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = char(value >> (24 - 8 * i));
}

QImage plainDecode(const QByteArray &bytes, const char *format)
{
    QImage image;
    image.loadFromData(bytes, format);
    return image;
}

const Sample &sample(const char *name)
{
    static const QList<Sample> samples = SampleImages::all();
    for (const Sample &s : samples)
        if (s.name == name)
            return s;
    qFatal("no sample %s", name);
}

void putLe(QByteArray &bytes, int at, quint32 value, int size)
{
    for (int i = 0; i < size; ++i)
        bytes[at + i] = char(value >> (8 * i));
}

// Sets a value of the first directory of a little-endian TIFF.
QByteArray withTiffTag(QByteArray tiff, int tag, quint32 value)
{
    auto le = [&](qsizetype at, int size) {
        quint32 v = 0;
        for (int i = size - 1; i >= 0; --i)
            v = (v << 8) | uchar(tiff[at + i]);
        return v;
    };
    const quint32 ifd = le(4, 4);
    for (quint32 i = 0; i < le(ifd, 2); ++i) {
        const qsizetype entry = ifd + 2 + 12 * i;
        if (le(entry, 2) == quint32(tag))
            putLe(tiff, int(entry + 8), value, le(entry + 2, 2) == 3 ? 2 : 4);
    }
    return tiff;
}

QByteArray replaced(QByteArray bytes, const QByteArray &from, const QByteArray &to)
{
    const qsizetype at = bytes.indexOf(from);
    if (at < 0)
        qFatal("no %s to replace", from.constData());
    return bytes.replace(at, from.size(), to);
}

// A PNG of this size whose rows are all zero, the whole of them in its
// data: a zlib stream written directly, since deflating a gigabyte takes
// seconds. One block of fixed codes: a zero, then copies of 258 bytes at
// distance 1 (13 bits each), then shorter ones for the rest.
QByteArray blankPng(int width, int height)
{
    const qint64 total = qint64(height) * (1 + 4 * qint64(width));
    QByteArray zlib("\x78\x01", 2);
    quint64 bits = 0;
    int count = 0;
    auto put = [&](quint32 value, int n) { // n bits, least significant first
        bits |= quint64(value) << count;
        count += n;
        while (count >= 8) {
            zlib.append(char(bits & 0xff));
            bits >>= 8;
            count -= 8;
        }
    };
    // Huffman codes go most significant bit first.
    auto code = [&](quint32 value, int n) {
        quint32 reversed = 0;
        for (int i = 0; i < n; ++i)
            reversed |= ((value >> i) & 1) << (n - 1 - i);
        put(reversed, n);
    };
    put(1, 1); // the last block
    put(1, 2); // fixed codes
    code(0x30, 8); // the literal 0
    qint64 left = total - 1;
    zlib.reserve(qsizetype(left / 258 * 13 / 8 + 64));
    quint32 copy = 0; // length 258, then distance 1: the codes 0xc5 and 0 reversed
    for (int i = 0; i < 8; ++i)
        copy |= ((0xc5u >> i) & 1) << (7 - i);
    for (; left >= 258; left -= 258)
        put(copy, 13);
    // Lengths 3 to 10 have codes 257 to 264 and no extra bits.
    while (left >= 3) {
        qint64 length = qMin<qint64>(left, 10);
        if (left - length > 0 && left - length < 3)
            length = left - 3;
        code(quint32(1 + length - 3), 7);
        code(0, 5);
        left -= length;
    }
    for (; left > 0; --left)
        code(0x30, 8);
    code(0, 7); // the end of the block
    if (count > 0)
        put(0, 8 - count);
    // Adler-32 of zeros only: 1, and the count modulo 65521.
    const quint32 adler = quint32(total % 65521) << 16 | 1u;
    for (int shift = 24; shift >= 0; shift -= 8)
        zlib.append(char(adler >> shift));
    return SampleImages::pngFile(width, height, 8, 6, zlib);
}

// Qt's readers complain about every damaged input; thousands of cuts would
// bury the test's own output.
class QuietReaders
{
public:
    QuietReaders() : m_previous(qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {})) {}
    ~QuietReaders() { qInstallMessageHandler(m_previous); }

private:
    QtMessageHandler m_previous;
};

// Where the byte count of each strip or tile of a little-endian TIFF's
// first directory is kept, and how many bytes it takes.
QList<std::pair<int, int>> tiffByteCounts(const QByteArray &tiff)
{
    auto le = [&](qsizetype at, int size) {
        quint32 v = 0;
        for (int i = size - 1; i >= 0; --i)
            v = (v << 8) | uchar(tiff[at + i]);
        return v;
    };
    if (!tiff.startsWith(QByteArray("II*\0", 4)))
        qFatal("not a little-endian TIFF");
    QList<std::pair<int, int>> counts;
    const quint32 ifd = le(4, 4);
    for (quint32 i = 0; i < le(ifd, 2); ++i) {
        const qsizetype entry = ifd + 2 + 12 * i;
        if (le(entry, 2) != 279 && le(entry, 2) != 325)
            continue;
        const int size = le(entry + 2, 2) == 3 ? 2 : 4;
        const quint32 count = le(entry + 4, 4);
        const quint32 at = count * size <= 4 ? quint32(entry + 8) : le(entry + 8, 4);
        for (quint32 k = 0; k < count; ++k)
            counts.append({int(at + k * size), size});
    }
    return counts;
}

quint32 getLe(const QByteArray &bytes, int at, int size)
{
    quint32 v = 0;
    for (int i = size - 1; i >= 0; --i)
        v = (v << 8) | uchar(bytes[at + i]);
    return v;
}

// 16000 x 16000, 1 GB decoded, in about a megabyte.
const QByteArray &largeBlankPng()
{
    static const QByteArray png = blankPng(16000, 16000);
    return png;
}

} // namespace

class TestDecoding : public QObject
{
    Q_OBJECT

private slots:
    void samplesDecode_data();
    void samplesDecode();
    void cutsAreRefusedOrWhole_data();
    void cutsAreRefusedOrWhole();
    void refused_data();
    void refused();
    void decodedDespiteLabel_data();
    void decodedDespiteLabel();
    void ownCopiesDecode_data();
    void ownCopiesDecode();
    void keptFaultInputs_data();
    void keptFaultInputs();
    void tooLargeForTheProcessIsOutOfMemory();
    void tiffByteCountsCutShortAreRefused_data();
    void tiffByteCountsCutShortAreRefused();
    void iconEntriesCutShortAreRefusedOrWhole_data();
    void iconEntriesCutShortAreRefusedOrWhole();
    void pictureInsideAnIconIsJudgedByItsOwnSize_data();
    void pictureInsideAnIconIsJudgedByItsOwnSize();
    void rankedTypes_data();
    void rankedTypes();
    void worseFormatTakenAheadOnlyWhenExact_data();
    void worseFormatTakenAheadOnlyWhenExact();
    void everyCutIsAskedForAgain_data();
    void everyCutIsAskedForAgain();
    void damagedOrWholeIsNotAskedForAgain_data();
    void damagedOrWholeIsNotAskedForAgain();
};

void TestDecoding::samplesDecode_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QByteArray>("bytes");
    for (const Sample &s : SampleImages::all())
        QTest::newRow(s.name.constData()) << s.mimeType << s.bytes;
}

// Every sample is a picture, and the one Qt's own reader makes of it.
void TestDecoding::samplesDecode()
{
    QFETCH(QString, type);
    QFETCH(QByteArray, bytes);
    const QImage image = ImageDecoding::decode(bytes, type);
    QVERIFY(!image.isNull());
    QVERIFY(image.width() > 0 && image.height() > 0);
    const QList<QByteArray> named = QImageReader::imageFormatsForMimeType(type.toLatin1());
    QImage plain = plainDecode(bytes, nullptr);
    if (plain.isNull() && !named.isEmpty())
        plain = plainDecode(bytes, named.first().constData());
    if (!plain.isNull())
        QCOMPARE(image, plain);
}

void TestDecoding::cutsAreRefusedOrWhole_data()
{
    samplesDecode_data();
}

// Data cut short is what a program that dies mid-transfer leaves: it is
// either refused or, where the cut fell after the last byte a reader needs,
// exactly the whole picture. Never a picture with rows missing.
void TestDecoding::cutsAreRefusedOrWhole()
{
    QFETCH(QString, type);
    QFETCH(QByteArray, bytes);
    const QImage whole = ImageDecoding::decode(bytes, type);
    QVERIFY(!whole.isNull());

    QuietReaders quiet;
    QList<int> damaged;
    const int step = bytes.size() > 4096 ? bytes.size() / 2048 : 1;
    for (int length = 0; length < bytes.size(); length += (length < 512 ? 1 : step)) {
        const QImage cut = ImageDecoding::decode(bytes.left(length), type);
        if (!cut.isNull() && cut != whole)
            damaged.append(length);
    }
    QStringList shown;
    for (int length : damaged.mid(0, 12))
        shown.append(QString::number(length));
    QVERIFY2(damaged.isEmpty(), qPrintable(QStringLiteral("%1 damaged cuts of %2 bytes, at %3")
                                               .arg(damaged.size())
                                               .arg(bytes.size())
                                               .arg(shown.join(QLatin1Char(' ')))));
}

void TestDecoding::refused_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QByteArray>("bytes");

    // Bombs: headers that claim far more than their data can hold.
    QTest::newRow("jpeg 20000 x 20000 in 675 bytes")
        << "image/jpeg" << SampleImages::jpegWithFrame(20000, 20000);
    QByteArray png = sample("png-qt-argb").bytes;
    putBe32(png, 16, 16000);
    putBe32(png, 20, 16000);
    QTest::newRow("png 16000 x 16000 in a few hundred bytes") << "image/png" << png;

    QByteArray arithmetic = SampleImages::jpegWithFrame(20000, 20000);
    arithmetic[arithmetic.indexOf(QByteArrayLiteral("\xff\xc0")) + 1] = char(0xc9);
    QTest::newRow("arithmetic-coded jpeg 20000 x 20000") << "image/jpeg" << arithmetic;
    // Each scan makes libjpeg go through the whole frame again.
    QByteArray scans = sample("jpeg-progressive").bytes;
    const qsizetype lastScan = scans.lastIndexOf(QByteArrayLiteral("\xff\xda"));
    scans.insert(lastScan, scans.mid(lastScan, scans.size() - 2 - lastScan).repeated(150));
    QTest::newRow("progressive jpeg of 160 scans") << "image/jpeg" << scans;
    QByteArray runs = sample("bmp-info-rle8").bytes;
    const int runsAt = int(qFromLittleEndian<quint32>(runs.constData() + 10));
    runs.truncate(runsAt);
    runs.append("\0\1", 2);
    putLe(runs, 18, 30000, 4);
    putLe(runs, 22, 30000, 4);
    QTest::newRow("bmp run-length 30000 x 30000 with no runs") << "image/bmp" << runs;
    QByteArray gifScreen = sample("gif").bytes;
    putLe(gifScreen, 6, 60000, 2);
    putLe(gifScreen, 8, 60000, 2);
    QTest::newRow("gif 60000 x 60000 screen round a 13 x 11 image") << "image/gif" << gifScreen;
    QTest::newRow("tiff 60000 x 60000 over its strips")
        << "image/tiff" << withTiffTag(withTiffTag(sample("tiff-rgb").bytes, 256, 60000), 257, 60000);
    QByteArray icon = sample("ico-png").bytes;
    putBe32(icon, 22 + 16, 16000);
    putBe32(icon, 22 + 20, 16000);
    QTest::newRow("png in an icon claiming 16000 x 16000") << "image/x-icon" << icon;
    // Qt reads a bitmap at the directory's size, on into the next image.
    QByteArray larger = sample("ico-bitmap-and-png").bytes;
    larger[6] = larger[7] = char(20);
    QTest::newRow("icon bitmap smaller than its directory says") << "image/x-icon" << larger;
    QTest::newRow("xpm claiming more pixels than it has")
        << "image/x-xpixmap" << replaced(sample("xpm").bytes, "\"13 11 ", "\"1300 1100 ");
    QTest::newRow("binary ppm claiming more rows than it has")
        << "image/x-portable-pixmap" << replaced(sample("pnm-p6").bytes, "13 11\n", "13 1100\n");
    QByteArray tga = sample("tga-rgb24").bytes;
    putLe(tga, 12, 8000, 2);
    QTest::newRow("tga claiming more columns than it has") << "image/x-tga" << tga;

    // Damage that Qt's readers take as a whole picture.
    QByteArray bmp = sample("bmp-info-24").bytes;
    bmp[10] = bmp[11] = bmp[12] = bmp[13] = 0;
    QTest::newRow("bmp data offset 0, rows cut 40 bytes short") << "image/bmp" << bmp.left(bmp.size() - 40);
    const QByteArray gif = sample("gif").bytes;
    QTest::newRow("gif cut short") << "image/gif" << gif.left(gif.size() * 2 / 3);
    const QByteArray xbm = sample("xbm").bytes;
    QTest::newRow("xbm cut short") << "image/x-xbitmap" << xbm.left(xbm.size() - 20);
    const QByteArray ppm = sample("pnm-p3").bytes;
    QTest::newRow("ascii ppm cut short") << "image/x-portable-pixmap" << ppm.left(ppm.size() - 7);
    // The last number cut to its first digit still reads as a number.
    QTest::newRow("ascii ppm cut within its last number") << "image/x-portable-pixmap" << ppm.left(ppm.size() - 2);
    QByteArray early = sample("bmp-info-rle8").bytes;
    early = early.left(early.indexOf(QByteArray("\0\0", 2), 14 + 40 + 24) + 2) + QByteArray("\0\1", 2);
    QTest::newRow("bmp run-length data ended after one row") << "image/bmp" << early;
    const QByteArray tiff = sample("tiff-indexed-lzw").bytes;
    QTest::newRow("tiff with its colour map cut") << "image/tiff" << tiff.left(tiff.size() - 600);

    // Not pictures at all.
    QTest::newRow("empty") << "image/png" << QByteArray();
    QTest::newRow("text under a picture type") << "image/png" << QByteArray("a picture, in words");
    QTest::newRow("svg") << "image/svg+xml"
                         << QByteArray("<svg xmlns='http://www.w3.org/2000/svg' width='9' height='9'/>");
}

void TestDecoding::refused()
{
    QFETCH(QString, type);
    QFETCH(QByteArray, bytes);
    QuietReaders quiet;
    QImage image;
    QVERIFY_THROWS_NO_EXCEPTION(image = ImageDecoding::decode(bytes, type));
    QVERIFY(image.isNull());
}

void TestDecoding::decodedDespiteLabel_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QSize>("size");

    QTest::newRow("png labelled bmp") << "image/bmp" << sample("png-c6-d8").bytes << QSize(13, 11);
    QTest::newRow("bmp labelled png") << "image/png" << sample("bmp-info-24").bytes << QSize(13, 11);
    QTest::newRow("jpeg labelled tiff") << "image/tiff" << sample("jpeg-baseline").bytes << QSize(33, 17);
    // No signature of its own, and the icon reader claims its first bytes.
    QTest::newRow("tga that looks like an icon") << "image/x-tga" << sample("tga-rgb24").bytes << QSize(13, 11);
    // Motion photos append a video after the end of the picture.
    QByteArray motion = sample("jpeg-baseline").bytes + QByteArray("\0\0\0\x18" "ftypmp42\xff\xda\x00\x08", 16);
    motion += QByteArray(4000, '\x5a');
    QTest::newRow("jpeg followed by a video") << "image/jpeg" << motion << QSize(33, 17);
}

void TestDecoding::decodedDespiteLabel()
{
    QFETCH(QString, type);
    QFETCH(QByteArray, bytes);
    QFETCH(QSize, size);
    QCOMPARE(ImageDecoding::decode(bytes, type).size(), size);
}

void TestDecoding::ownCopiesDecode_data()
{
    QTest::addColumn<QImage>("image");
    QImage flat(3000, 2000, QImage::Format_RGB32);
    flat.fill(Qt::white);
    QTest::newRow("flat, deflate at its best") << flat;
    const QImage pattern = ImageDecoding::decode(sample("png-qt-argb").bytes, QStringLiteral("image/png"));
    for (QImage::Format format : {QImage::Format_Mono, QImage::Format_Grayscale8, QImage::Format_Indexed8,
                                  QImage::Format_RGB32, QImage::Format_ARGB32, QImage::Format_RGBA64})
        QTest::addRow("format %d", int(format)) << pattern.convertToFormat(format);
}

// What this program's own Copy puts on the clipboard passes every check.
void TestDecoding::ownCopiesDecode()
{
    QFETCH(QImage, image);
    const QByteArray png = writePng(image), bmp = writeBmp(image);
    QCOMPARE(ImageDecoding::decode(png, QStringLiteral("image/png")).size(), image.size());
    QCOMPARE(ImageDecoding::decode(bmp, QStringLiteral("image/bmp")).size(), image.size());
}

void TestDecoding::keptFaultInputs_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QByteArray>("bytes");
    const QDir dir(QStringLiteral(KOLVATRA_SOURCE_DIR "/tests/data/fuzz"));
    const QStringList names = dir.entryList(QDir::Files);
    QVERIFY(!names.isEmpty());
    for (const QString &name : names) {
        QFile file(dir.filePath(name));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray input = file.readAll();
        const auto &types = DecodeInput::types();
        QTest::newRow(qPrintable(name)) << QString::fromLatin1(types[uchar(input[0]) % types.size()]) << input.mid(1);
    }
}

// Inputs the fuzzer found faults with (in the fuzzer's form: a type
// selector, then the bytes). Each is refused, or a picture.
void TestDecoding::keptFaultInputs()
{
    QFETCH(QString, type);
    QFETCH(QByteArray, bytes);
    QuietReaders quiet;
    const QImage image = ImageDecoding::decode(bytes, type);
    QVERIFY(image.isNull() || (image.width() > 0 && image.height() > 0));
}

// A picture that its data can hold but the process cannot is out of memory,
// found out before any allocation; a corrupt one that claims as much is
// still just not a picture.
void TestDecoding::tooLargeForTheProcessIsOutOfMemory()
{
    const QByteArray large = largeBlankPng();
    QByteArray corrupt = large.left(557);
    AddressSpaceLimit limit(qint64(512) << 20);
    QVERIFY(MemoryBudget::pictureBytes() < qint64(512) << 20);
    QVERIFY_THROWS_EXCEPTION(EOutOfMemory, ImageDecoding::decode(large, QStringLiteral("image/png")));
    QVERIFY(ImageDecoding::decode(corrupt, QStringLiteral("image/png")).isNull());
    // A small picture still fits.
    QVERIFY(!ImageDecoding::decode(sample("png-c6-d8").bytes, QStringLiteral("image/png")).isNull());
}

// Every cut in the plain build; under the sanitizers, which decode many
// times slower, every one of the first 16 bytes and a stride after them, the
// full count included.
static quint32 nextCut(quint32 cut, quint32 full)
{
#ifdef KOLVATRA_SANITIZE
    if (cut >= 16 && cut < full)
        return std::min(cut + 13, full);
#else
    Q_UNUSED(full);
#endif
    return cut + 1;
}

void TestDecoding::tiffByteCountsCutShortAreRefused_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // One sample for each compression the check takes (none, PackBits, LZW,
    // deflate under both its codes, JPEG), in strips, planes and tiles.
    for (const Sample &s : SampleImages::all())
        if (s.name.startsWith("tiff"))
            QTest::newRow(s.name.constData()) << s.bytes;
}

// A strip's or tile's byte count that says fewer bytes than its data takes
// is what a writer that miscounts, or a cut inside the file, leaves. libtiff
// takes some such strips (deflate whose checksum is cut, LZW whose end code
// is) as whole, with the last pixels wrong: every one is refused.
void TestDecoding::tiffByteCountsCutShortAreRefused()
{
    QFETCH(QByteArray, bytes);
    const QString type = QStringLiteral("image/tiff");
    QVERIFY(!ImageDecoding::decode(bytes, type).isNull());

    QuietReaders quiet;
    const QList<std::pair<int, int>> counts = tiffByteCounts(bytes);
    QVERIFY(!counts.isEmpty());
    QStringList taken;
    int tried = 0;
    for (int strip = 0; strip < counts.size(); ++strip) {
        const auto [at, size] = counts[strip];
        const quint32 count = getLe(bytes, at, size);
        for (quint32 cut = 1; cut <= count; cut = nextCut(cut, count), ++tried) {
            QByteArray lowered = bytes;
            putLe(lowered, at, count - cut, size);
            if (!ImageDecoding::decode(lowered, type).isNull())
                taken.append(QStringLiteral("strip %1 by %2").arg(strip).arg(cut));
        }
    }
    QVERIFY2(taken.isEmpty(), qPrintable(QStringLiteral("%1 of %2 counts cut short taken: %3")
                                             .arg(taken.size())
                                             .arg(tried)
                                             .arg(taken.mid(0, 12).join(QStringLiteral(", ")))));
}

void TestDecoding::iconEntriesCutShortAreRefusedOrWhole_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QByteArray>("bytes");
    for (const Sample &s : SampleImages::all())
        if (s.name.startsWith("ico") || s.name.startsWith("cur"))
            QTest::newRow(s.name.constData()) << s.mimeType << s.bytes;
}

// The length an icon's directory gives each image, lowered by every amount:
// Qt's reader takes a PNG by that length and reads a bitmap on past it, so
// the picture is either refused or exactly the whole one.
void TestDecoding::iconEntriesCutShortAreRefusedOrWhole()
{
    QFETCH(QString, type);
    QFETCH(QByteArray, bytes);
    const QImage whole = ImageDecoding::decode(bytes, type);
    QVERIFY(!whole.isNull());

    QuietReaders quiet;
    QStringList damaged;
    const int entries = int(getLe(bytes, 4, 2));
    for (int entry = 0; entry < entries; ++entry) {
        const int at = 6 + 16 * entry + 8;
        const quint32 length = getLe(bytes, at, 4);
        for (quint32 cut = 1; cut <= length; cut = nextCut(cut, length)) {
            QByteArray lowered = bytes;
            putLe(lowered, at, length - cut, 4);
            const QImage image = ImageDecoding::decode(lowered, type);
            if (!image.isNull() && image != whole)
                damaged.append(QStringLiteral("entry %1 by %2").arg(entry).arg(cut));
        }
    }
    QVERIFY2(damaged.isEmpty(), qPrintable(QStringLiteral("%1 damaged: %2")
                                               .arg(damaged.size())
                                               .arg(damaged.mid(0, 12).join(QStringLiteral(", ")))));
}

void TestDecoding::pictureInsideAnIconIsJudgedByItsOwnSize_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QByteArray>("bytes");
    const QByteArray &png = largeBlankPng();
    QTest::newRow("the bare png") << "image/png" << png;
    // The directory says 256 x 256 (a 0 byte each).
    QTest::newRow("in an icon") << "image/x-icon" << SampleImages::icoWithPng(png, 0, 0);
    QTest::newRow("in a cursor") << "image/x-win-bitmap" << SampleImages::icoWithPng(png, 0, 0, 2);
    QTest::newRow("in an icns") << "image/x-icns" << SampleImages::icnsWithPng(png);
}

// A PNG too large for the process is out of memory wherever it comes: the
// size an icon's directory gives is its own, not the PNG's.
void TestDecoding::pictureInsideAnIconIsJudgedByItsOwnSize()
{
    QFETCH(QString, type);
    QFETCH(QByteArray, bytes);
    QuietReaders quiet;
    AddressSpaceLimit limit(qint64(512) << 20);
    QVERIFY_THROWS_EXCEPTION(EOutOfMemory, ImageDecoding::decode(bytes, type));
}

void TestDecoding::rankedTypes_data()
{
    QTest::addColumn<QStringList>("offered");
    QTest::addColumn<QStringList>("ranked");
    QTest::newRow("png first") << QStringList{"image/jpeg", "image/bmp", "image/png"}
                               << QStringList{"image/png", "image/bmp", "image/jpeg"};
    QTest::newRow("icons only alone") << QStringList{"image/x-icon", "image/png"} << QStringList{"image/png"};
    QTest::newRow("an icon alone") << QStringList{"image/x-icon"} << QStringList{"image/x-icon"};
    QTest::newRow("no vectors or text")
        << QStringList{"text/plain", "image/svg+xml", "image/x-wmf", "image/gif"} << QStringList{"image/gif"};
    // No reader here decodes these, so trying them would only cost their
    // transfer before the picture that can be read.
    QTest::newRow("no formats without a reader")
        << QStringList{"image/qoi", "image/avif", "image/heic", "image/heif", "image/jpeg"}
        << QStringList{"image/jpeg"};
    QTest::newRow("nothing readable") << QStringList{"image/avif", "image/qoi"} << QStringList{};
    // Qt 5's own offer: the grey and 1-bit formats would drop the colours
    // (and Qt 5 lists its PGM ahead of its PPM), so they are not tried at all.
    QTest::newRow("grey and 1-bit never beside a richer format")
        << QStringList{"image/bmp",          "image/jpeg",        "image/png",         "image/x-portable-bitmap",
                       "image/x-portable-graymap", "image/x-portable-pixmap", "image/x-xbitmap", "image/x-xpixmap"}
        << QStringList{"image/png", "image/bmp", "image/x-portable-pixmap", "image/x-xpixmap", "image/jpeg"};
    QTest::newRow("grey alone, before 1-bit") << QStringList{"image/x-portable-bitmap", "image/x-portable-graymap"}
                                              << QStringList{"image/x-portable-graymap"};
    QTest::newRow("1-bit never beside an icon") << QStringList{"image/x-xbitmap", "image/x-icon"}
                                                << QStringList{"image/x-icon"};
    QTest::newRow("1-bit alone") << QStringList{"image/x-portable-bitmap"} << QStringList{"image/x-portable-bitmap"};
    QTest::newRow("1-bit formats alone, each tried")
        << QStringList{"image/x-xbitmap", "image/x-portable-bitmap"}
        << QStringList{"image/x-xbitmap", "image/x-portable-bitmap"};
    QTest::newRow("icons alone, each tried") << QStringList{"image/x-icon", "image/x-win-bitmap"}
                                             << QStringList{"image/x-icon", "image/x-win-bitmap"};
}

void TestDecoding::rankedTypes()
{
    QFETCH(QStringList, offered);
    QFETCH(QStringList, ranked);
    QCOMPARE(ImageDecoding::rankedTypes(offered), ranked);
}

namespace {

QByteArray encoded(const QImage &image, const char *format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, format))
        qFatal("cannot encode the fixture as %s", format);
    return bytes;
}

// A chunk put right after the header, as an owner's encoder would put it.
QByteArray withChunkAfterHeader(QByteArray png, const char *type, const QByteArray &data)
{
    QByteArray chunk(8, '\0');
    putBe32(chunk, 0, quint32(data.size()));
    chunk.replace(4, 4, type);
    chunk += data + QByteArray(4, '\0');
    return png.insert(8 + 25, chunk);
}

} // namespace

// A worse format that came whole is taken while a better one is still on
// its way only where it provably holds every pixel: a BMP with 8-bit alpha,
// or a plain BMP where each better format's header, come ahead of its
// pixels, shows a picture of the same size with no alpha.
void TestDecoding::worseFormatTakenAheadOnlyWhenExact_data()
{
    QTest::addColumn<QByteArray>("whole");
    QTest::addColumn<QStringList>("comingTypes");
    QTest::addColumn<QList<QByteArray>>("comingHeads");
    QTest::addColumn<bool>("taken");

    QImage alpha(23, 17, QImage::Format_ARGB32);
    for (int y = 0; y < alpha.height(); ++y)
        for (int x = 0; x < alpha.width(); ++x)
            alpha.setPixel(x, y, qRgba(x * 11, y * 13, 7, (x * 31 + y) & 0xff));
    const QImage opaque = alpha.convertToFormat(QImage::Format_RGB32);
    const QByteArray bmpWithAlpha = writeBmp(alpha);
    const QByteArray plainBmp = writeBmp(opaque);
    QCOMPARE(qFromLittleEndian<quint16>(plainBmp.constData() + 28), quint16(24));
    const QByteArray png = encoded(opaque, "png");
    const QStringList aPng{QStringLiteral("image/png")};
    const QList<QByteArray> notBegun{QByteArray()};

    // Masks of 4 bits a sample: alpha and colours cut down.
    QByteArray bmpOfFourBits = bmpWithAlpha;
    putLe(bmpOfFourBits, 54, 0x0f00, 4);
    putLe(bmpOfFourBits, 58, 0x00f0, 4);
    putLe(bmpOfFourBits, 62, 0x000f, 4);
    putLe(bmpOfFourBits, 66, 0xf000, 4);
    QByteArray bmpAlphaMaskCleared = bmpWithAlpha;
    putLe(bmpAlphaMaskCleared, 66, 0, 4);

    QTest::newRow("nothing better coming") << plainBmp << QStringList{} << QList<QByteArray>{} << true;
    QTest::newRow("bmp with alpha, png not begun") << bmpWithAlpha << aPng << notBegun << true;
    QTest::newRow("plain bmp, png not begun") << plainBmp << aPng << notBegun << false;
    QTest::newRow("bmp with 4-bit masks") << bmpOfFourBits << aPng << notBegun << false;
    QTest::newRow("bmp with its alpha mask cleared") << bmpAlphaMaskCleared << aPng << notBegun << false;
    QTest::newRow("png bytes offered as bmp") << png << aPng << notBegun << false;
    // The header and the chunks before the pixels are all a PNG needs to
    // have sent to tell.
    const qsizetype firstData = png.indexOf("IDAT") - 4;
    QTest::newRow("plain bmp, png of the same size without alpha")
        << plainBmp << aPng << QList<QByteArray>{png.left(firstData + 8)} << true;
    QTest::newRow("plain bmp, png header cut before its pixels")
        << plainBmp << aPng << QList<QByteArray>{png.left(firstData)} << false;
    QTest::newRow("plain bmp, png with alpha")
        << plainBmp << aPng << QList<QByteArray>{encoded(alpha, "png")} << false;
    QTest::newRow("plain bmp, png with a transparent colour")
        << plainBmp << aPng << QList<QByteArray>{withChunkAfterHeader(png, "tRNS", QByteArray(6, '\0'))} << false;
    QTest::newRow("plain bmp, png of 16 bits a sample")
        << plainBmp << aPng << QList<QByteArray>{encoded(opaque.convertToFormat(QImage::Format_RGBX64), "png")}
        << false;
    QTest::newRow("plain bmp, png of another size")
        << plainBmp << aPng << QList<QByteArray>{encoded(opaque.copy(0, 0, 22, 17), "png")} << false;
    QTest::newRow("plain bmp, a tiff and a png coming")
        << plainBmp << QStringList{QStringLiteral("image/tiff"), QStringLiteral("image/png")}
        << QList<QByteArray>{encoded(opaque, "tiff"), png} << false;
    QTest::newRow("1-bit bmp, png not begun")
        << encoded(opaque.convertToFormat(QImage::Format_Mono), "bmp") << aPng << notBegun << false;
    QTest::newRow("pbm, png not begun") << encoded(opaque, "pbm") << aPng << notBegun << false;
}

void TestDecoding::worseFormatTakenAheadOnlyWhenExact()
{
    QFETCH(QByteArray, whole);
    QFETCH(QStringList, comingTypes);
    QFETCH(QList<QByteArray>, comingHeads);
    QFETCH(bool, taken);
    QList<FormatChoice::Coming> coming;
    for (qsizetype i = 0; i < comingTypes.size(); ++i)
        coming.append({comingTypes[i], comingHeads[i]});
    QCOMPARE(FormatChoice::mayTakeNow(whole, coming), taken);
}

void TestDecoding::everyCutIsAskedForAgain_data()
{
    QTest::addColumn<QByteArray>("bytes");
    for (const Sample &s : SampleImages::all())
        if (s.mimeType == QLatin1String("image/png") ||
            (s.mimeType == QLatin1String("image/bmp") && !s.name.contains("rle")))
            QTest::newRow(s.name.constData()) << s.bytes;
}

// A transfer may end anywhere: a PNG cut after its signature and before its
// end chunk, or a BMP cut after its header where its rows are not all there,
// is asked for again.
void TestDecoding::everyCutIsAskedForAgain()
{
    QFETCH(QByteArray, bytes);
    QVERIFY(!FormatChoice::askAgain(bytes));
    const bool png = bytes.startsWith("\x89PNG");
    const qsizetype from = png ? 8 : qFromLittleEndian<quint32>(bytes.constData() + 10);
    const qsizetype to = png ? bytes.lastIndexOf("IEND") - 4 : bytes.size();
    QVERIFY(from > 0 && to > from);
    QList<qsizetype> wrong;
    for (qsizetype length = from; length < to; ++length) {
        const QByteArray cut = bytes.left(length);
        const bool expected = png || !isCompleteImage(cut, "bmp");
        if (FormatChoice::askAgain(cut) != expected)
            wrong.append(length);
    }
    QVERIFY2(wrong.isEmpty(), qPrintable(QStringLiteral("%1 cuts judged wrong, the first at %2 of %3 bytes")
                                             .arg(wrong.size())
                                             .arg(wrong.value(0))
                                             .arg(bytes.size())));
}

void TestDecoding::damagedOrWholeIsNotAskedForAgain_data()
{
    QTest::addColumn<QByteArray>("bytes");
    const QByteArray png = sample("png-qt-argb").bytes;
    const QByteArray bmp = sample("bmp-info-24").bytes;
    QTest::newRow("nothing") << QByteArray();
    QTest::newRow("no picture") << QByteArray("these bytes are no picture at all");
    QTest::newRow("png signature cut") << png.left(7);
    QTest::newRow("png header, then junk") << png.left(8 + 25) + QByteArray(64, '\xff');
    QTest::newRow("png of another first chunk") << png.left(12) + "tEXt" + png.mid(16, png.size() / 2);
    QTest::newRow("png, then more after its end") << png + QByteArray(100, 'x');
    QTest::newRow("bmp header cut") << bmp.left(30);
    // Where run-length data stops says nothing of where it was meant to.
    const QByteArray rle = sample("bmp-info-rle8").bytes;
    QTest::newRow("run-length bmp cut") << rle.left(rle.size() / 2);
    const QByteArray jpeg = sample("jpeg-baseline").bytes;
    QTest::newRow("jpeg cut") << jpeg.left(jpeg.size() / 2);
    QTest::newRow("bmp of a zero width") << [&] { QByteArray b = bmp; putLe(b, 18, 0, 4); return b.left(b.size() / 2); }();
}

void TestDecoding::damagedOrWholeIsNotAskedForAgain()
{
    QFETCH(QByteArray, bytes);
    QVERIFY(!FormatChoice::askAgain(bytes));
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    TestDecoding test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, TestSupport::testArguments(test, app.arguments()));
}
#include "tst_decoding.moc"
