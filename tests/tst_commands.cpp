// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

// Paste, Swap and Copy through the window, by mouse and by keyboard, with the
// in-process clipboard of Qt's offscreen platform. Pictures arrive as another
// program's would: encoded bytes under a MIME type, decoded on paste.
#include "otherprogram.h"
#include "testpictures.h"
#include "testsupport.h"

#include "controls/bitmap.h"
#include "controls/button.h"
#include "controls/imageview.h"
#include "controls/panel.h"

#include <QClipboard>
#include <QMessageBox>
#include <QMimeData>
#include <QTimer>

namespace {

// Builds one of three fixed pictures, each of its own size and pixel format, so that nameOf can
// tell them apart by exact comparison. P is opaque, Q has one translucent pixel (alpha 100) that a
// path dropping alpha would lose, and M is one bit deep. A changed size, fill or pixel here
// changes both what is pasted and what is expected.
QImage namedPicture(const QString &name)
{
    if (name == QLatin1String("P")) {
        QImage img(40, 30, QImage::Format_RGB32);
        img.fill(qRgb(200, 0, 0));
        img.setPixel(3, 4, qRgb(1, 2, 3));
        return img;
    }
    if (name == QLatin1String("Q")) {
        QImage img(50, 20, QImage::Format_ARGB32);
        img.fill(qRgba(0, 0, 220, 255));
        img.setPixel(7, 8, qRgba(9, 8, 7, 100));
        return img;
    }
    if (name == QLatin1String("M")) {
        QImage img(33, 17, QImage::Format_Mono);
        img.fill(0);
        for (int i = 0; i < 17; ++i)
            img.setPixel(i, i, 1);
        return img;
    }
    // Any other name gives a null picture; the step words "text", "none" and "clip" are handled in
    // sequences and do not get here.
    return QImage();
}

// An offer as it comes from another program: bytes under a MIME type, with
// no picture object for the paste to take.
void offerBytes(const QString &type, const QByteArray &bytes)
{
    // The clipboard takes ownership in setMimeData, so this is not deleted here.
    auto *data = new QMimeData;
    data->setData(type, bytes);
    QGuiApplication::clipboard()->setMimeData(data);
}

// PNG is lossless, so a picture pasted from this offer can be compared pixel for pixel with the
// one passed in.
void offerPicture(const QImage &image)
{
    offerBytes(QStringLiteral("image/png"), TestPictures::encode(image, "png"));
}

} // namespace

// Qt Test runs init and cleanup round each data row, so each starts with an empty clipboard and a
// new form. The tests fill the clipboard, drive the buttons through press and read the three views
// back as letters through nameOf, while failed pastes collect in errors.
class TestCommands : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void sequences_data();
    void sequences();
    void swapSharesPixels();
    void copyRoundTrip_data();
    void copyRoundTrip();
    void failedPasteShowsBox();

private:
    void press(const QString &button, bool keyboard);
    QString nameOf(const QImage &shown) const;

    TForm1 *form = nullptr;
    // Messages of the exceptions that reached the application since init, in order.
    QStringList errors;
};

void TestCommands::init()
{
    QGuiApplication::clipboard()->clear();
    form = TestSupport::newForm();
    errors.clear();
    // With this handler set, a failed paste is recorded and the test runs on; failedPasteShowsBox
    // takes it off to get the message box instead.
    Application->OnException = [this](const QString &text) { errors << text; };
    form->show();
    // The keyboard steps start from QApplication::focusWidget(), which is null until the window is
    // active.
    QVERIFY(QTest::qWaitForWindowActive(form));
}

void TestCommands::cleanup()
{
    // The handler holds a pointer to this test object, so it is taken off here and set again by
    // the next init.
    Application->OnException = nullptr;
    TestSupport::deleteForm();
    form = nullptr;
    QGuiApplication::clipboard()->clear();
}

