// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

// The program on a sway desktop of two outputs side by side
// (tests/wayland/wl-session.sh --outputs 2), moved from one to the other as a
// user moves it: each picture pixel must be one screen pixel on the output
// the window is on, soon after it got there.
#include "testpictures.h"
#include "waylanddesktop.h"

#include "controls/metrics.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <cmath>
#include <optional>

#include <signal.h>

using namespace WaylandDesktop;

namespace {

const QString kLeft = QStringLiteral("HEADLESS-1");
const QString kRight = QStringLiteral("HEADLESS-2");
// Both outputs are this many device pixels.
constexpr QSize kMode(2400, 1800);

const QStringList kPasteA{QStringLiteral("a")};
const QStringList kPasteB{QStringLiteral("b")};
const QStringList kSwap{QStringLiteral("s")};

// The output that holds the whole window; none while it lies across two.
QString outputOf(const Window &window)
{
    const QJsonArray outputs =
        QJsonDocument::fromJson(run(QStringLiteral("swaymsg"), {QStringLiteral("-t"), QStringLiteral("get_outputs")}).out)
            .array();
    for (const QJsonValue value : outputs) {
        const QJsonObject r = value.toObject().value(QLatin1String("rect")).toObject();
        const QRect rect(r.value(QLatin1String("x")).toInt(), r.value(QLatin1String("y")).toInt(),
                         r.value(QLatin1String("width")).toInt(), r.value(QLatin1String("height")).toInt());
        if (rect.contains(window.rect))
            return value.toObject().value(QLatin1String("name")).toString();
    }
    return {};
}

// The left output at one scale, the right one at another just beside it, so
// that a window can lie wholly on either.
void arrange(qreal left, qreal right)
{
    setScale(left, kLeft);
    setScale(right, kRight);
    swaymsg(QStringLiteral("output %1 position 0 0").arg(kLeft));
    swaymsg(QStringLiteral("output %1 position %2 0").arg(kRight).arg(int(kMode.width() / left)));
}

// A thumbnail's whole device pixels at a scale: a multiple of the scale's
// denominator in layout pixels is shown exactly (1.5 is 3/2, 1.25 is 5/4).
QSize thumbnailArea(qreal scale)
{
    const int den = scale == std::floor(scale) ? 1 : scale * 2 == std::floor(scale * 2) ? 2 : 4;
    const int num = int(std::lround(scale * den));
    return QSize(105 / den * num, 106 / den * num);
}

// A checkerboard of cells of the given size, black at the top-left.
QImage cells(int width, int height, int cell)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, (x / cell + y / cell) % 2 ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
    return image;
}

// Where the keyboard focus is as the window is moved across both outputs,
// beside another Kolvatra window: on the window moved, as a user who drags
// it has it; on the other, once the window moved had it; on the other,
// which kept it as the window moved showed, gave it to that window once
// and took it back; or on the other after flipping between the two many
// times, in one sway command (one dispatch of the compositor, its events in
// one batch) and in several.
enum class Focus { Moved, Other, Returned, Flipped };

} // namespace

Q_DECLARE_METATYPE(Focus)

class TestWaylandOutputs : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void movedToAnotherScale_data();
    void movedToAnotherScale();
    void acrossTwoOutputs_data();
    void acrossTwoOutputs();
};

