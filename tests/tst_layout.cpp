// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

// The declared window, its resizing, scrolling and the drawing of its views,
// on Qt's offscreen platform at the layout's own resolution.
#include "testsupport.h"

#include "controls/bitmap.h"
#include "controls/button.h"
#include "controls/imageview.h"
#include "controls/panel.h"

#include <QPainter>
#include <QScrollBar>
#include <QSignalSpy>

namespace {

// Checks the form's declared values and control geometry, then renders widgets into images and
// compares single pixels or the bounding box of a colour. A new form is built before each test and
// removed after it, but it is not shown; tests that depend on exposure, activation or real paint
// events show it and wait first. Resizes and repaints may arrive through the event loop, so those
// results are polled for, while values due at once are compared directly. PaintCounter watches a
// widget's paint events from outside to tell how often it redraws.
class PaintCounter : public QObject
{
public:
    // Counting starts here, so pending paints must be processed before a counter is made.
    explicit PaintCounter(QWidget *w) { w->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject *, QEvent *e) override
    {
        if (e->type() == QEvent::Paint)
            ++count;
        // Returning false lets the event through, so the watched widget still paints normally.
        return false;
    }
};

// The default format has no alpha, so a drawn pixel can be compared exactly with the fill colour.
QImage solid(int w, int h, QColor c, QImage::Format f = QImage::Format_RGB32)
{
    QImage img(w, h, f);
    img.fill(c);
    return img;
}

// The rectangle of pixels of exactly this colour in a rendering.
QRect extent(const QImage &img, QColor c)
{
    // Starts null, and uniting a null rectangle with a pixel gives just that pixel. Matches at (0,
    // 0) and (39, 29) give 40 x 30 at the origin; no match leaves it null.
    QRect r;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (img.pixelColor(x, y) == c)
                r |= QRect(x, y, 1, 1);
    return r;
}

// The form's own colour, which also shows wherever a view has no picture.
const QColor kGrey(50, 50, 50);

} // namespace

class TestLayout : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void declaredWindow();
    void controls_data();
    void controls();
    void bevels();
    void widerWidensOnlyMainView();
    void narrowerScrollsNeverVertically();
    void focusScrollsIntoView();
    void mainViewNaturalSize();
    void thumbnailFit_data();
    void thumbnailFit();
    void shrinkingDoesNotSmooth();
    void emptyDrawsNothing();
    void pictureChangeRepaintsOnceLater();
    void sameCaptionNoRepaint();
    void activationOnce();

private:
    // Set by init and cleared by cleanup, so it is valid only inside a test.
    TForm1 *form = nullptr;
};

void TestLayout::init()
{
    form = TestSupport::newForm();
}

void TestLayout::cleanup()
{
    TestSupport::deleteForm();
    form = nullptr;
}

void TestLayout::declaredWindow()
{
    QCOMPARE(form->windowTitle(), QStringLiteral("Kolvatra 1.0"));
    QCOMPARE(form->Color(), QColor(50, 50, 50));
    QCOMPARE(form->DeclaredOuterSize(), QSize(482, 514));
    // The declared and the measured text height must agree, here at 13 for an 11 pixel font; the
    // fixed coordinates in the other tests assume this.
    QCOMPARE(form->DeclaredTextHeight(), 13);
    QCOMPARE(form->font().pixelSize(), 11);
    QCOMPARE(form->MeasuredTextHeight(), 13);
    // The window names no icon of its own; the program's serves it.
    QVERIFY(!Application->Icon().isNull());
    // value(0) gives an invalid size when the icon has none, so the comparison fails instead of
    // reading past the list.
    QCOMPARE(Application->Icon().availableSizes().value(0), QSize(32, 32));
    QCOMPARE(form->btnSwap->Caption(), QStringLiteral("&Swap A"));
    QVERIFY(form->imA->Proportional() && form->imB->Proportional() && !form->imC->Proportional());
    // Off before the first activation; activationOnce checks that it is on afterwards.
    QVERIFY(!form->DoubleBuffered());
}