// Works the named button the way a user would. By keyboard, a button with an access key gets Alt
// and that letter, and one without is reached by Tab, which relies on its being in the tab order.
void TestCommands::press(const QString &button, bool keyboard)
{
    auto *b = form->findChild<TButton *>(button);
    // A failure here returns from press alone; the calling test carries on.
    QVERIFY(b);
    if (!keyboard) {
        QTest::mouseClick(b, Qt::LeftButton);
    } else if (b->AccessKey().isNull()) {
        // Copy has no access key: Tab to it and press Enter.
        while (QApplication::focusWidget() != b)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QTest::keyClick(b, Qt::Key_Return);
    } else {
        // The letter must be a capital: S is 18 after A, so Key_A + 18 gives Key_S. The key goes
        // to whichever widget has the focus, not to the button, so the shortcut itself has to find
        // its target.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key(Qt::Key_A + (b->AccessKey().unicode() - u'A')),
                        Qt::AltModifier);
    }
}

// Turns a view's picture into the letter used in the tables: "-" for none, "?" for one that
// matches no named picture exactly, such as one with a changed pixel.
QString TestCommands::nameOf(const QImage &shown) const
{
    if (shown.isNull() || shown.size().isEmpty())
        return QStringLiteral("-");
    for (const char *n : {"P", "Q", "M"})
        if (shown == namedPicture(QLatin1String(n)))
            return QLatin1String(n);
    return QStringLiteral("?");
}

// Steps are separated by spaces: S is Swap, C is Copy, and "Q>B" puts Q on the clipboard and
// pastes it into B. "clip>B" pastes what the clipboard already holds.
void TestCommands::sequences_data()
{
    QTest::addColumn<QString>("steps");
    QTest::addColumn<QString>("main");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("slotA");
    QTest::addColumn<QString>("slotB");
    QTest::addColumn<int>("failures");
    struct Row { const char *tag, *steps, *main, *caption, *a, *b; int failures; };
    // The caption names the slot on show, and a new form shows A. In "P>B Q>A text>B", P goes to
    // B, then Q to A, which is shown; the text is refused, so the main view stays Q, the caption
    // "&Swap A" and B still P, with one failure.
    const Row rows[] = {
        {"fresh swap shows empty B", "S", "-", "&Swap B", "-", "-", 0},
        {"fresh swap twice", "S S", "-", "&Swap A", "-", "-", 0},
        {"paste A", "P>A", "P", "&Swap A", "P", "-", 0},
        {"paste A then B", "P>A Q>B", "Q", "&Swap B", "P", "Q", 0},
        {"then swap shows A", "P>A Q>B S", "P", "&Swap A", "P", "Q", 0},
        {"then swap again shows B", "P>A Q>B S S", "Q", "&Swap B", "P", "Q", 0},
        {"paste A twice", "P>A Q>A", "Q", "&Swap A", "Q", "-", 0},
        {"paste B while showing B", "Q>B P>B", "P", "&Swap B", "-", "P", 0},
        {"paste B while showing A", "P>A S Q>B", "Q", "&Swap B", "P", "Q", 0},
        {"text paste into empty A", "text>A", "-", "&Swap A", "-", "-", 1},
        {"text paste keeps held A", "P>A text>A", "P", "&Swap A", "P", "-", 1},
        {"text paste keeps B and caption", "P>B Q>A text>B", "Q", "&Swap A", "Q", "P", 1},
        {"empty clipboard paste", "none>B", "-", "&Swap A", "-", "-", 1},
        {"swap after failed paste", "P>A Q>B text>A S", "P", "&Swap A", "P", "Q", 1},
        {"copy changes nothing shown", "P>A Q>B C", "Q", "&Swap B", "P", "Q", 0},
        {"copy of empty then paste fails", "P>A S C clip>B", "-", "&Swap B", "P", "-", 1},
        {"copy of fresh view then paste fails", "C clip>A", "-", "&Swap A", "-", "-", 1},
        {"copy then paste into B", "P>A C clip>B", "P", "&Swap B", "P", "P", 0},
        {"mono picture", "M>A", "M", "&Swap A", "M", "-", 0},
    };
    // Every row runs once with each input. The word in brackets is more than a label: sequences
    // reads it back from the tag.
    for (const Row &r : rows) {
        for (const char *input : {"mouse", "keyboard"})
            QTest::addRow("%s (%s)", r.tag, input)
                << QString::fromLatin1(r.steps) << QString::fromLatin1(r.main) << QString::fromLatin1(r.caption)
                << QString::fromLatin1(r.a) << QString::fromLatin1(r.b) << r.failures;
    }
}