void TestWaylandOutputs::initTestCase()
{
    if (qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") || qEnvironmentVariableIsEmpty("SWAYSOCK"))
        QSKIP("runs inside tests/wayland/wl-session.sh --outputs 2");
    const QStringList absent = missing();
    QVERIFY2(absent.isEmpty(), qPrintable(absent.join(QLatin1Char(' '))));
    const QByteArray outputs = run(QStringLiteral("swaymsg"), {QStringLiteral("-t"), QStringLiteral("get_outputs")}).out;
    QCOMPARE(QJsonDocument::fromJson(outputs).array().size(), 2);
}

void TestWaylandOutputs::init()
{
    arrange(1, 1);
    // A new window opens on the output that has the focus.
    swaymsg(QStringLiteral("focus output %1").arg(kLeft));
}

void TestWaylandOutputs::movedToAnotherScale_data()
{
    // The window starts on the left output, is moved to the right one and
    // back. Whole scales are drawn by Qt itself, fractional ones on the
    // views' own surface.
    QTest::addColumn<qreal>("left");
    QTest::addColumn<qreal>("right");
    QTest::newRow("1 and 2") << 1.0 << 2.0;
    QTest::newRow("2 and 1") << 2.0 << 1.0;
    QTest::newRow("1 and 1.5") << 1.0 << 1.5;
    QTest::newRow("1.5 and 1") << 1.5 << 1.0;
    QTest::newRow("2 and 1.5") << 2.0 << 1.5;
    QTest::newRow("1.25 and 1.5") << 1.25 << 1.5;
}

void TestWaylandOutputs::movedToAnotherScale()
{
    QFETCH(qreal, left);
    QFETCH(qreal, right);
    arrange(left, right);
    // A in thumbnail A at its natural size, B in the main view at its own and
    // shrunk in thumbnail B, its two-pixel cells black or white, never a
    // blend, at any scale.
    const QImage a = TestPictures::checkerboard(64, 48);
    const QImage b = cells(312, 156, 2);
    App app;
    QVERIFY(app.focus());
    QCOMPARE(outputOf(*app.main()), kLeft);
    QVERIFY(putOnClipboard(TestPictures::encode(a, "PNG"), QStringLiteral("image/png")));
    QVERIFY(app.pressUntil(kPasteA, [&] { return exact(app, QPoint(0, 0), a, left).isEmpty(); }));
    QVERIFY(putOnClipboard(TestPictures::encode(b, "PNG"), QStringLiteral("image/png")));
    QVERIFY(app.pressUntil(kPasteB, [&] { return exact(app, QPoint(0, 0), b, left).isEmpty(); }));

    // Main view at (0, 0) in the window, thumbnail A at (369, 17), B at (368, 177).
    const auto allExact = [&](qreal scale, QString *why) {
        const QSize area = thumbnailArea(scale);
        *why = exact(app, QPoint(0, 0), b, scale);
        if (why->isEmpty())
            *why = exact(app, QPoint(369, 17), a, scale);
        // At a whole scale the panel's bevel beside thumbnail B is black or
        // white, as the picture is, so its edge cannot be told.
        if (why->isEmpty() && scale != std::floor(scale))
            *why = exactlyShrunk(app, QPoint(368, 177),
                                 Metrics::thumbnailFit(b.width(), b.height(), area.width(), area.height()), scale);
        return why->isEmpty();
    };
    QString why;
    QVERIFY2(QTest::qWaitFor([&] { return allExact(left, &why); }, 2000), qPrintable(why));

    for (const auto &[to, scale] : {std::pair(kRight, right), std::pair(kLeft, left)}) {
        QElapsedTimer clock;
        clock.start();
        QVERIFY(app.command(QStringLiteral("move to output %1").arg(to)));
        QVERIFY(QTest::qWaitFor([&] { const auto w = app.main(); return w && outputOf(*w) == to; }, kWaitMs));
        const bool inTime = QTest::qWaitFor([&] { return allExact(scale, &why); }, 1000);
        if (inTime)
            qInfo("exact on %s at %g %lld ms after the move", qPrintable(to), scale, qint64(clock.elapsed()));
        QVERIFY2(inTime, qPrintable(QStringLiteral("on %1 at %2: %3").arg(to).arg(scale).arg(why)));
    }
    // The window made again on the way keeps the keyboard.
    QVERIFY(app.focus());
    QVERIFY(app.pressUntil(kSwap, [&] { return exact(app, QPoint(0, 0), a, left).isEmpty(); }));
}

void TestWaylandOutputs::acrossTwoOutputs_data()
{
    // The window comes from the right output and is left lying across both,
    // the main view's first 100 layout pixels on the left one, of a lower
    // scale: no picture pixel may be lost there. One buffer cannot be exact
    // at both scales; drawn for the lower, each picture pixel is one screen
    // pixel there and at least one on the right.
    QTest::addColumn<qreal>("left");
    QTest::addColumn<qreal>("right");
    // Another Kolvatra window, of the same title, on one of the outputs.
    QTest::addColumn<QString>("another");
    QTest::addColumn<Focus>("focus");
    QTest::newRow("1 and 1.5") << 1.0 << 1.5 << QString() << Focus::Moved;
    QTest::newRow("1 and 2") << 1.0 << 2.0 << QString() << Focus::Moved;
    // The one scale of both is exact on both.
    QTest::newRow("1.5 and 1.5") << 1.5 << 1.5 << QString() << Focus::Moved;
    QTest::newRow("1 and 1.5, another Kolvatra on the left") << 1.0 << 1.5 << kLeft << Focus::Moved;
    QTest::newRow("1 and 1.5, another Kolvatra on the right") << 1.0 << 1.5 << kRight << Focus::Moved;
    // The compositor's list of windows names them only by title: each
    // window keeps the entry it had the focus in, and neither takes the
    // other's as the focus moves between them.
    QTest::newRow("1 and 1.5, another Kolvatra on the right, that one focused")
        << 1.0 << 1.5 << kRight << Focus::Other;
    // Shown without the focus, which the other keeps: the window learns its
    // entry only as it is focused the first time, beside the other.
    QTest::newRow("1 and 1.5, another Kolvatra on the right, shown without the focus")
        << 1.0 << 1.5 << kRight << Focus::Returned;
    QTest::newRow("1 and 1.5, another Kolvatra on the right, the focus flipped between them")
        << 1.0 << 1.5 << kRight << Focus::Flipped;
}

void TestWaylandOutputs::acrossTwoOutputs()
{
    QFETCH(qreal, left);
    QFETCH(qreal, right);
    QFETCH(QString, another);
    QFETCH(Focus, focus);
    arrange(left, right);
    const QImage a = TestPictures::checkerboard(64, 48);
    const qreal otherScale = another == kLeft ? left : right;
    std::optional<App> other;
    if (!another.isEmpty()) {
        swaymsg(QStringLiteral("focus output %1").arg(another));
        other.emplace();
        QVERIFY(other->focus());
        QCOMPARE(outputOf(*other->main()), another);
        // In its output's bottom-right corner, clear of where the window
        // moved shows and goes, so that neither is seen for the other.
        const QPoint corner(another == kLeft ? 0 : int(kMode.width() / left), 0);
        const QSize size = other->main()->rect.size();
        const QPoint at = corner + QPoint(int(kMode.width() / otherScale), int(kMode.height() / otherScale)) -
                          QPoint(size.width(), size.height()) - QPoint(20, 20);
        QVERIFY(other->command(QStringLiteral("move absolute position %1 %2").arg(at.x()).arg(at.y())));
        QVERIFY(QTest::qWaitFor([&] { const auto w = other->main(); return w && w->rect.topLeft() == at; }, kWaitMs));
        QVERIFY(putOnClipboard(TestPictures::encode(a, "PNG"), QStringLiteral("image/png")));
        QVERIFY(other->pressUntil(kPasteA, [&] { return exact(*other, QPoint(0, 0), a, otherScale).isEmpty(); }));
    }
    swaymsg(QStringLiteral("focus output %1").arg(kRight));
    App app([&](qint64 pid) {
        if (focus == Focus::Returned)
            swaymsg(QStringLiteral("no_focus [pid=%1]").arg(pid));
    });
    QVERIFY(app.shown());
    if (focus == Focus::Returned) {
        const std::optional<Window> kept = other->main();
        QVERIFY(kept && kept->focused);
    }
    QVERIFY(app.focus());
    QCOMPARE(outputOf(*app.main()), kRight);
    QVERIFY(putOnClipboard(TestPictures::encode(a, "PNG"), QStringLiteral("image/png")));
    QVERIFY(app.pressUntil(kPasteA, [&] { return exact(app, QPoint(0, 0), a, right).isEmpty(); }));
    QVERIFY(!app.hasBox());
    if (focus == Focus::Flipped) {
        const QString both = QStringLiteral("[pid=%1] focus; [pid=%2] focus").arg(app.pid()).arg(other->pid());
        for (int i = 0; i < 5; ++i) {
            QVERIFY(swaymsg(QStringList(4, both).join(QLatin1String("; "))));
            QVERIFY(other->focus());
            QVERIFY(app.focus());
        }
    }
    if (focus != Focus::Moved)
        QVERIFY(other->focus());

    const int edge = int(kMode.width() / left);
    QVERIFY(app.command(QStringLiteral("move absolute position %1 100").arg(edge - 100)));
    QVERIFY(QTest::qWaitFor([&] { const auto w = app.main(); return w && w->rect.x() == edge - 100; }, kWaitMs));
    QString why;
    QVERIFY2(QTest::qWaitFor([&] { return (why = exact(app, QPoint(0, 0), a, left)).isEmpty(); }, 1000),
             qPrintable(why));
    // On the right output (thumbnail A at (369, 17) in the window), exact
    // at the same scale; at a whole one, each picture pixel a block of
    // whole screen pixels.
    if (right == left || right == std::floor(right)) {
        const int block = int(right / left);
        const QImage blocks = a.scaled(a.size() * block, Qt::IgnoreAspectRatio, Qt::FastTransformation);
        QVERIFY2(QTest::qWaitFor([&] { return (why = exact(app, QPoint(369, 17), blocks, right)).isEmpty(); }, 1000),
                 qPrintable(why));
    }
    // The other, wholly on its output, still drawn for that output alone:
    // had it taken the moved window's entry for its own, it would be drawn
    // for the lower scale of the two.
    if (other)
        QVERIFY2(QTest::qWaitFor([&] { return (why = exact(*other, QPoint(0, 0), a, otherScale)).isEmpty(); }, 1000),
                 qPrintable(why));
    // Wholly on the left output again, exact there.
    QVERIFY(app.command(QStringLiteral("move to output %1").arg(kLeft)));
    QVERIFY(QTest::qWaitFor([&] { const auto w = app.main(); return w && outputOf(*w) == kLeft; }, kWaitMs));
    QVERIFY2(QTest::qWaitFor([&] { return (why = exact(app, QPoint(369, 17), a, left)).isEmpty(); }, 1000),
             qPrintable(why));
    // The session's end signal ends each cleanly, with nothing of what it
    // kept of the compositor's list lost (the sanitized build's leak check).
    for (App *each : {&app, other ? &*other : nullptr}) {
        if (!each)
            continue;
        ::kill(pid_t(each->pid()), SIGTERM);
        QVERIFY(each->process().waitForFinished(10000));
        QCOMPARE(each->process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(each->process().exitCode(), 0);
    }
}

QTEST_MAIN(TestWaylandOutputs)
#include "tst_waylandoutputs.moc"
