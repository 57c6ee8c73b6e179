// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

// The clipboard exchange with other programs, on a real X server: xclip and a
// second instance of this binary stand for "any other program".

#include "otherprogram.h"

#include "addressspacelimit.h"
#include "sampleimages.h"
#include "suiteparts.h"
#include "testpictures.h"
#include "clipboard/clipboard.h"
#include "base/exceptions.h"
#include "codecs/imagedecoding.h"
#include "controls/bitmap.h"
#include "x11/selectionowner.h"

#include <QClipboard>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>
#include <optional>

using namespace OtherProgram;
using TestPictures::alphaPicture;
using TestPictures::encode;
using TestPictures::opaquePicture;
using TestPictures::sameImage;

namespace {

// --- fixtures --------------------------------------------------------------

QImage palettePicture()
{
    QImage image(40, 23, QImage::Format_Indexed8);
    image.setColorTable({qRgb(255, 0, 0), qRgb(0, 128, 0), qRgb(10, 20, 30), qRgba(0, 0, 255, 128),
                         qRgb(250, 250, 250)});
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, uint((x / 3 + y) % 5));
    return image;
}

QImage monoPicture()
{
    QImage image(45, 19, QImage::Format_Mono);
    image.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, uint((x * x + y) % 3 == 0));
    return image;
}

QImage grayPicture()
{
    QImage image(33, 17, QImage::Format_Grayscale8);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.scanLine(y)[x] = uchar(x * 7 + y);
    return image;
}

QImage deepPicture()
{
    QImage image(27, 14, QImage::Format_RGBA64);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixelColor(x, y, QColor::fromRgba64(x * 2017, y * 4093, 65535 - x * 999, 1000 + y * 4000));
    return image;
}

// A PNG that announces 16000 x 16000 pixels (1 GB decoded) with as much
// data as deflate needs for them; it is never decoded, so zeros will do.
QByteArray hugePng()
{
    return SampleImages::pngFile(16000, 16000, 8, 6, QByteArray(1 << 20, '\0'));
}

bool offersPicture(const QStringList &list)
{
    for (const QString &t : list)
        if (t.startsWith(QLatin1String("image/")))
            return true;
    return false;
}

// --- assertions on the clipboard's effects ---------------------------------

// A slot holding a picture, counting the changes it is told about.
struct Slot
{
    Slot()
    {
        bitmap.SetImage(opaquePicture(7, 5));
        before = bitmap.Image();
        bitmap.OnChange = [this] { ++changes; };
    }
    bool unchanged() const { return changes == 0 && bitmap.Image().cacheKey() == before.cacheKey(); }

    TBitmap bitmap;
    QImage before;
    int changes = 0;
};

template <typename E>
std::optional<QString> pasteFails(Slot &slot)
{
    try {
        slot.bitmap.Assign(Clipboard());
    } catch (const E &e) {
        return e.Message();
    }
    return std::nullopt;
}


// The longest the event loop went without a turn, while it runs.
class LoopTurns
{
public:
    LoopTurns()
    {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { turn(); });
        m_since.start();
        m_timer.start();
    }
    qint64 longestMs()
    {
        turn();
        return m_longest;
    }

private:
    void turn()
    {
        m_longest = std::max(m_longest, m_since.restart());
    }

    QTimer m_timer;
    QElapsedTimer m_since;
    qint64 m_longest = 0;
};

} // namespace

class TestClipboard : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void pasteFromOtherProgram_data();
    void pasteFromOtherProgram();
    void pasteChoosesBestOffer_data();
    void pasteChoosesBestOffer();
    void pasteRejectsNonPictures_data();
    void pasteRejectsNonPictures();
    void pasteTooLargeIsOutOfMemory();
    void pasteFromStoppedOwner();
    void copyReachesOtherPrograms_data();
    void copyReachesOtherPrograms();
    void copyEmptyLeavesNothing_data();
    void copyEmptyLeavesNothing();
    void copyRefusedKeepsOldContents();
    void bigCopyInPieces_data();
    void bigCopyInPieces();
    void readerThatVanishesIsDropped();
    void bigCopyLeavesTheLoopAnswering_data();
    void bigCopyLeavesTheLoopAnswering();
    void newCopyWhileAReaderWaits();
    void openCloseNest();

private:
    std::unique_ptr<ClipboardOwner> m_owner;
};

