// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

// The window on a real X server with a window manager: outer size and
// placement, scaling to the screen's resolution, what reaches the screen,
// and the error box. Runs once per resolution.
#include "testsupport.h"

#include "controls/bitmap.h"
#include "controls/button.h"
#include "controls/imageview.h"
#include "controls/panel.h"
#include "base/exceptions.h"
#include "controls/metrics.h"
#include "toolkit/windowframe.h"
#include "x11/x11.h"

#include <QMessageBox>
#include <QScreen>
#include <QTimer>

class TestWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void outerSizeAndPlacement();
    void scaledToScreen();
    void screenShowsDeclaredLook();
    void errorBox();
    void constructionFailure();

private:
    int screenDpi() const { return qRound(QGuiApplication::primaryScreen()->logicalDotsPerInch()); }
    TForm1 *form = nullptr;
};

void TestWindow::initTestCase()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("needs an X server");
}

void TestWindow::init()
{
    form = TestSupport::newForm();
    form->show();
    QVERIFY(QTest::qWaitForWindowActive(form));
}

void TestWindow::cleanup()
{
    TestSupport::deleteForm();
    form = nullptr;
}

void TestWindow::outerSizeAndPlacement()
{
    QTRY_COMPARE(form->frameGeometry().size(), QSize(482, 514));
    QVERIFY(form->frameGeometry().size() != form->size()); // there is a real frame
    QScreen *screen = QGuiApplication::primaryScreen();
    const QPoint expected = screen->geometry().topLeft() + Metrics::desktopCentre(screen->virtualSize(), QSize(482, 514));
    QTRY_COMPARE(form->frameGeometry().topLeft(), expected);
    // The client is what the frame leaves; the column fills its height.
    QCOMPARE(form->Panel1->height(), form->height());
    QCOMPARE(form->imC->width() + form->Panel1->width(), form->width());
}

void TestWindow::scaledToScreen()
{
    const int dpi = screenDpi();
    // Qt's own scaling stays off: one picture pixel is one screen pixel.
    QCOMPARE(form->devicePixelRatio(), 1.0);
    QCOMPARE(form->font().pixelSize(), -Metrics::scaledFontHeight(-11, dpi));
    const int measured = QFontMetrics(form->font()).height();
    QCOMPARE(form->MeasuredTextHeight(), measured);
    const QRect copy = Metrics::scaleBounds(QRect(24, 384, 75, 25), measured, 13);
    QCOMPARE(form->btnCopy->geometry(), copy);
    QCOMPARE(form->Panel1->width(), Metrics::scaleBounds(QRect(352, 0, 122, 480), measured, 13).width());
    QCOMPARE(form->Panel2->geometry(), Metrics::scaleBounds(QRect(8, 16, 107, 108), measured, 13));
    QCOMPARE(form->imA->geometry(), form->Panel2->rect().adjusted(1, 1, -1, -1));
    // The outer size is never scaled.
    QTRY_COMPARE(form->frameGeometry().size(), QSize(482, 514));
    if (dpi == 120) {
        QCOMPARE(form->font().pixelSize(), 14);
        if (measured == 16) {
            QCOMPARE(form->Panel1->width(), 150);
            QCOMPARE(copy.top(), 473);
            QCOMPARE(copy.bottom(), 502);
        }
    } else if (dpi == 144) {
        QCOMPARE(form->font().pixelSize(), 17);
    } else if (dpi == 96) {
        QCOMPARE(measured, 13);
        QCOMPARE(copy, QRect(24, 384, 75, 25));
    }
}

void TestWindow::screenShowsDeclaredLook()
{
    QTRY_COMPARE(form->frameGeometry().size(), QSize(482, 514));
    QScreen *screen = QGuiApplication::primaryScreen();
    const QPoint origin = form->mapToGlobal(QPoint(0, 0));
    auto grab = [&] { return screen->grabWindow(0, origin.x(), origin.y(), form->width(), form->height()).toImage(); };
    // The first frame reaches the screen a little after the window maps.
    QTRY_COMPARE(grab().pixel(10, 10), qRgb(50, 50, 50));
    const QImage shot = grab();
    QCOMPARE(shot.size(), form->size());
    const QRgb grey = qRgb(50, 50, 50);
    QCOMPARE(shot.pixel(10, 10), grey);
    QCOMPARE(shot.pixel(form->imC->width() / 2, form->height() - 5), grey);
    const QPoint insideColumn = form->Panel1->geometry().topLeft() + QPoint(4, 4);
    QCOMPARE(shot.pixel(insideColumn), grey);
    const QPoint insideThumb = form->imA->mapTo(form, QPoint(10, 10));
    QCOMPARE(shot.pixel(insideThumb), grey);
    // A button is drawn where the layout puts it, not grey.
    const QPoint onButton = form->btnPasteA->mapTo(form, QPoint(3, form->btnPasteA->height() / 2));
    QVERIFY(shot.pixel(onButton) != grey);
    // Scaled controls below the client area are cut off, not scrolled to,
    // squeezed in or given a taller window: from 120 dpi Copy reaches past
    // the bottom. The screen shows whatever part of it is inside the client
    // (at 120 dpi its upper rows, down to the client's last row) exactly
    // where the layout puts it, and nothing of it when it lies wholly below.
    const QRect copy(form->btnCopy->mapTo(form, QPoint(0, 0)), form->btnCopy->size());
    QCOMPARE(copy.bottom() >= form->height(), screenDpi() >= 120);
    const QImage onScreen = shot.convertToFormat(QImage::Format_RGB32);
    const int shownRows = qBound(0, form->height() - copy.top(), copy.height());
    if (shownRows > 0) {
        const QImage button = form->btnCopy->grab().toImage().convertToFormat(QImage::Format_RGB32);
        QCOMPARE(button.size(), copy.size());
        QCOMPARE(onScreen.copy(copy.left(), copy.top(), copy.width(), shownRows),
                 button.copy(0, 0, copy.width(), shownRows));
        for (int x = copy.left(); x <= copy.right(); ++x)
            QCOMPARE(onScreen.pixel(x, copy.top() - 1), grey);
    } else {
        // The column's bottom border runs on, uncovered, beneath it.
        const QRgb border = onScreen.pixel(form->Panel1->x() + 1, form->height() - 1);
        QVERIFY(border != grey);
        for (int x = copy.left(); x <= copy.right(); ++x)
            QCOMPARE(onScreen.pixel(x, form->height() - 1), border);
    }
}

