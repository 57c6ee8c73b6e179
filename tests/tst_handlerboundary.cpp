// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

// An error that leaves an event handler is caught where the application
// finishes handling the event, shown once, and the loop goes on. Qt's own
// code between the handler and that point is built without exception
// support, so this also shows that unwinding through it works, under the
// sanitizers too.
#include "testsupport.h"
#include "base/exceptions.h"

#include <QPaintEvent>
#include <QWidget>

#include <functional>
#include <new>

namespace {

const QEvent::Type kThrowEvent = QEvent::Type(QEvent::User + 1);

class Throwing : public QWidget
{
public:
    std::function<void()> onEvent;
    std::function<void()> onPaint;
    int paints = 0;

protected:
    bool event(QEvent *e) override
    {
        if (e->type() == kThrowEvent) {
            onEvent();
            return true;
        }
        return QWidget::event(e);
    }
    void paintEvent(QPaintEvent *) override
    {
        ++paints;
        if (onPaint)
            std::exchange(onPaint, nullptr)();
    }
};

} // namespace

class TestHandlerBoundary : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void caughtAndShown_data();
    void caughtAndShown();
    void fromPainting();

private:
    QStringList m_shown;
};

void TestHandlerBoundary::init()
{
    m_shown.clear();
    Application->OnException = [this](const QString &text) { m_shown << text; };
}

void TestHandlerBoundary::cleanup()
{
    Application->OnException = nullptr;
}

void TestHandlerBoundary::caughtAndShown_data()
{
    QTest::addColumn<bool>("posted");
    QTest::addColumn<bool>("guarded");
    QTest::addColumn<int>("what");
    QTest::addColumn<QString>("shown");
    enum { Ours, BadAlloc, Foreign };
    QTest::newRow("sent, ours") << false << false << int(Ours) << "Unsupported clipboard format.";
    QTest::newRow("posted, ours") << true << false << int(Ours) << "Unsupported clipboard format.";
    QTest::newRow("posted, guarded") << true << true << int(Ours) << "Unsupported clipboard format.";
    QTest::newRow("posted, out of memory") << true << false << int(BadAlloc) << "Out of memory.";
    QTest::newRow("sent, guarded, not ours") << false << true << int(Foreign) << "Unknown error.";
}

void TestHandlerBoundary::caughtAndShown()
{
    QFETCH(bool, posted);
    QFETCH(bool, guarded);
    QFETCH(int, what);
    QFETCH(QString, shown);

    Throwing widget;
    auto raise = [what] {
        if (what == 0)
            throw EInvalidGraphic(QStringLiteral("Unsupported clipboard format"));
        if (what == 1)
            throw std::bad_alloc();
        throw 42;
    };
    widget.onEvent = [&] {
        if (guarded)
            Application->Guard(raise);
        else
            raise();
    };
    if (posted) {
        QCoreApplication::postEvent(&widget, new QEvent(kThrowEvent));
        QTRY_COMPARE(m_shown.size(), 1);
    } else {
        QEvent e(kThrowEvent);
        QCoreApplication::sendEvent(&widget, &e);
        QCOMPARE(m_shown.size(), 1);
    }
    QCOMPARE(m_shown.first(), shown);

    // The loop goes on, and nothing is shown twice.
    bool later = false;
    QMetaObject::invokeMethod(&widget, [&] { later = true; }, Qt::QueuedConnection);
    QTRY_VERIFY(later);
    QCOMPARE(m_shown.size(), 1);
}

void TestHandlerBoundary::fromPainting()
{
    Throwing widget;
    widget.resize(40, 30);
    widget.onPaint = [] { throw EInvalidGraphic(QStringLiteral("Unsupported clipboard format")); };
    widget.show();
    QVERIFY(QTest::qWaitForWindowExposed(&widget));
    QTRY_COMPARE(m_shown, QStringList{QStringLiteral("Unsupported clipboard format.")});
    // Painting still works once the failure is over.
    const int paints = widget.paints;
    widget.update();
    QTRY_VERIFY(widget.paints > paints);
    QCOMPARE(m_shown.size(), 1);
}

KOLVATRA_TEST_MAIN(TestHandlerBoundary)
#include "tst_handlerboundary.moc"