void TestClipboard::initTestCase()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("needs an X server (run under x11-session.sh)");
    if (const QStringList missing = missingTools(); !missing.isEmpty())
        QSKIP(qPrintable(QStringLiteral("needs ") + missing.join(QLatin1String(", "))));
}

void TestClipboard::cleanup()
{
    m_owner.reset();
    QVERIFY2(!Clipboard()->IsOpen(), "an Open was not matched by a Close");
    clearClipboard();
    QTRY_VERIFY(clipboardTypes().isEmpty());
}

void TestClipboard::pasteFromOtherProgram_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QImage>("expected");

    const struct
    {
        const char *name;
        QImage image;
    } lossless[] = {
        {"alpha", alphaPicture()},         {"opaque", opaquePicture()}, {"palette", palettePicture()},
        {"monochrome", monoPicture()},     {"gray", grayPicture()},     {"16 bit", deepPicture()},
    };
    for (const auto &row : lossless)
        QTest::addRow("png %s", row.name) << "image/png" << encode(row.image, "png") << row.image;

    QTest::newRow("bmp opaque") << "image/bmp" << encode(opaquePicture(), "bmp") << opaquePicture();
    // BMP has no alpha in its palette; the palette itself must survive.
    const QByteArray bmpPalette = encode(palettePicture(), "bmp");
    QTest::newRow("bmp palette") << "image/bmp" << bmpPalette << QImage::fromData(bmpPalette, "bmp");
    QTest::newRow("bmp monochrome") << "image/bmp" << encode(monoPicture(), "bmp") << monoPicture();
    // A program that labels its BMP as PNG still gets its picture across.
    QTest::newRow("bmp labelled png") << "image/png" << encode(opaquePicture(), "bmp") << opaquePicture();
    // Lossy, but it is all that program offers: exactly what it encoded.
    const QByteArray jpeg = encode(opaquePicture(), "jpeg");
    QTest::newRow("jpeg") << "image/jpeg" << jpeg << QImage::fromData(jpeg, "jpeg");

    // 144 MB decoded: beyond QImageReader's default 128 MB allocation limit.
    QImage large(6000, 6000, QImage::Format_ARGB32);
    large.fill(qRgba(10, 200, 30, 77));
    {
        QPainter painter(&large);
        painter.fillRect(1000, 2000, 3000, 1500, QColor(1, 2, 3));
    }
    QTest::newRow("6000 x 6000") << "image/png" << encode(large, "png") << large;
}

void TestClipboard::pasteFromOtherProgram()
{
    QFETCH(QString, type);
    QFETCH(QByteArray, data);
    QFETCH(QImage, expected);
    QVERIFY(!expected.isNull());

    m_owner = ClipboardOwner::xclip(type, data);
    QVERIFY(m_owner->ready());

    TBitmap bitmap;
    bitmap.Assign(Clipboard());
    QVERIFY(sameImage(bitmap.Image(), expected));
    QVERIFY(!Clipboard()->IsOpen());

    // A paste reads; the other program still holds the clipboard.
    QVERIFY(m_owner->running());
    QCOMPARE(readClipboard(type).out, data);
}

void TestClipboard::pasteChoosesBestOffer_data()
{
    QTest::addColumn<QStringList>("types");
    QTest::addColumn<QList<QByteArray>>("payloads");
    QTest::addColumn<QImage>("expected"); // null: the paste fails as unsupported

    const QImage a = alphaPicture();
    const QImage b = opaquePicture();
    const QByteArray png = encode(a, "png");
    const QByteArray bmp = encode(b, "bmp");
    const QByteArray jpeg = encode(a, "jpeg");
    const QImage icon = opaquePicture(16, 16);
    const QByteArray ico = encode(icon, "ico");
    const QByteArray garbage = QByteArray("\x89PNG\r\n\x1a\n") + "this is not a picture";

    QTest::newRow("png over bmp listed first")
        << QStringList{"image/bmp", "image/png"} << QList<QByteArray>{bmp, png} << a;
    QTest::newRow("lossless before lossy")
        << QStringList{"image/jpeg", "image/bmp"} << QList<QByteArray>{jpeg, bmp} << b;
    QTest::newRow("png that does not decode, then bmp")
        << QStringList{"image/png", "image/bmp"} << QList<QByteArray>{garbage, bmp} << b;
    QTest::newRow("empty png, then bmp")
        << QStringList{"image/png", "image/bmp"} << QList<QByteArray>{QByteArray(), bmp} << b;
    QTest::newRow("picture beside text")
        << QStringList{"text/plain", "image/png"} << QList<QByteArray>{"hello", png} << a;
    QTest::newRow("png over an icon thumbnail")
        << QStringList{"image/x-icon", "image/png"} << QList<QByteArray>{ico, png} << a;
    QTest::newRow("an icon alone is the picture")
        << QStringList{"image/x-icon"} << QList<QByteArray>{ico} << QImage::fromData(ico, "ico");
    QTest::newRow("no thumbnail in place of a broken picture")
        << QStringList{"image/png", "image/x-icon"} << QList<QByteArray>{garbage, ico} << QImage();
    QTest::newRow("vector drawing")
        << QStringList{"image/svg+xml"}
        << QList<QByteArray>{"<svg xmlns='http://www.w3.org/2000/svg' width='9' height='9'/>"} << QImage();
}

