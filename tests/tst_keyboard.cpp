// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

// Focus movement, the default-button look, access keys, Enter and Space.
#include "testsupport.h"

#include "controls/bitmap.h"
#include "controls/button.h"
#include "controls/imageview.h"
#include "controls/panel.h"

#include <QSignalSpy>

// Drives a real form with synthetic keys and mouse clicks and checks which control has the focus
// and which buttons fired. Qt Test pairs a slot with its _data slot and runs init and cleanup
// around each row, so a row starts with a new form. In init each button's OnClick is replaced by a
// recorder that appends the button's name to a shared list, and the tests compare that list with
// what they expect. Focus can only be checked while the window is active, so init waits for
// activation before a test sends keys.
class TestKeyboard : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void initialFocus();
    void moves_data();
    void moves();
    void defaultLookFollowsFocus();
    void accessKeys_data();
    void accessKeys();
    void enterAndSpace_data();
    void enterAndSpace();
    void clickTakesFocusThenKeysRepeat();

private:
    // The search is recursive, so it also finds controls nested in panels. An unknown name gives
    // null, and the callers use the result at once, so names in the data tables must match the
    // object names exactly.
    QWidget *control(const QString &name) const { return form->findChild<QWidget *>(name); }
    // Valid only between init and cleanup.
    TForm1 *form = nullptr;
    // Names of the clicked buttons, in click order and with repeats kept.
    QStringList clicks;
};

void TestKeyboard::init()
{
    form = TestSupport::newForm();
    clicks.clear();
    // Record clicks instead of running the commands.
    for (TButton *b : form->findChildren<TButton *>()) {
        // The lambda captures the button pointer by value, since the loop variable is gone by the
        // time a click arrives.
        b->OnClick = [this, b] { clicks << b->objectName(); };
    }
    form->show();
    QVERIFY(QTest::qWaitForWindowActive(form));
}

void TestKeyboard::cleanup()
{
    TestSupport::deleteForm();
    // Cleared so that no stale pointer remains until the next init sets a new one.
    form = nullptr;
}

void TestKeyboard::initialFocus()
{
    QCOMPARE(QApplication::focusWidget(), form->btnPasteA);
    QVERIFY(form->btnPasteA->isDefault());
}

// The path column lists the focus after each press of the same key, so its length is the number of
// presses. A row where nothing should happen lists its own start. Tab visits btnPasteA, btnPasteB,
// btnSwap, btnCopy and wraps, while the arrows also stop at Panel2 and Panel3 between btnSwap and
// btnCopy.
void TestKeyboard::moves_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QStringList>("path");
    const int none = Qt::NoModifier;
    QTest::newRow("tab skips frames") << "btnSwap" << int(Qt::Key_Tab) << none << QStringList{"btnCopy", "btnPasteA", "btnPasteB"};
    QTest::newRow("shift tab wraps") << "btnPasteA" << int(Qt::Key_Tab) << int(Qt::ShiftModifier) << QStringList{"btnCopy", "btnSwap"};
    QTest::newRow("backtab") << "btnPasteB" << int(Qt::Key_Backtab) << int(Qt::ShiftModifier) << QStringList{"btnPasteA", "btnCopy"};
    QTest::newRow("ctrl tab nothing") << "btnPasteB" << int(Qt::Key_Tab) << int(Qt::ControlModifier) << QStringList{"btnPasteB"};
    QTest::newRow("alt tab nothing") << "btnPasteB" << int(Qt::Key_Tab) << int(Qt::AltModifier) << QStringList{"btnPasteB"};
    QTest::newRow("down through frames") << "btnSwap" << int(Qt::Key_Down) << none << QStringList{"Panel2", "Panel3", "btnCopy", "btnPasteA"};
    QTest::newRow("right forward") << "btnPasteA" << int(Qt::Key_Right) << none << QStringList{"btnPasteB", "btnSwap"};
    QTest::newRow("up wraps") << "btnPasteA" << int(Qt::Key_Up) << none << QStringList{"btnCopy", "Panel3", "Panel2"};
    QTest::newRow("left back") << "Panel3" << int(Qt::Key_Left) << none << QStringList{"Panel2", "btnSwap"};
    QTest::newRow("arrows with shift still move") << "btnPasteA" << int(Qt::Key_Down) << int(Qt::ShiftModifier) << QStringList{"btnPasteB"};
    QTest::newRow("alt arrow nothing") << "btnPasteA" << int(Qt::Key_Down) << int(Qt::AltModifier) << QStringList{"btnPasteA"};
    QTest::newRow("escape nothing") << "btnSwap" << int(Qt::Key_Escape) << none << QStringList{"btnSwap"};
    QTest::newRow("tab from a frame") << "Panel2" << int(Qt::Key_Tab) << none << QStringList{"btnCopy"};
    QTest::newRow("shift tab from a frame") << "Panel3" << int(Qt::Key_Tab) << int(Qt::ShiftModifier) << QStringList{"btnSwap"};
}