// Rectangles are relative to each control's parent, not to the window.
void TestLayout::controls_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("caption");
    // With no frame offscreen the client is the full outer size 482 x 514.
    QTest::newRow("imC") << "imC" << QRect(0, 0, 360, 514) << "";
    // The column takes the right 122 pixels and the main view the rest: 360 + 122 = 482.
    QTest::newRow("Panel1") << "Panel1" << QRect(360, 0, 122, 514) << "";
    QTest::newRow("btnPasteA") << "btnPasteA" << QRect(24, 128, 75, 25) << "Paste &A";
    QTest::newRow("btnPasteB") << "btnPasteB" << QRect(24, 288, 75, 25) << "Paste &B";
    QTest::newRow("btnSwap") << "btnSwap" << QRect(24, 352, 75, 25) << "&Swap A";
    QTest::newRow("Panel2") << "Panel2" << QRect(8, 16, 107, 108) << "";
    // One pixel in from the 107 x 108 frame on all sides, which leaves 105 x 106 and keeps the
    // bevel visible.
    QTest::newRow("imA") << "imA" << QRect(1, 1, 105, 106) << "";
    QTest::newRow("Panel3") << "Panel3" << QRect(7, 176, 107, 108) << "";
    QTest::newRow("imB") << "imB" << QRect(1, 1, 105, 106) << "";
    QTest::newRow("btnCopy") << "btnCopy" << QRect(24, 384, 75, 25) << "Copy";
}

void TestLayout::controls()
{
    QFETCH(QString, name);
    QFETCH(QRect, geometry);
    QFETCH(QString, caption);
    QWidget *w = form->findChild<QWidget *>(name);
    // A misspelt name gives null, so this must come before the geometry is read.
    QVERIFY(w);
    QCOMPARE(w->geometry(), geometry);
    if (auto *b = qobject_cast<TButton *>(w))
        QCOMPARE(b->Caption(), caption);
}

void TestLayout::bevels()
{
    const QImage img = form->Panel1->grab().toImage();
    const QColor light = form->palette().color(QPalette::Light);
    const QColor dark = form->palette().color(QPalette::Dark);
    // If the two colours were equal, raised and sunken edges could not be told apart and the
    // checks below would prove nothing.
    QVERIFY(light != dark);
    // Raised column: light top and left, dark bottom and right.
    QCOMPARE(img.pixel(50, 0), light.rgb());
    // Samples sit at 50, far from the corners where light and dark edges meet.
    QCOMPARE(img.pixel(0, 50), light.rgb());
    QCOMPARE(img.pixel(50, img.height() - 1), dark.rgb());
    QCOMPARE(img.pixel(img.width() - 1, 50), dark.rgb());
    QCOMPARE(img.pixel(4, 4), kGrey.rgb());
    // Sunken thumbnail frames: the other way round, one pixel wide.
    const QImage frame = form->Panel2->grab().toImage();
    QCOMPARE(frame.pixel(50, 0), dark.rgb());
    QCOMPARE(frame.pixel(0, 50), dark.rgb());
    QCOMPARE(frame.pixel(50, 107), light.rgb());
    QCOMPARE(frame.pixel(106, 50), light.rgb());
    // The first pixel inside the edge is already grey, which limits the bevel to one pixel.
    QCOMPARE(frame.pixel(1, 1), kGrey.rgb());
    QVERIFY(form->Panel2->Lowered() && form->Panel3->Lowered() && !form->Panel1->Lowered());
}

void TestLayout::widerWidensOnlyMainView()
{
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form));
    // Taken before the resize, as the later checks compare against these values.
    const QRect column = form->Panel1->geometry();
    const int mainWidth = form->imC->width();
    const QRect copy = form->btnCopy->geometry();
    form->resize(form->width() + 100, form->height() + 50);
    QTRY_COMPARE(form->imC->width(), mainWidth + 100);
    QCOMPARE(form->Panel1->width(), column.width());
    // QRect::right() is x + width - 1, so a column flush with the window's edge ends at width - 1.
    QCOMPARE(form->Panel1->geometry().right(), form->width() - 1);
    QCOMPARE(form->Panel1->height(), form->height());
    // Relative to the column, so equality means the button did not move within it.
    QCOMPARE(form->btnCopy->geometry(), copy);
    QCOMPARE(form->imC->height(), form->height());
}