void TestCommands::sequences()
{
    QFETCH(QString, steps);
    QFETCH(QString, main);
    QFETCH(QString, caption);
    QFETCH(QString, slotA);
    QFETCH(QString, slotB);
    QFETCH(int, failures);
    const bool keyboard = QString::fromLatin1(QTest::currentDataTag()).endsWith(QLatin1String("(keyboard)"));

    for (const QString &step : steps.split(QLatin1Char(' '))) {
        if (step == QLatin1String("S")) {
            press(QStringLiteral("btnSwap"), keyboard);
        } else if (step == QLatin1String("C")) {
            press(QStringLiteral("btnCopy"), keyboard);
        } else {
            // "Q>B" splits into what = "Q" and slot = "B".
            const QString what = step.section(QLatin1Char('>'), 0, 0);
            const QString slot = step.section(QLatin1Char('>'), 1, 1);
            QClipboard *clip = QGuiApplication::clipboard();
            if (what == QLatin1String("text"))
                clip->setText(QStringLiteral("just some text"));
            else if (what == QLatin1String("none"))
                clip->clear();
            else if (what != QLatin1String("clip"))
                offerPicture(namedPicture(what));
            press(slot == QLatin1String("A") ? QStringLiteral("btnPasteA") : QStringLiteral("btnPasteB"), keyboard);
        }
        // Lets events queued by this step run before the next step or the checks.
        QCoreApplication::processEvents();
    }
    QCOMPARE(nameOf(form->imC->Picture()->Bitmap()->Image()), main);
    QCOMPARE(form->btnSwap->Caption(), caption);
    QCOMPARE(nameOf(form->imA->Picture()->Bitmap()->Image()), slotA);
    QCOMPARE(nameOf(form->imB->Picture()->Bitmap()->Image()), slotB);
    // The count is checked before the texts, since the loop below passes on an empty list.
    QCOMPARE(errors.size(), failures);
    for (const QString &e : errors)
        QCOMPARE(e, QStringLiteral("Unsupported clipboard format."));
}

void TestCommands::swapSharesPixels()
{
    offerPicture(namedPicture(QStringLiteral("P")));
    press(QStringLiteral("btnPasteA"), false);
    offerPicture(namedPicture(QStringLiteral("Q")));
    press(QStringLiteral("btnPasteB"), false);
    const QImage &b = form->imB->Picture()->Bitmap()->Image();
    // Equal cache keys mean both images share one block of pixel data, so showing a slot made no
    // copy.
    QCOMPARE(form->imC->Picture()->Bitmap()->Image().cacheKey(), b.cacheKey());
    press(QStringLiteral("btnSwap"), false);
    QCOMPARE(form->imC->Picture()->Bitmap()->Image().cacheKey(), form->imA->Picture()->Bitmap()->Image().cacheKey());
    // A change to the main view's picture never reaches the slot it came from.
    QImage changed = form->imC->Picture()->Bitmap()->Image();
    // The local image shares its pixels until this write, which detaches it. P is red at 0, 0, so
    // a green pixel reaching slot A would make nameOf answer "?".
    changed.setPixel(0, 0, qRgb(0, 255, 0));
    form->imC->Picture()->Bitmap()->SetImage(changed);
    QCOMPARE(nameOf(form->imA->Picture()->Bitmap()->Image()), QStringLiteral("P"));
}