void TestKeyboard::moves()
{
    QFETCH(QString, from);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QStringList, path);
    control(from)->setFocus(Qt::OtherFocusReason);
    // Confirms the start took the focus; otherwise the path would be measured from somewhere else.
    QCOMPARE(QApplication::focusWidget(), control(from));
    for (const QString &expected : path) {
        // Sent to whatever has the focus now, not to the start, because each press moves on from
        // the last. For "left back" the first Left goes to Panel3 and the second to Panel2.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QCOMPARE(QApplication::focusWidget()->objectName(), expected);
    }
    // Moving the focus must not fire a button.
    QVERIFY(clicks.isEmpty());
}

void TestKeyboard::defaultLookFollowsFocus()
{
    // Relies on btnPasteA having the focus once the form is active.
    QTest::keyClick(form->btnPasteA, Qt::Key_Tab);
    QVERIFY(form->btnPasteB->isDefault());
    QVERIFY(!form->btnPasteA->isDefault());
    form->btnSwap->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(form->btnSwap, Qt::Key_Down);
    QCOMPARE(QApplication::focusWidget(), form->Panel2);
    // With a frame focused no button may look default, not even the one that was left last.
    for (TButton *b : form->findChildren<TButton *>())
        QVERIFY2(!b->isDefault(), qPrintable(b->objectName()));
    // Two steps down, Panel2 to Panel3 to btnCopy, bring the look back on a button.
    QTest::keyClick(form->Panel2, Qt::Key_Down);
    QTest::keyClick(form->Panel3, Qt::Key_Down);
    QVERIFY(form->btnCopy->isDefault());
}

// A letter works bare or with Shift, Alt or both, and Ctrl turns it off in either combination
// tried. The btnCopy caption marks no letter, so C does nothing.
void TestKeyboard::accessKeys_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("clicked");
    QTest::newRow("a") << int(Qt::Key_A) << int(Qt::NoModifier) << "btnPasteA";
    QTest::newRow("shift A") << int(Qt::Key_A) << int(Qt::ShiftModifier) << "btnPasteA";
    QTest::newRow("alt b") << int(Qt::Key_B) << int(Qt::AltModifier) << "btnPasteB";
    QTest::newRow("s") << int(Qt::Key_S) << int(Qt::NoModifier) << "btnSwap";
    QTest::newRow("alt shift s") << int(Qt::Key_S) << int(Qt::AltModifier | Qt::ShiftModifier) << "btnSwap";
    QTest::newRow("ctrl a nothing") << int(Qt::Key_A) << int(Qt::ControlModifier) << "";
    QTest::newRow("ctrl alt s nothing") << int(Qt::Key_S) << int(Qt::ControlModifier | Qt::AltModifier) << "";
    QTest::newRow("copy has none") << int(Qt::Key_C) << int(Qt::NoModifier) << "";
    QTest::newRow("other letter") << int(Qt::Key_X) << int(Qt::AltModifier) << "";
}

