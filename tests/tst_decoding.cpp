#include "addressspacelimit.h"
#include "sampleimages.h"

#include "toolkit/exceptions.h"
#include "toolkit/imagedecoding.h"
#include "toolkit/memorybudget.h"

#include <QImageReader>
#include <QTest>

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

// Rows as the PNG reader expects them, all zero: deflate's best case.
QByteArray blankPng(int width, int height)
{
    const QByteArray rows(qsizetype(height) * (1 + 4 * qsizetype(width)), '\0');
    return SampleImages::pngFile(width, height, 8, 6, qCompress(rows, 9).mid(4));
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
    void tooLargeForTheProcessIsOutOfMemory();
    void rankedTypes_data();
    void rankedTypes();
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
    QVERIFY(ImageDecoding::decode(bytes, type).isNull());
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

// A picture that its data can hold but the process cannot is out of memory,
// found out before any allocation; a corrupt one that claims as much is
// still just not a picture.
void TestDecoding::tooLargeForTheProcessIsOutOfMemory()
{
    const QByteArray large = blankPng(16000, 16000); // 1 GB decoded
    QByteArray corrupt = large.left(557);
    AddressSpaceLimit limit(qint64(512) << 20);
    QVERIFY(MemoryBudget::pictureBytes() < qint64(512) << 20);
    QVERIFY_THROWS_EXCEPTION(EOutOfMemory, ImageDecoding::decode(large, QStringLiteral("image/png")));
    QVERIFY(ImageDecoding::decode(corrupt, QStringLiteral("image/png")).isNull());
    // A small picture still fits.
    QVERIFY(!ImageDecoding::decode(sample("png-c6-d8").bytes, QStringLiteral("image/png")).isNull());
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
}

void TestDecoding::rankedTypes()
{
    QFETCH(QStringList, offered);
    QFETCH(QStringList, ranked);
    QCOMPARE(ImageDecoding::rankedTypes(offered), ranked);
}

QTEST_GUILESS_MAIN(TestDecoding)
#include "tst_decoding.moc"