void TestClipboard::pasteChoosesBestOffer()
{
    QFETCH(QStringList, types);
    QFETCH(QList<QByteArray>, payloads);
    QFETCH(QImage, expected);

    QList<std::pair<QString, QByteArray>> offers;
    for (int i = 0; i < types.size(); ++i)
        offers.append({types[i], payloads[i]});
    m_owner = ClipboardOwner::offering(offers);
    QVERIFY(m_owner->ready());

    Slot slot;
    if (expected.isNull()) {
        QCOMPARE(pasteFails<EInvalidGraphic>(slot), QStringLiteral("Unsupported clipboard format"));
        QVERIFY(slot.unchanged());
    } else {
        slot.bitmap.Assign(Clipboard());
        QVERIFY(sameImage(slot.bitmap.Image(), expected));
    }
}

void TestClipboard::pasteRejectsNonPictures_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QByteArray>("data");

    QTest::newRow("text") << "UTF8_STRING" << QByteArray("a picture, in words");
    QTest::newRow("file list") << "text/uri-list" << QByteArray("file:///tmp/picture.png\r\n");
    QTest::newRow("png of garbage") << "image/png" << QByteArray("definitely not a png");
    QTest::newRow("empty png") << "image/png" << QByteArray("");
    QTest::newRow("bmp cut short") << "image/bmp" << encode(opaquePicture(), "bmp").left(60);
    QTest::newRow("png cut short") << "image/png" << encode(opaquePicture(), "png").left(100);
    const QByteArray jpeg = encode(opaquePicture(), "jpeg");
    QTest::newRow("jpeg cut short") << "image/jpeg" << jpeg.left(jpeg.size() * 3 / 4);
}

void TestClipboard::pasteRejectsNonPictures()
{
    QFETCH(QString, type);
    QFETCH(QByteArray, data);

    m_owner = ClipboardOwner::xclip(type, data);
    QVERIFY(m_owner->ready());
    const QStringList offered = clipboardTypes();

    Slot slot;
    QCOMPARE(pasteFails<EInvalidGraphic>(slot), QStringLiteral("Unsupported clipboard format"));
    QVERIFY(slot.unchanged());
    QVERIFY(!Clipboard()->IsOpen());

    QVERIFY(m_owner->running());
    QCOMPARE(clipboardTypes(), offered);
    QCOMPARE(readClipboard(type).out, data);
}

void TestClipboard::pasteTooLargeIsOutOfMemory()
{
    m_owner = ClipboardOwner::xclip(QStringLiteral("image/png"), hugePng());
    QVERIFY(m_owner->ready());

    Slot slot;
    {
        AddressSpaceLimit limit(qint64(512) << 20);
        QCOMPARE(pasteFails<EOutOfMemory>(slot), QStringLiteral("Out of memory"));
    }
    QVERIFY(slot.unchanged());
    QVERIFY(m_owner->running());
}

void TestClipboard::pasteFromStoppedOwner()
{
    m_owner = ClipboardOwner::xclip(QStringLiteral("image/png"), encode(alphaPicture(), "png"));
    QVERIFY(m_owner->ready());
    m_owner->stop();

    Slot slot;
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(pasteFails<EClipboardException>(slot), QStringLiteral("Cannot open clipboard"));
    QVERIFY2(timer.elapsed() < 20000, qPrintable(QString::number(timer.elapsed())));
    QVERIFY(slot.unchanged());
    QVERIFY(!Clipboard()->IsOpen());

    // Taking the clipboard needs nothing from the stopped owner.
    TBitmap copy;
    copy.SetImage(opaquePicture());
    Clipboard()->Assign(&copy);
    QVERIFY(sameImage(QImage::fromData(readClipboard(QStringLiteral("image/png")).out), opaquePicture()));
}

