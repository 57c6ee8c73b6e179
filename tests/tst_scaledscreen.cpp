// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

// The image views on a screen that Qt draws at several device pixels per
// layout pixel, as on a Wayland output at scale 2 or 3: Qt's offscreen
// platform with a screen of that device pixel ratio (KOLVATRA_TEST_RATIO).
#include "testpictures.h"
#include "testsupport.h"

#include "controls/bitmap.h"
#include "controls/imageview.h"

#include <QPixmap>

namespace {

// A view as it reaches the screen, one QImage pixel per device pixel.
QImage Shown(TImage *view)
{
    QImage shown = view->grab().toImage().convertToFormat(QImage::Format_RGB32);
    shown.setDevicePixelRatio(1);
    return shown;
}

// The rectangle of device pixels that are not the window's grey.
QRect Drawn(const QImage &img)
{
    const QRgb grey = qRgb(50, 50, 50);
    QRect r;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (img.pixel(x, y) != grey)
                r |= QRect(x, y, 1, 1);
    return r;
}

int Ratio()
{
    return qEnvironmentVariableIntValue("KOLVATRA_TEST_RATIO");
}

} // namespace

class TestScaledScreen : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void layoutKeepsItsSize();
    void mainViewOnePixelEach();
    void mainViewCutAtItsPictureArea();
    void thumbnail_data();
    void thumbnail();

private:
    TForm1 *form = nullptr;
};

void TestScaledScreen::initTestCase()
{
    QVERIFY2(Ratio() >= 2, "KOLVATRA_TEST_RATIO names the screen's device pixel ratio");
}

void TestScaledScreen::init()
{
    form = TestSupport::newForm();
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form));
    QCOMPARE(form->imC->devicePixelRatioF(), qreal(Ratio()));
}

void TestScaledScreen::cleanup()
{
    TestSupport::deleteForm();
    form = nullptr;
}

void TestScaledScreen::layoutKeepsItsSize()
{
    // The layout is in layout pixels, so the window is not shrunk on a
    // scaled screen: each control covers ratio x ratio device pixels per pixel.
    QCOMPARE(form->size(), QSize(482, 514));
    QCOMPARE(form->imA->size(), QSize(105, 106));
    QCOMPARE(form->imA->PictureArea(), QSize(105, 106) * Ratio());
}

void TestScaledScreen::mainViewOnePixelEach()
{
    const QImage board = TestPictures::checkerboard(64, 48);
    form->imC->Picture()->Bitmap()->SetImage(board);
    const QImage shown = Shown(form->imC);
    QCOMPARE(shown.size(), form->imC->size() * Ratio());
    QCOMPARE(shown.copy(0, 0, 64, 48), board);
    QCOMPARE(Drawn(shown), QRect(0, 0, 64, 48));
    QCOMPARE(form->imC->TargetRect(), QRect(0, 0, 64, 48));
}

void TestScaledScreen::mainViewCutAtItsPictureArea()
{
    const QSize device = form->imC->PictureArea();
    QImage big(device.width() + 50, device.height() + 30, QImage::Format_RGB32);
    for (int y = 0; y < big.height(); ++y)
        for (int x = 0; x < big.width(); ++x)
            big.setPixel(x, y, qRgb(x % 251, y % 241, (x * 7 + y * 3) % 239));
    form->imC->Picture()->Bitmap()->SetImage(big);
    QCOMPARE(Shown(form->imC), big.copy(QRect(QPoint(0, 0), device)));
}

void TestScaledScreen::thumbnail_data()
{
    // Thumbnail views hold 105 x 106 layout pixels: 210 x 212 device pixels
    // at ratio 2, 315 x 318 at ratio 3. A picture that fits them is drawn at
    // its natural size, one picture pixel per device pixel.
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<QSize>("drawnAt2");
    QTest::addColumn<QSize>("drawnAt3");
    QTest::newRow("checkerboard") << QSize(64, 48) << QSize(64, 48) << QSize(64, 48);
    QTest::newRow("fits the device pixels exactly") << QSize(210, 212) << QSize(210, 212) << QSize(210, 212);
    QTest::newRow("fits only at 3") << QSize(250, 200) << QSize(210, 168) << QSize(250, 200);
    QTest::newRow("landscape") << QSize(400, 200) << QSize(210, 105) << QSize(315, 157);
    QTest::newRow("portrait") << QSize(200, 400) << QSize(106, 212) << QSize(159, 318);
    QTest::newRow("square") << QSize(900, 900) << QSize(210, 210) << QSize(315, 315);
}

void TestScaledScreen::thumbnail()
{
    QFETCH(QSize, picture);
    QFETCH(QSize, drawnAt2);
    QFETCH(QSize, drawnAt3);
    if (Ratio() != 2 && Ratio() != 3)
        QSKIP("rows are given for ratios 2 and 3");
    const QSize drawn = Ratio() == 2 ? drawnAt2 : drawnAt3;
    const QImage board = TestPictures::checkerboard(picture.width(), picture.height());
    form->imA->Picture()->Bitmap()->SetImage(board);
    const QImage shown = Shown(form->imA);
    QCOMPARE(form->imA->TargetRect(), QRect(QPoint(0, 0), drawn));
    QCOMPARE(Drawn(shown), QRect(QPoint(0, 0), drawn));
    if (drawn == picture) {
        QCOMPARE(shown.copy(QRect(QPoint(0, 0), drawn)), board);
    } else {
        // Shrunk by dropping rows and columns: only pure black and white.
        for (int y = 0; y < drawn.height(); ++y)
            for (int x = 0; x < drawn.width(); ++x) {
                const QRgb p = shown.pixel(x, y) & 0xffffff;
                QVERIFY2(p == 0 || p == 0xffffff, qPrintable(QString::number(p, 16)));
            }
    }
}

KOLVATRA_TEST_MAIN(TestScaledScreen)
#include "tst_scaledscreen.moc"
