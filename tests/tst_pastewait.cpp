// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

// The window while a paste waits: what the user types is kept and acts,
// in order, once the wait is over; clicks do not act; Escape gives the wait
// up; the busy cursor shows once the wait has lasted.
#include "testsupport.h"

#include "clipboard/pastewait.h"
#include "controls/button.h"

#include <QElapsedTimer>

#include <memory>

class TestPasteWait : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void keysActAfterTheWait();
    void clicksDuringTheWaitDoNotAct();
    void escapeGivesUp();
    void busyCursorOnlyOnceTheWaitLasts();

private:
    // Lets the wait run for this long, as a reader would.
    static void waitFor(PasteWait &wait, int ms)
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < ms && wait.idle())
            QTest::qSleep(10);
    }

    TForm1 *form = nullptr;
    QStringList clicks;
};

void TestPasteWait::init()
{
    form = TestSupport::newForm();
    clicks.clear();
    for (TButton *b : form->findChildren<TButton *>())
        b->OnClick = [this, b] { clicks << b->objectName(); };
    form->show();
    QVERIFY(QTest::qWaitForWindowActive(form));
}

void TestPasteWait::cleanup()
{
    TestSupport::deleteForm();
    form = nullptr;
}

void TestPasteWait::keysActAfterTheWait()
{
    {
        PasteWait wait;
        waitFor(wait, 60);
        QTest::keyClick(form->windowHandle(), Qt::Key_B);
        QTest::keyClick(form->windowHandle(), Qt::Key_S, Qt::AltModifier);
        QTest::keyClick(form->windowHandle(), Qt::Key_A);
        waitFor(wait, 60);
        QVERIFY(wait.idle());
        QCOMPARE(clicks, QStringList());
    }
    QCoreApplication::processEvents();
    QCOMPARE(clicks, (QStringList{"btnPasteB", "btnSwap", "btnPasteA"}));
}

void TestPasteWait::clicksDuringTheWaitDoNotAct()
{
    const QPoint swap = form->btnSwap->mapTo(form, form->btnSwap->rect().center());
    {
        PasteWait wait;
        QTest::mouseClick(form->windowHandle(), Qt::LeftButton, {}, swap);
        waitFor(wait, 60);
    }
    QCoreApplication::processEvents();
    QCOMPARE(clicks, QStringList());
    // Afterwards the same click acts as always.
    QTest::mouseClick(form->windowHandle(), Qt::LeftButton, {}, swap);
    QCOMPARE(clicks, QStringList{"btnSwap"});
}

void TestPasteWait::escapeGivesUp()
{
    {
        PasteWait wait;
        QTest::keyClick(form->windowHandle(), Qt::Key_B);
        QVERIFY(wait.idle());
        QTest::keyClick(form->windowHandle(), Qt::Key_Escape);
        QVERIFY(!wait.idle());
        QCOMPARE(wait.ending(), PasteWait::Ending::Escape);
    }
    // What was typed before Escape still acts; Escape itself went to the wait.
    QCoreApplication::processEvents();
    QCOMPARE(clicks, QStringList{"btnPasteB"});
}

void TestPasteWait::busyCursorOnlyOnceTheWaitLasts()
{
    {
        PasteWait wait;
        waitFor(wait, 150);
        QVERIFY(!QGuiApplication::overrideCursor());
        waitFor(wait, 250);
        QVERIFY(QGuiApplication::overrideCursor());
        QCOMPARE(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
    }
    QVERIFY(!QGuiApplication::overrideCursor());
}

KOLVATRA_TEST_MAIN(TestPasteWait)
#include "tst_pastewait.moc"