void TestKeyboard::accessKeys()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QString, clicked);
    // From a button and from a frame alike, and the focus stays where it was.
    for (QWidget *start : {static_cast<QWidget *>(form->btnCopy), static_cast<QWidget *>(form->Panel3)}) {
        // Without this the second start would still see the click of the first, and row "a" would
        // compare two entries with one.
        clicks.clear();
        start->setFocus(Qt::OtherFocusReason);
        QTest::keyClick(start, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        // An empty name stands for no click, so it must become an empty list, not a list holding
        // one empty name.
        QCOMPARE(clicks, clicked.isEmpty() ? QStringList() : QStringList{clicked});
        QCOMPARE(QApplication::focusWidget(), start);
    }
}

// Enter fires the focused button only without Shift, Ctrl or Alt; the keypad modifier is allowed
// because the keypad key carries it. Frames ignore both keys.
void TestKeyboard::enterAndSpace_data()
{
    QTest::addColumn<QString>("focus");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("enter") << "btnSwap" << int(Qt::Key_Return) << int(Qt::NoModifier) << QStringList{"btnSwap"};
    QTest::newRow("keypad enter") << "btnCopy" << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << QStringList{"btnCopy"};
    QTest::newRow("shift enter nothing") << "btnSwap" << int(Qt::Key_Return) << int(Qt::ShiftModifier) << QStringList{};
    QTest::newRow("ctrl enter nothing") << "btnSwap" << int(Qt::Key_Return) << int(Qt::ControlModifier) << QStringList{};
    QTest::newRow("alt enter nothing") << "btnSwap" << int(Qt::Key_Return) << int(Qt::AltModifier) << QStringList{};
    QTest::newRow("enter on frame nothing") << "Panel2" << int(Qt::Key_Return) << int(Qt::NoModifier) << QStringList{};
    QTest::newRow("space") << "btnPasteB" << int(Qt::Key_Space) << int(Qt::NoModifier) << QStringList{"btnPasteB"};
    QTest::newRow("space on frame nothing") << "Panel3" << int(Qt::Key_Space) << int(Qt::NoModifier) << QStringList{};
}

void TestKeyboard::enterAndSpace()
{
    QFETCH(QString, focus);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QStringList, expected);
    control(focus)->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(control(focus), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QCOMPARE(clicks, expected);
    // Firing a button, or doing nothing on a frame, must leave the focus in place.
    QCOMPARE(QApplication::focusWidget(), control(focus));
}

void TestKeyboard::clickTakesFocusThenKeysRepeat()
{
    QTest::mouseClick(form->btnSwap, Qt::LeftButton);
    QCOMPARE(QApplication::focusWidget(), form->btnSwap);
    QTest::keyClick(form->btnSwap, Qt::Key_Return);
    QTest::keyClick(form->btnSwap, Qt::Key_Space);
    QTest::keyClick(form->btnSwap, Qt::Key_S);
    // One entry each for the mouse click, Return, Space and the access key S.
    QCOMPARE(clicks, (QStringList{"btnSwap", "btnSwap", "btnSwap", "btnSwap"}));
    // A frame never takes the focus from a click.
    QTest::mouseClick(form->Panel2, Qt::LeftButton);
    QCOMPARE(QApplication::focusWidget(), form->btnSwap);
    // An access key leaves the focus, so Enter still means the focused button.
    clicks.clear();
    form->btnPasteA->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(form->btnPasteA, Qt::Key_S);
    QTest::keyClick(form->btnPasteA, Qt::Key_Return);
    // S fires btnSwap from a distance, then Return fires btnPasteA, which still has the focus.
    QCOMPARE(clicks, (QStringList{"btnSwap", "btnPasteA"}));
}

KOLVATRA_TEST_MAIN(TestKeyboard)
#include "tst_keyboard.moc"