void TestLayout::narrowerScrollsNeverVertically()
{
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form));
    auto *bar = form->findChild<QScrollBar *>();
    QVERIFY(bar);
    QVERIFY(!bar->isVisible());
    form->resize(80, 60);
    QTRY_VERIFY(bar->isVisible());
    QCOMPARE(bar->orientation(), Qt::Horizontal);
    // The column keeps its 122 pixels, so 42 of them lie outside a client 80 wide. The main view
    // gives up all its width before scrolling begins.
    QCOMPARE(bar->maximum(), 122 - 80);
    QCOMPARE(form->imC->width(), 0);
    QCOMPARE(form->Panel1->x(), 0);
    // The column is still only as tall as the client area above the bar.
    QCOMPARE(form->Panel1->height(), 60 - bar->height());
    // At 60 pixels high most buttons lie below the edge, yet no vertical bar may exist, not even a
    // hidden one.
    QCOMPARE(form->findChildren<QScrollBar *>().size(), 1);
    // Exactly the column's width is the limit at which the bar is no longer needed.
    form->resize(122, 600);
    QTRY_VERIFY(!bar->isVisible());
    QCOMPARE(form->imC->width(), 0);
}

void TestLayout::focusScrollsIntoView()
{
    form->show();
    QVERIFY(QTest::qWaitForWindowActive(form));
    auto *bar = form->findChild<QScrollBar *>();
    form->resize(90, 500);
    QTRY_VERIFY(bar->isVisible());
    // btnPasteA spans 24..98 of the column: its right edge must come into view.
    form->btnPasteB->setFocus(Qt::TabFocusReason);
    // btnPasteA has the focus after activation, and setting it again would change nothing, so
    // btnPasteB takes it first.
    form->btnPasteA->setFocus(Qt::TabFocusReason);
    // Scrolls no further than needed: 99 is one past the right edge, so 9 pixels bring it in. The
    // left edge then lies at 24 - 9 = 15, and 15 + 75 = 90.
    QCOMPARE(bar->value(), 99 - 90);
    QCOMPARE(form->btnPasteA->mapTo(form, QPoint(0, 0)).x() + 75, 90);
    // Frames are wider than this client: the arrows bring their left edge in.
    form->btnSwap->setFocus(Qt::TabFocusReason);
    QTest::keyClick(form->btnSwap, Qt::Key_Down);
    QCOMPARE(QApplication::focusWidget(), form->Panel2);
    // Panel2 starts at 8 in the column and is 107 wide, so it cannot fit in 90 and its left edge
    // wins.
    QCOMPARE(form->Panel2->mapTo(form, QPoint(0, 0)).x(), 0);
    // A button wider than the client shows its left edge.
    form->resize(50, 500);
    // 122 - 50. The button is 75 wide, so it cannot fit either.
    QTRY_COMPARE(bar->maximum(), 72);
    form->btnCopy->setFocus(Qt::TabFocusReason);
    QCOMPARE(form->btnCopy->mapTo(form, QPoint(0, 0)).x(), 0);
}

void TestLayout::mainViewNaturalSize()
{
    QImage picture(1000, 800, QImage::Format_RGB32);
    // Each pixel gets its own colour, so a shift or a scale shows up. Red and green repeat every
    // 256 pixels and blue holds the block: (300, 260) gives 44, 4 and 41.
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(x, y, qRgb(x % 256, y % 256, (x / 256) * 40 + (y / 256)));
    form->imC->Picture()->Bitmap()->SetImage(picture);
    const QImage shown = form->imC->grab().toImage().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(shown.size(), form->imC->size());
    // A picture larger than the view is cut off at the right and bottom, not shrunk.
    QCOMPARE(shown, picture.copy(QRect(QPoint(0, 0), form->imC->size())));

    // A smaller picture leaves grey to its right and below, never centred.
    form->imC->Picture()->Bitmap()->SetImage(solid(40, 30, Qt::red));
    const QImage small = form->imC->grab().toImage();
    QCOMPARE(extent(small, Qt::red), QRect(0, 0, 40, 30));
    // Column 40 and row 30 are the first ones outside the picture.
    QCOMPARE(small.pixelColor(40, 0), kGrey);
    QCOMPARE(small.pixelColor(0, 30), kGrey);
}

// The view is 105 x 106. For 400x200 the width limits and 105 * 200 / 400 = 52.5 becomes 52; for
// 200x400 the height limits and gives 53. For 168x160 the exact ratio gives 100 but 99 is
// expected, so a fit computed with exact arithmetic fails this row. 100x50 already fits and is not
// enlarged.
void TestLayout::thumbnailFit_data()
{
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<QSize>("drawn");
    QTest::newRow("400x200") << QSize(400, 200) << QSize(105, 52);
    QTest::newRow("200x400") << QSize(200, 400) << QSize(53, 106);
    QTest::newRow("168x160") << QSize(168, 160) << QSize(105, 99);
    QTest::newRow("100x50") << QSize(100, 50) << QSize(100, 50);
}

