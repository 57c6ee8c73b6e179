// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

// What a Copy offers, with no clipboard involved: its encodings made on
// threads of their own, told to the event loop when ready, and dropped
// cleanly when the offer or the application goes first.

#include "testpictures.h"
#include "clipboard/clipboardoffer.h"
#include "clipboard/encoderlanes.h"
#include "codecs/writers/bmpwriter.h"
#include "codecs/writers/pngwriter.h"

#include <QGuiApplication>
#include <QTest>

#include <memory>

namespace {

const QString kPng = QStringLiteral("image/png");
const QString kBmp = QStringLiteral("image/bmp");

// Big enough that its encodings are still under way when the test looks.
QImage bigPicture()
{
    static const QImage image = [] {
        QImage made(4000, 3000, QImage::Format_RGB32);
        for (int y = 0; y < made.height(); ++y) {
            auto *line = reinterpret_cast<quint32 *>(made.scanLine(y));
            for (int x = 0; x < made.width(); ++x)
                line[x] = 0xff000000u | quint32((x * 7 + y) & 0xff) << 16 | quint32((x ^ y) & 0xff) << 8 |
                          quint32((x * y) & 0xff);
        }
        return made;
    }();
    return image;
}

} // namespace

class TestClipboardOffer : public QObject
{
    Q_OBJECT

private slots:
    void encodingsAreTheWriters_data();
    void encodingsAreTheWriters();
    void readyIsToldFromTheLoop();
    void offerGoneWhileEncoding();
    void copiesInQuickSuccession();
    void applicationEndWhileEncoding();
};

// Asked at once, the bytes wait for the encoding (Qt's own clipboard asks
// this way); each format is made once.
void TestClipboardOffer::encodingsAreTheWriters_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QImage>("image");
    const QImage alpha = TestPictures::picture(QImage::Format_ARGB32, 61, 37);
    const QImage palette = TestPictures::picture(QImage::Format_Indexed8, 40, 23);
    QTest::newRow("png alpha") << kPng << alpha;
    QTest::newRow("bmp alpha") << kBmp << alpha;
    QTest::newRow("png palette") << kPng << palette;
    QTest::newRow("bmp palette") << kBmp << palette;
    QTest::newRow("png big") << kPng << bigPicture();
    QTest::newRow("bmp big") << kBmp << bigPicture();
}

void TestClipboardOffer::encodingsAreTheWriters()
{
    QFETCH(QString, type);
    QFETCH(QImage, image);
    ImageOffer offer(image);
    QCOMPARE(offer.formats(), (QStringList{kPng, kBmp}));
    const QByteArray bytes = offer.data(type);
    QVERIFY(offer.isReady(type));
    QCOMPARE(bytes, type == kPng ? writePng(image) : writeBmp(image));
    QCOMPARE(offer.data(type).constData(), bytes.constData());
}

void TestClipboardOffer::readyIsToldFromTheLoop()
{
    auto offer = std::make_unique<ImageOffer>(bigPicture());
    QObject context;
    auto gone = std::make_unique<QObject>();
    int png = 0, bmp = 0, late = 0;
    offer->whenReady(kPng, &context, [&] {
        QVERIFY(offer->isReady(kPng));
        ++png;
    });
    offer->whenReady(kBmp, &context, [&] { ++bmp; });
    offer->whenReady(kBmp, gone.get(), [&] { ++late; });
    gone.reset();
    QCOMPARE(png, 0); // never from within whenReady
    QTRY_COMPARE(png, 1);
    QTRY_COMPARE(bmp, 1);
    QVERIFY(!offer->data(kBmp).isEmpty());

    // Ready already: still from the loop, and once.
    offer->whenReady(kPng, &context, [&] { ++png; });
    QCOMPARE(png, 1);
    QTRY_COMPARE(png, 2);
    QTest::qWait(50);
    QCOMPARE(png, 2);
    QCOMPARE(bmp, 1);
    QCOMPARE(late, 0);

    // A format it does not offer is ready at once, and empty.
    QVERIFY(offer->isReady(QStringLiteral("text/plain")));
    QVERIFY(offer->data(QStringLiteral("text/plain")).isEmpty());
}

// A new Copy lets the old offer go while its encodings run: nothing is told
// to it afterwards, and its memory goes back (a leak shows under ASan).
void TestClipboardOffer::offerGoneWhileEncoding()
{
    int told = 0;
    QObject context;
    {
        ImageOffer offer(bigPicture());
        offer.whenReady(kPng, &context, [&] { ++told; });
        offer.whenReady(kBmp, &context, [&] { ++told; });
        QVERIFY(!offer.isReady(kBmp));
    }
    ImageOffer next(TestPictures::picture(QImage::Format_ARGB32, 30, 20));
    QTRY_VERIFY(next.isReady(kBmp) && next.isReady(kPng));
    QTest::qWait(100);
    QCOMPARE(told, 0);
}

// The offers let go at once do not hold up the last one's encodings by a
// whole encoding each: those not started are skipped.
void TestClipboardOffer::copiesInQuickSuccession()
{
    const QImage last = TestPictures::picture(QImage::Format_ARGB32, 50, 40, 7);
    for (int i = 0; i < 20; ++i)
        ImageOffer dropped(bigPicture());
    ImageOffer offer(last);
    QCOMPARE(offer.data(kPng), writePng(last));
    QCOMPARE(offer.data(kBmp), writeBmp(last));
}

// At the application's end the encodings under way are waited for and the
// queued ones given up; an offer asked afterwards answers, empty, at once.
void TestClipboardOffer::applicationEndWhileEncoding()
{
    ImageOffer running(bigPicture());
    ImageOffer queued(bigPicture());
    EncoderLanes::finish();
    QVERIFY(running.isReady(kPng) && running.isReady(kBmp));
    QVERIFY(queued.isReady(kPng) && queued.isReady(kBmp));
    QCOMPARE(queued.data(kPng), QByteArray());

    // Threads start anew for the next Copy.
    const QImage again = TestPictures::picture(QImage::Format_RGB32, 20, 10);
    ImageOffer offer(again);
    QCOMPARE(offer.data(kBmp), writeBmp(again));
}

QTEST_GUILESS_MAIN(TestClipboardOffer)
#include "tst_clipboardoffer.moc"