void TestClipboard::copyReachesOtherPrograms_data()
{
    QTest::addColumn<QImage>("image");
    QTest::newRow("alpha") << alphaPicture();
    QTest::newRow("opaque") << opaquePicture();
    QTest::newRow("palette") << palettePicture();
    QTest::newRow("monochrome") << monoPicture();
    QTest::newRow("gray") << grayPicture();
    QTest::newRow("16 bit") << deepPicture();
}

void TestClipboard::copyReachesOtherPrograms()
{
    QFETCH(QImage, image);

    m_owner = ClipboardOwner::xclip(QStringLiteral("UTF8_STRING"), "what was there before");
    QVERIFY(m_owner->ready());

    TBitmap bitmap;
    bitmap.SetImage(image);
    Clipboard()->Assign(&bitmap);
    QVERIFY(!Clipboard()->IsOpen());

    // The old contents are gone: their owner was told so and left.
    QVERIFY(m_owner->waitForExit(10000));
    const QStringList offered = clipboardTypes();
    QVERIFY2(offered.contains("image/png") && offered.contains("image/bmp"), qPrintable(offered.join(' ')));
    // Nothing lossy and no thumbnails for a reader to pick by mistake.
    for (const QString &type : offered)
        QVERIFY2(!type.startsWith("image/") || type == "image/png" || type == "image/bmp", qPrintable(type));
    QVERIFY(!offered.contains("UTF8_STRING"));
    QVERIFY(readClipboard(QStringLiteral("UTF8_STRING")).out.isEmpty());

    const Output png = readClipboard(QStringLiteral("image/png"));
    QCOMPARE(png.exitCode, 0);
    QVERIFY(sameImage(QImage::fromData(png.out, "png"), image));
    // Asked again, the same bytes (served from the first encoding).
    QCOMPARE(readClipboard(QStringLiteral("image/png")).out, png.out);

    const QImage bmp = QImage::fromData(readClipboard(QStringLiteral("image/bmp")).out, "bmp");
    // Alpha too, for a clipboard manager that keeps only the BMP.
    QCOMPARE(bmp.size(), image.size());
    QCOMPARE(bmp.convertToFormat(QImage::Format_ARGB32), image.convertToFormat(QImage::Format_ARGB32));

    // Pasted back inside the program: the very picture, unencoded.
    TBitmap pasted;
    pasted.Assign(Clipboard());
    QVERIFY(sameImage(pasted.Image(), image));
    QCOMPARE(pasted.Image().cacheKey(), bitmap.Image().cacheKey());
}

void TestClipboard::copyEmptyLeavesNothing_data()
{
    QTest::addColumn<bool>("ownPictureBefore");
    QTest::addColumn<bool>("nullBitmap");
    QTest::newRow("over another program's picture") << false << false;
    QTest::newRow("over our own picture") << true << false;
    QTest::newRow("no bitmap at all") << false << true;
}

void TestClipboard::copyEmptyLeavesNothing()
{
    QFETCH(bool, ownPictureBefore);
    QFETCH(bool, nullBitmap);

    TBitmap picture;
    picture.SetImage(alphaPicture());
    if (ownPictureBefore) {
        Clipboard()->Assign(&picture);
    } else {
        m_owner = ClipboardOwner::xclip(QStringLiteral("image/png"), encode(alphaPicture(), "png"));
        QVERIFY(m_owner->ready());
    }
    QVERIFY(offersPicture(clipboardTypes()));

    TBitmap empty;
    Clipboard()->Assign(nullBitmap ? nullptr : &empty);
    QVERIFY(!Clipboard()->IsOpen());

    const QStringList offered = clipboardTypes();
    QVERIFY2(!offersPicture(offered), qPrintable(offered.join(' ')));
    QVERIFY(!offered.contains("UTF8_STRING"));
    QVERIFY(readClipboard(QStringLiteral("image/png")).out.isEmpty());
    if (m_owner)
        QVERIFY(m_owner->waitForExit(10000));

    Slot slot;
    QCOMPARE(pasteFails<EInvalidGraphic>(slot), QStringLiteral("Unsupported clipboard format"));
    QVERIFY(slot.unchanged());
}