void TestWindow::errorBox()
{
    // Tall enough that the swap button shows at every resolution.
    form->resize(form->width(), 700);
    QTRY_VERIFY(form->btnSwap->mapTo(form, QPoint(0, form->btnSwap->height())).y() < form->height());
    form->imA->Picture()->Bitmap()->SetImage(QImage(20, 20, QImage::Format_RGB32));
    const QImage before = form->imA->Picture()->Bitmap()->Image();

    QString caption, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    int buttons = 0;
    QPoint boxCentre;
    bool formBlocked = false;
    QString swapDuringBox;
    bool seen = false;

    QTimer poll;
    poll.setInterval(10);
    connect(&poll, &QTimer::timeout, this, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        // Measured once the window manager has framed and activated it, and
        // Qt has caught up with it: the frame the window manager announced
        // (until then frameGeometry() is the client's rectangle) and the
        // box's own fixed size (not the default the window was made with).
        if (!box || !box->isActiveWindow() || seen)
            return;
        const auto announced = X11::frameExtents(box);
        if (!announced || frameOf(box) != *announced || box->size() != box->maximumSize())
            return;
        seen = true;
        caption = box->windowTitle();
        text = box->text();
        icon = box->icon();
        buttons = box->buttons().size();
        boxCentre = box->frameGeometry().center();
        // Input to the window is refused while the box is up.
        QTest::mouseClick(form->windowHandle(), Qt::LeftButton, {}, form->btnSwap->mapTo(form, QPoint(5, 5)));
        formBlocked = QApplication::activeModalWidget() == box;
        swapDuringBox = form->btnSwap->Caption();
        box->button(QMessageBox::Ok)->click();
    });
    poll.start();
    QMetaObject::invokeMethod(form, [] {
        Application->Guard([] { throw EInvalidGraphic(QStringLiteral("Unsupported clipboard format")); });
    }, Qt::QueuedConnection);
    QTRY_VERIFY(seen);
    poll.stop();

    QCOMPARE(caption, Application->Title());
    QCOMPARE(text, QStringLiteral("Unsupported clipboard format."));
    QCOMPARE(icon, QMessageBox::Critical);
    QCOMPARE(buttons, 1);
    QVERIFY(formBlocked);
    QCOMPARE(swapDuringBox, QStringLiteral("&Swap A"));
    const QPoint screenCentre = form->screen()->geometry().center();
    QVERIFY2((boxCentre - screenCentre).manhattanLength() <= 2,
             qPrintable(QStringLiteral("box centre %1,%2").arg(boxCentre.x()).arg(boxCentre.y())));
    // Afterwards the window is active again and nothing in it changed.
    QTRY_COMPARE(QApplication::activeWindow(), form);
    QCOMPARE(form->btnSwap->Caption(), QStringLiteral("&Swap A"));
    QCOMPARE(form->imA->Picture()->Bitmap()->Image(), before);
    // The same click that the box refused works now.
    QTest::mouseClick(form->windowHandle(), Qt::LeftButton, {}, form->btnSwap->mapTo(form, QPoint(5, 5)));
    QCOMPARE(form->btnSwap->Caption(), QStringLiteral("&Swap B"));
}

namespace {

class BrokenForm : public TForm
{
public:
    explicit BrokenForm(QWidget *owner) : TForm(owner)
    {
        seenDuringConstruction = reference == this;
        LoadLayout(QStringLiteral(":/no/such/layout.ui"));
    }
    static inline BrokenForm *reference = nullptr;
    static inline bool seenDuringConstruction = false;
};

} // namespace

void TestWindow::constructionFailure()
{
    BrokenForm::reference = reinterpret_cast<BrokenForm *>(quintptr(1));
    bool thrown = false;
    try {
        Application->CreateForm(BrokenForm::reference);
    } catch (const Exception &e) {
        thrown = true;
        QVERIFY(e.Message().contains(QStringLiteral("layout")));
    }
    QVERIFY(thrown);
    QVERIFY(BrokenForm::seenDuringConstruction);
    QCOMPARE(BrokenForm::reference, nullptr);
    // The good window is still the main one.
    QCOMPARE(Application->MainForm(), form);
}

KOLVATRA_TEST_MAIN(TestWindow)
#include "tst_window.moc"