void TestLayout::thumbnailFit()
{
    QFETCH(QSize, picture);
    QFETCH(QSize, drawn);
    form->imA->Picture()->Bitmap()->SetImage(solid(picture.width(), picture.height(), Qt::blue));
    const QImage shown = form->imA->grab().toImage();
    QCOMPARE(extent(shown, Qt::blue), QRect(QPoint(0, 0), drawn));
    // The reported rectangle must match the pixels actually drawn.
    QCOMPARE(form->imA->TargetRect(), QRect(QPoint(0, 0), drawn));
}

void TestLayout::shrinkingDoesNotSmooth()
{
    // One-pixel stripes shrunk: a smoothing scaler would produce mixtures.
    QImage stripes(420, 420, QImage::Format_RGB32);
    // Neighbours differ in both directions, so averaging either way would give a mixed colour.
    for (int y = 0; y < 420; ++y)
        for (int x = 0; x < 420; ++x)
            stripes.setPixel(x, y, (x + y) % 2 ? qRgb(255, 0, 0) : qRgb(0, 0, 255));
    form->imB->Picture()->Bitmap()->SetImage(stripes);
    const QImage shown = form->imB->grab().toImage();
    // A square picture fits as 105 x 105, so the loop stops before the view's last row, which
    // stays grey.
    for (int y = 0; y < 105; ++y)
        for (int x = 0; x < 105; ++x) {
            const QRgb p = shown.pixel(x, y) & 0xffffff;
            QVERIFY2(p == 0xff0000 || p == 0x0000ff, qPrintable(QString::number(p, 16)));
        }
    // Translucent pictures are drawn opaque: no blending with the grey.
    QImage glass(20, 20, QImage::Format_ARGB32);
    glass.fill(qRgba(200, 100, 0, 128));
    form->imC->Picture()->Bitmap()->SetImage(glass);
    const QImage main = form->imC->grab().toImage();
    // The expected colour is the premultiplied one with alpha forced to full, about (100, 50, 0).
    // Blending with the grey would add roughly 25 to each channel.
    QCOMPARE(main.pixelColor(5, 5), QColor(glass.convertToFormat(QImage::Format_ARGB32_Premultiplied).pixel(5, 5) | 0xff000000));
}

void TestLayout::emptyDrawsNothing()
{
    // Asking for the bitmap without giving it an image must leave the view empty.
    form->imA->Picture()->Bitmap();
    QVERIFY(form->imA->TargetRect().isEmpty());
    const QImage shown = form->imA->grab().toImage();
    QCOMPARE(extent(shown, kGrey), shown.rect());
}

void TestLayout::pictureChangeRepaintsOnceLater()
{
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form));
    // Uses up the paints caused by showing the form, so they are not counted.
    QCoreApplication::processEvents();
    PaintCounter paints(form->imA);
    form->imA->Picture()->Bitmap()->SetImage(solid(10, 10, Qt::green));
    // Setting the image may only schedule a paint; drawing at once would already make this 1.
    QCOMPARE(paints.count, 0);
    QTRY_COMPARE(paints.count, 1);
    QTest::qWait(50); // no second paint follows on its own
    QCOMPARE(paints.count, 1);
}

void TestLayout::sameCaptionNoRepaint()
{
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form));
    QCoreApplication::processEvents();
    PaintCounter paints(form->btnSwap);
    form->btnSwap->SetCaption(QStringLiteral("&Swap A"));
    QCoreApplication::processEvents();
    QCOMPARE(paints.count, 0);
    form->btnSwap->SetCaption(QStringLiteral("&Swap B"));
    // A different caption must repaint, which also shows that the counter would have noticed a
    // paint above.
    QTRY_VERIFY(paints.count > 0);
}

void TestLayout::activationOnce()
{
    int activations = 0;
    // Kept and called from the replacement, so the form's own activation work still runs while it
    // is counted.
    auto original = form->OnActivate;
    form->OnActivate = [&] { ++activations; original(); };
    form->show();
    QVERIFY(QTest::qWaitForWindowActive(form));
    QTRY_COMPARE(activations, 1);
    QVERIFY(form->DoubleBuffered());
    QCOMPARE(QApplication::focusWidget(), form->btnPasteA);
    // A second window takes the activation away, so the form is activated again; the handler must
    // not run a second time.
    QWidget other;
    other.show();
    other.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&other));
    form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(form));
    QCOMPARE(activations, 1);
}

KOLVATRA_TEST_MAIN(TestLayout)
#include "tst_layout.moc"