void TestCommands::copyRoundTrip_data()
{
    QTest::addColumn<QString>("picture");
    QTest::addColumn<QString>("type"); // what another program reads of the Copy
    QTest::newRow("true colour") << "P" << "image/png";
    QTest::newRow("true colour as bmp") << "P" << "image/bmp";
    QTest::newRow("translucent pixel") << "Q" << "image/png";
    QTest::newRow("monochrome") << "M" << "image/png";
    QTest::newRow("monochrome as bmp") << "M" << "image/bmp";
}

void TestCommands::copyRoundTrip()
{
    QFETCH(QString, picture);
    QFETCH(QString, type);
    offerPicture(namedPicture(picture));
    press(QStringLiteral("btnPasteA"), false);
    QCOMPARE(nameOf(form->imA->Picture()->Bitmap()->Image()), picture);
    // Puts text in place of the pasted offer, so that what is read after Copy can only come from
    // Copy.
    QGuiApplication::clipboard()->setText(QStringLiteral("replaced"));
    press(QStringLiteral("btnCopy"), false);
    QVERIFY(errors.isEmpty());
    // Whatever the clipboard held before is gone.
    QVERIFY(!QGuiApplication::clipboard()->mimeData()->hasText());
    // Another program reads the Copy and offers those bytes back: the
    // picture goes through the encoder and the decoder.
    const QByteArray encoded = QGuiApplication::clipboard()->mimeData()->data(type);
    QVERIFY(!encoded.isEmpty());
    // This replaces the Copy on the clipboard, so its bytes had to be read first.
    offerBytes(type, encoded);
    press(QStringLiteral("btnPasteB"), false);
    QVERIFY(errors.isEmpty());
    const QImage back = form->imB->Picture()->Bitmap()->Image();
    // Compared ahead of the name, so that a wrong size is reported in numbers and not just as "?".
    QCOMPARE(back.size(), namedPicture(picture).size());
    QCOMPARE(nameOf(back), picture);
    if (picture == QLatin1String("M"))
        QCOMPARE(back.depth(), 1);
}

void TestCommands::failedPasteShowsBox()
{
    // Without the handler from init, the error takes the application's own path and ends in a
    // message box.
    Application->OnException = nullptr;
    offerPicture(namedPicture(QStringLiteral("P")));
    press(QStringLiteral("btnPasteB"), false);
    QGuiApplication::clipboard()->setText(QStringLiteral("not a picture"));
    QString text;
    QTimer poll;
    poll.setInterval(10);
    // The box is modal and waits for an answer, so a timer looks for it from whichever event loop
    // is running, notes its text and presses OK. Once text is filled, later ticks do nothing.
    connect(&poll, &QTimer::timeout, this, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !text.isEmpty())
            return;
        text = box->text();
        box->button(QMessageBox::Ok)->click();
    });
    poll.start();
    // A mouse grab left by whatever was going on must not outlive the error.
    form->imC->grabMouse();
    QCOMPARE(QWidget::mouseGrabber(), form->imC);
    // Sent straight to the button and without Alt, unlike the shortcuts in press; it still has to
    // start a paste.
    QTest::keyClick(form->btnPasteB, Qt::Key_A);
    QTRY_VERIFY(!text.isEmpty());
    QCOMPARE(QWidget::mouseGrabber(), nullptr);
    QCOMPARE(text, QStringLiteral("Unsupported clipboard format."));
    // The refused paste leaves the picture and caption of the first one in place.
    QCOMPARE(nameOf(form->imC->Picture()->Bitmap()->Image()), QStringLiteral("P"));
    QCOMPARE(form->btnSwap->Caption(), QStringLiteral("&Swap B"));
    // The form becomes active again through events after the box closes, so this is waited for.
    QTRY_COMPARE(QApplication::activeWindow(), form);
}

KOLVATRA_TEST_MAIN(TestCommands)
#include "tst_commands.moc"