// The X server refuses a new owner whose timestamp predates the current
// owner's: here another program takes the clipboard after our Copy has
// asked the server for the time and before it claims the clipboard with it.
// The Copy fails with the message, and the other program keeps the clipboard.
void TestClipboard::copyRefusedKeepsOldContents()
{
    X11::SelectionOwner *owner = X11::SelectionOwner::instance();
    QVERIFY(owner);
    TBitmap first;
    first.SetImage(opaquePicture());
    Clipboard()->Assign(&first);

    QProcess other;
    bool otherOwns = false;
    owner->setBeforeClaim([&] {
        other.start("xclip", {"-quiet", "-selection", "clipboard", "-t", "UTF8_STRING", "-i"});
        other.waitForStarted();
        other.write("the other program's");
        other.closeWriteChannel();
        other.waitForBytesWritten(5000);
        // Blocking waits only: the Copy is halfway and handles no events.
        for (QDeadlineTimer deadline(10000); !otherOwns && !deadline.hasExpired();) {
            QProcess probe;
            probe.start("timeout", {"2", "xclip", "-o", "-selection", "clipboard", "-t", "TARGETS"});
            probe.waitForFinished(5000);
            otherOwns = probe.readAllStandardOutput().contains("UTF8_STRING");
        }
    });
    TBitmap second;
    second.SetImage(alphaPicture());
    std::optional<QString> error;
    try {
        Clipboard()->Assign(&second);
    } catch (const EClipboardException &e) {
        error = e.Message();
    }
    owner->setBeforeClaim({});
    QVERIFY(otherOwns);
    QVERIFY(!Clipboard()->IsOpen());
    QCOMPARE(error, std::optional<QString>(QStringLiteral("Cannot open clipboard")));
    QCOMPARE(other.state(), QProcess::Running);
    QCOMPARE(clipboardTypes().contains(QStringLiteral("image/png")), false);
    QCOMPARE(readClipboard(QStringLiteral("UTF8_STRING")).out, QByteArray("the other program's"));

    other.kill();
    other.waitForFinished();
}

// More than one piece: another program gets it pixel-exact, several at once,
// while one of them has stopped taking pieces halfway.
void TestClipboard::bigCopyInPieces_data()
{
    QTest::addColumn<QString>("type");
    QTest::newRow("png") << QStringLiteral("image/png");
    QTest::newRow("bmp") << QStringLiteral("image/bmp");
}

void TestClipboard::bigCopyInPieces()
{
    QFETCH(QString, type);
    const QImage image = TestPictures::noise(3000, 3000);
    TBitmap bitmap;
    bitmap.SetImage(image);
    Clipboard()->Assign(&bitmap);

    PieceReader stalled(qPrintable(type), 2);
    QVERIFY(QTest::qWaitFor([&] { return stalled.poll() || stalled.stalled(); }, 20000));
    QVERIFY(stalled.stalled());
    QVERIFY(stalled.incremental());
    QCOMPARE(X11::SelectionOwner::instance()->transfersInProgress(), 1);

    // Meanwhile xclip reads the whole of it, and so does a second reader.
    PieceReader second(qPrintable(type));
    const Output whole = readClipboard(type, 30000);
    QCOMPARE(whole.exitCode, 0);
    QVERIFY(QTest::qWaitFor([&] { return second.poll(); }, 20000));
    QCOMPARE(second.data(), whole.out);
    const QImage read = QImage::fromData(whole.out, type == "image/png" ? "png" : "bmp");
    QCOMPARE(read.convertToFormat(QImage::Format_RGB32), image);

    QVERIFY(stalled.stalled());
    stalled.goOn();
    QVERIFY(QTest::qWaitFor([&] { return stalled.poll(); }, 20000));
    QCOMPARE(stalled.data(), whole.out);
    QTRY_COMPARE(X11::SelectionOwner::instance()->transfersInProgress(), 0);
}

void TestClipboard::readerThatVanishesIsDropped()
{
    TBitmap bitmap;
    bitmap.SetImage(TestPictures::noise(1500, 1500));
    Clipboard()->Assign(&bitmap);
    PieceReader reader("image/bmp", 1);
    QVERIFY(QTest::qWaitFor([&] { return reader.poll() || reader.stalled(); }, 20000));
    QVERIFY(reader.stalled());
    QCOMPARE(X11::SelectionOwner::instance()->transfersInProgress(), 1);
    reader.vanish();
    QTRY_COMPARE(X11::SelectionOwner::instance()->transfersInProgress(), 0);
    // The offer itself is unharmed.
    TBitmap pasted;
    pasted.Assign(Clipboard());
    QCOMPARE(pasted.Image().cacheKey(), bitmap.Image().cacheKey());
}

// Another program reading a Copy whose encoding takes seconds: the loop
// takes its turns throughout (the encodings are made on threads of their
// own, from the Copy on), and the reader, who asked before its format was
// ready, gets the picture exactly.
void TestClipboard::bigCopyLeavesTheLoopAnswering_data()
{
    QTest::addColumn<QString>("type");
    QTest::newRow("png") << QStringLiteral("image/png");
    QTest::newRow("bmp") << QStringLiteral("image/bmp");
}

void TestClipboard::bigCopyLeavesTheLoopAnswering()
{
    QFETCH(QString, type);
    static const QImage image = TestPictures::detailed(12000, 12000);
    TBitmap bitmap;
    bitmap.SetImage(image);

    // The reader writes to a file: this process taking in its output would
    // pause the loop as well.
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("read"));
    QElapsedTimer timer;
    timer.start();
    LoopTurns turns;
    Clipboard()->Assign(&bitmap);
    const Output read = run(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("xclip -o -selection clipboard -t %1 > '%2'").arg(type, file)}, 120000);
    const qint64 longest = turns.longestMs();
    qInfo("%s read in %lld ms; the loop's longest pause %lld ms", qPrintable(type), timer.elapsed(), longest);
    QCOMPARE(read.exitCode, 0);
    // A bound a loaded machine keeps; encoding on the loop's thread took
    // longer than this at this size.
    QVERIFY2(longest < 1000, qPrintable(QString::number(longest)));
    QFile out(file);
    QVERIFY(out.open(QIODevice::ReadOnly));
    const QImage back = ImageDecoding::decode(out.readAll(), type);
    QCOMPARE(back.size(), image.size());
    QVERIFY(back.convertToFormat(QImage::Format_RGB32) == image);
}

// A Copy made while a reader still waits for the last one's encoding: that
// reader gets the picture it asked for, the next one the new picture.
void TestClipboard::newCopyWhileAReaderWaits()
{
    const QImage first = TestPictures::noise(3000, 3000);
    const QImage second = opaquePicture();
    TBitmap bitmap;
    bitmap.SetImage(first);
    Clipboard()->Assign(&bitmap);
    PieceReader early("image/bmp");
    // Its request reaches the owner before the next Copy does.
    QTest::qWait(50);
    bitmap.SetImage(second);
    Clipboard()->Assign(&bitmap);
    QCOMPARE(QImage::fromData(readClipboard(QStringLiteral("image/bmp")).out, "bmp").convertToFormat(QImage::Format_RGB32),
             second);
    QVERIFY(QTest::qWaitFor([&] { return early.poll(); }, 30000));
    QCOMPARE(QImage::fromData(early.data(), "bmp").convertToFormat(QImage::Format_RGB32), first);
}

void TestClipboard::openCloseNest()
{
    TClipboard *clipboard = Clipboard();
    QVERIFY(!clipboard->IsOpen());
    clipboard->Open();
    {
        TClipboardOpener inner(clipboard);
        QVERIFY(clipboard->IsOpen());
        // A failing paste inside an outer Open closes only its own.
        Slot slot;
        QVERIFY(pasteFails<EInvalidGraphic>(slot));
        QVERIFY(clipboard->IsOpen());
    }
    QVERIFY(clipboard->IsOpen());
    clipboard->Close();
    QVERIFY(!clipboard->IsOpen());
    clipboard->Close();
    QVERIFY(!clipboard->IsOpen());
    clipboard->Open();
    QVERIFY(clipboard->IsOpen());
    clipboard->Close();
}

int main(int argc, char *argv[])
{
    if (isServeCommand(argc, argv))
        return serve(argc, argv);
    // Without any display, start anyway so that the suite can say it skips.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
        qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    TestClipboard test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, TestSupport::testArguments(test, app.arguments()));
}

#include "tst_clipboard.moc"
