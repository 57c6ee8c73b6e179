// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

// The program natively on Wayland, as a user meets it there: a private
// headless sway (tests/wayland/wl-session.sh) with wl-copy and wl-paste as
// the other program, wtype as the keyboard and grim as the eye. The suite
// itself runs on the offscreen platform and drives the real executable.
#include "suiteparts.h"
#include "testpictures.h"
#include "waylanddesktop.h"

#include "codecs/imagedecoding.h"
#include "codecs/writers/pngwriter.h"
#include "codecs/writers/bmpwriter.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHash>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <optional>

namespace {

using namespace WaylandDesktop;

// A checkerboard of cells of the given size, black at the top-left.
QImage cells(int w, int h, int cell)
{
    QImage img(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.setPixel(x, y, (x / cell + y / cell) % 2 ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
    return img;
}

QString saved(QTemporaryDir &dir, const QImage &image, const char *format)
{
    const QString path = dir.filePath(QString::fromLatin1(format) + QString::number(image.pixel(0, 0), 16));
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(TestPictures::encode(image, format));
    return path;
}

const QStringList kPasteA{QStringLiteral("a")};
const QStringList kPasteB{QStringLiteral("b")};
const QStringList kSwap{QStringLiteral("s")};
const QStringList kReturn{QStringLiteral("-k"), QStringLiteral("Return")};
// From Paste A, which has the focus in a fresh window.
const QStringList kCopyFromStart{QStringLiteral("-k"), QStringLiteral("Tab"), QStringLiteral("-k"),
                                 QStringLiteral("Tab"),  QStringLiteral("-k"), QStringLiteral("Tab"),
                                 QStringLiteral("-k"), QStringLiteral("Return")};
const QStringList kCopyAgain{QStringLiteral("-k"), QStringLiteral("Return")};

// Presses Paste A until the owner is asked for a format, and restarts the
// clock at each press: a key lost on a loaded machine is pressed again, but
// one that arrived is not, as a second paste would follow the first.
bool startPaste(Owner &owner, QElapsedTimer &sinceKey)
{
    for (int attempt = 0; attempt < 4; ++attempt) {
        sinceKey.start();
        keys(kPasteA);
        if (QTest::qWaitFor([&] { return !owner.asked().isEmpty(); }, 4000))
            return true;
    }
    return false;
}

} // namespace

class TestWayland : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void wholeJobWithAnotherProgram();
    void slowReaderDoesNotFreezeTheWindow();
    void bigCopyPastedBySecondInstance();
    void bigCopyReadLeavesTheWindowAnswering();
    void keysDuringAStalledPaste();
    void pasteFromAnOwnerThatTakesItsTime_data();
    void pasteFromAnOwnerThatTakesItsTime();
    void waitEndedByTheUser_data();
    void waitEndedByTheUser();
    void windowAliveDuringAWait();
    void anyOfferSurvives_data();
    void anyOfferSurvives();
    void checkerboardOnScaledOutput_data();
    void checkerboardOnScaledOutput();
    void fractionalScaleIsExact_data();
    void fractionalScaleIsExact();
    void ownSurfaceFollowsTheView();
    void scaleChangedWhileRunning_data();
    void scaleChangedWhileRunning();
    void xwaylandBridgesTheClipboard();
    void xwaylandTransferCutShortIsAskedAgain();
};

void TestWayland::initTestCase()
{
    if (qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") || qEnvironmentVariableIsEmpty("SWAYSOCK"))
        QSKIP("runs inside tests/wayland/wl-session.sh");
    const QStringList tools = missing();
    QVERIFY2(tools.isEmpty(), qPrintable(tools.join(QLatin1Char(' '))));
}

void TestWayland::init()
{
    setScale(1);
}

void TestWayland::wholeJobWithAnotherProgram()
{
    if (qEnvironmentVariableIsSet("DISPLAY"))
        QSKIP("the native run covers this");
    const QImage p = [] { QImage i = TestPictures::solid(40, 30, qRgb(220, 20, 20)); i.setPixel(5, 6, qRgb(1, 2, 3)); return i; }();
    const QImage q = [] { QImage i = TestPictures::solid(40, 30, qRgb(20, 20, 220)); i.setPixel(7, 8, qRgb(250, 251, 252)); return i; }();
    App app;
    QVERIFY(app.focus());

    QVERIFY(putOnClipboard(TestPictures::encode(p, "PNG"), QStringLiteral("image/png")));
    QVERIFY(app.pressUntil(kPasteA, [&] { return app.view(p.size()) == p; }));
    QVERIFY(putOnClipboard(TestPictures::encode(q, "PNG"), QStringLiteral("image/png")));
    QVERIFY(app.pressUntil(kPasteB, [&] { return app.view(q.size()) == q; }));
    keys(kSwap);
    QVERIFY(app.shows(p));
    keys(kSwap);
    QVERIFY(app.shows(q));

    // Text on the clipboard: an error box, and nothing changes.
    QVERIFY(putOnClipboard("just text", QStringLiteral("text/plain;charset=utf-8")));
    QVERIFY(app.pressUntil(kPasteA, [&] { return app.hasBox(); }));
    QVERIFY(app.pressUntil(kReturn, [&] { return !app.hasBox(); }));
    QVERIFY(app.shows(q));
    keys(kSwap); // the caption still read "&Swap B"
    QVERIFY(app.shows(p));

    // Copy: another program reads the shown picture back, in both formats.
    QVERIFY(clearClipboard());
    keys(kCopyFromStart);
    QVERIFY(QTest::qWaitFor([] { return offered().contains(QStringLiteral("image/png")); }, kWaitMs));
    QCOMPARE(offered(), (QStringList{QStringLiteral("image/png"), QStringLiteral("image/bmp")}));
    QCOMPARE(readClipboard(QStringLiteral("image/png")), p);
    QCOMPARE(readClipboard(QStringLiteral("image/bmp")), p);
    // A paste inside the program takes its own picture.
    keys(kPasteB);
    QVERIFY(app.shows(p));
    QVERIFY(!app.hasBox());

    // The session's end signal ends it cleanly.
    ::kill(pid_t(app.pid()), SIGTERM);
    QVERIFY(app.process().waitForFinished(10000));
    QCOMPARE(app.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(app.process().exitCode(), 0);
}

void TestWayland::slowReaderDoesNotFreezeTheWindow()
{
    if (qEnvironmentVariableIsSet("DISPLAY"))
        QSKIP("the native run covers this");
    // Far more than the pipes between the two programs hold.
    const QImage big = TestPictures::noise(1500, 1500);
    const QImage small = TestPictures::solid(40, 30, qRgb(10, 200, 10));
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    App app;
    QVERIFY(app.focus());
    QVERIFY(putOnClipboard(TestPictures::encode(small, "PNG"), QStringLiteral("image/png")));
    QVERIFY(app.pressUntil(kPasteA, [&] { return app.view(small.size()) == small; }));
    QVERIFY(putOnClipboard(TestPictures::encode(big, "BMP"), QStringLiteral("image/bmp")));
    QVERIFY(app.pressUntil(kPasteB, [&] { return app.view(QSize(64, 64)) == big.copy(0, 0, 64, 64); }));
    QVERIFY(clearClipboard());
    keys(kCopyFromStart);
    QVERIFY(QTest::qWaitFor([] { return offered().contains(QStringLiteral("image/bmp")); }, kWaitMs));

    // A reader that takes the first bytes, then stops reading until told.
    const QString go = dir.filePath(QStringLiteral("go"));
    const QString out = dir.filePath(QStringLiteral("out.bmp"));
    QProcess reader;
    reader.start(QStringLiteral("timeout"),
                 {QStringLiteral("60"), QStringLiteral("sh"), QStringLiteral("-c"),
                  QStringLiteral("wl-paste -n -t image/bmp | { head -c 2 > '%1'; while [ ! -e '%2' ]; do sleep 0.05; done; "
                                 "cat >> '%1'; }")
                      .arg(out, go)});
    QVERIFY(QTest::qWaitFor([&] { return QFileInfo(out).size() == 2; }, kWaitMs));

    // The reader holds still for 6 s. A window that waited on it would show
    // the Swap only once the reader went on; one that does not shows it at
    // once, and 3 s is far more than a loaded machine needs for that, also
    // under the sanitizers (1.2 s seen there on 2 busy cores).
    constexpr qint64 kStallMs = 6000;
    constexpr int kAnswerMs = 3000;
    QElapsedTimer stall;
    stall.start();
    keys(kSwap);
    const bool answered = QTest::qWaitFor([&] { return app.view(small.size()) == small; }, kAnswerMs);
    const qint64 answeredMs = stall.elapsed();
    QVERIFY2(answered, qPrintable(QStringLiteral("Swap not shown %1 ms after the key, while a reader was stalled")
                                      .arg(answeredMs)));
    qInfo("Swap shown %lld ms after the key, while the reader was stalled", answeredMs);
    // The rest of the stall, which the reader must come through.
    QTest::qWait(int(qMax<qint64>(0, kStallMs - stall.elapsed())));
    QVERIFY(reader.state() != QProcess::NotRunning);

    // Let the reader go on: it gets the whole picture.
    QFile(go).open(QIODevice::WriteOnly);
    QVERIFY(reader.waitForFinished(30000));
    QFile file(out);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(opaque(QImage::fromData(file.readAll(), "BMP")), big);
}

void TestWayland::bigCopyPastedBySecondInstance()
{
    if (qEnvironmentVariableIsSet("DISPLAY"))
        QSKIP("the native run covers this");
    const QImage big = TestPictures::noise(6000, 6000);
    App first;
    QVERIFY(first.focus());
    QVERIFY(putOnClipboard(TestPictures::encode(big, "BMP"), QStringLiteral("image/bmp")));
    // One press: a repeated one would start the long read again.
    keys(kPasteA);
    QVERIFY(QTest::qWaitFor([&] { return first.view(QSize(64, 64)) == big.copy(0, 0, 64, 64); }, 60000));

    // How soon a Copy's PNG begins to flow: a Qt reader gives up after 1 s
    // without data, and never gets to the BMP behind it.
    QVERIFY(clearClipboard());
    keys(kCopyFromStart);
    QVERIFY(QTest::qWaitFor([] { return offered().contains(QStringLiteral("image/png")); }, kWaitMs));
    QElapsedTimer firstByte;
    firstByte.start();
    run(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("wl-paste -n -t image/png | head -c 1 >/dev/null")});
    const qint64 firstByteMs = firstByte.elapsed();
    qInfo("first PNG byte of a 6000 x 6000 Copy after %lld ms", firstByteMs);
    // Copy again, so that the second instance meets an encoding not yet made.
    QVERIFY(clearClipboard());
    QVERIFY(first.focus());
    keys(kCopyAgain);
    QVERIFY(QTest::qWaitFor([] { return offered().contains(QStringLiteral("image/png")); }, kWaitMs));

    App second;
    QVERIFY(second.focus());
    QElapsedTimer paste;
    paste.start();
    keys(kPasteA);
    QVERIFY(QTest::qWaitFor([&] { return second.hasBox() || second.view(QSize(64, 64)) == big.copy(0, 0, 64, 64); },
                            60000));
    // However late the first byte, the reader waits for it: what this
    // guards is the Copy's own service, not a timeout of Qt's.
    QVERIFY2(!second.hasBox(), "the second instance showed an error box");
    qInfo("second instance showed the picture %lld ms after Paste A", paste.elapsed());
}

// Another program reading a fresh Copy whose encoding takes seconds: a
// Swap pressed meanwhile shows at once, and the reader, who asked before
// the format was ready, gets the picture exactly.
void TestWayland::bigCopyReadLeavesTheWindowAnswering()
{
    if (qEnvironmentVariableIsSet("DISPLAY"))
        QSKIP("the native run covers this");
    const QImage big = TestPictures::detailed(12000, 12000);
    const QImage corner = big.copy(0, 0, 64, 64);
    const QImage small = TestPictures::solid(40, 30, qRgb(10, 200, 10));
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    App app;
    QVERIFY(app.focus());
    QVERIFY(putOnClipboard(TestPictures::encode(small, "PNG"), QStringLiteral("image/png")));
    QVERIFY(app.pressUntil(kPasteA, [&] { return app.view(small.size()) == small; }));
    QVERIFY(putOnClipboard(writePng(big), QStringLiteral("image/png")));
    // One press: a repeated one would start the long paste again.
    keys(kPasteB);
    QVERIFY(QTest::qWaitFor([&] { return app.view(corner.size()) == corner; }, 60000));

    bool first = true;
    for (const QString &type : {QStringLiteral("image/bmp"), QStringLiteral("image/png")}) {
        if (!first) {
            keys(kSwap);
            QVERIFY(app.shows(corner));
        }
        // A fresh Copy each time, so that the encoding is still under way.
        QVERIFY(clearClipboard());
        QVERIFY(app.focus());
        keys(first ? kCopyFromStart : kCopyAgain);
        first = false;
        QVERIFY(QTest::qWaitFor([&] { return offered().contains(type); }, kWaitMs));

        const QString out = dir.filePath(QStringLiteral("read"));
        QProcess reader;
        reader.start(QStringLiteral("timeout"),
                     {QStringLiteral("120"), QStringLiteral("sh"), QStringLiteral("-c"),
                      QStringLiteral("wl-paste -n -t %1 > '%2'").arg(type, out)});
        QVERIFY(reader.waitForStarted(5000));
        QTest::qWait(200);
        QElapsedTimer swap;
        swap.start();
        keys(kSwap);
        QVERIFY(app.shows(small));
        const qint64 swapMs = swap.elapsed();
        const qint64 readBytes = QFileInfo(out).size();
        qInfo("%s: Swap shown %lld ms after the key, the reader holding %lld bytes", qPrintable(type), swapMs,
              readBytes);
        // Encoding on the loop's thread, the window took over 5 s at this
        // size to show the Swap, and only once the first bytes had gone.
        // So either bound holds: one a loaded machine keeps (with the key,
        // the compositor and the screenshots taking their turns on the same
        // processors), or the Swap shown before the reader had a byte,
        // which holds however slow the machine, as the encoding slows too.
        QVERIFY2(swapMs < 2000 || readBytes == 0, qPrintable(QString::number(swapMs)));

        // The reader may be done already: the waits above run the loop.
        QVERIFY(reader.state() == QProcess::NotRunning || reader.waitForFinished(120000));
        QCOMPARE(reader.exitCode(), 0);
        QFile file(out);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QImage back = ImageDecoding::decode(file.readAll(), type);
        QCOMPARE(back.size(), big.size());
        QVERIFY(opaque(back) == big);
    }
}

void TestWayland::keysDuringAStalledPaste()
{
    if (qEnvironmentVariableIsSet("DISPLAY"))
        QSKIP("the native run covers this");
    const QImage p = TestPictures::solid(40, 30, qRgb(220, 20, 20));
    const QImage q = TestPictures::solid(40, 30, qRgb(20, 20, 220));
    App app;
    QVERIFY(app.focus());
    QVERIFY(putOnClipboard(TestPictures::encode(p, "PNG"), QStringLiteral("image/png")));
    QVERIFY(app.pressUntil(kPasteA, [&] { return app.view(p.size()) == p; }));
    QVERIFY(putOnClipboard(TestPictures::encode(q, "PNG"), QStringLiteral("image/png")));
    QVERIFY(app.pressUntil(kPasteB, [&] { return app.view(q.size()) == q; }));

    // An owner that offers a picture and never answers.
    QVERIFY(clearClipboard());
    QProcess owner;
    owner.start(QStringLiteral("timeout"), {QStringLiteral("120"), QStringLiteral("wl-copy"), QStringLiteral("-f"),
                                            QStringLiteral("-t"), QStringLiteral("image/png")});
    owner.write(TestPictures::encode(p, "PNG"));
    owner.closeWriteChannel();
    QVERIFY(QTest::qWaitFor([] { return offered().contains(QStringLiteral("image/png")); }, kWaitMs));
    const auto stop = [&](int signal) {
        run(QStringLiteral("pkill"), {QStringLiteral("-%1").arg(signal), QStringLiteral("-P"),
                                      QString::number(owner.processId()), QStringLiteral("-x"),
                                      QStringLiteral("wl-copy")});
    };
    stop(SIGSTOP);

    // Paste A waits on it, as long as the data of a listed format is waited
    // for (30 s); Swap, typed meanwhile, is handled once the wait ends.
    QElapsedTimer wait;
    wait.start();
    keys({QStringLiteral("as")});
    QVERIFY(QTest::qWaitFor([&] { return app.hasBox(); }, 40000));
    const qint64 waitedMs = wait.elapsed();
    qInfo("error box after %lld ms", waitedMs);
    // GTK's own reader waits that long for a big PNG; a shorter bound would
    // give up on a GTK program that encodes one.
    QVERIFY2(waitedMs >= 29000, qPrintable(QStringLiteral("gave up after %1 ms").arg(waitedMs)));
    // Typed before the box, so done before it: the view flipped already.
    QVERIFY2(app.view(p.size()) == p, "Swap typed during the wait was not done before the box showed");
    QVERIFY(app.pressUntil(kReturn, [&] { return !app.hasBox(); }));
    QVERIFY(app.shows(p));

    stop(SIGCONT);
    owner.kill();
    owner.waitForFinished(5000);
}

void TestWayland::pasteFromAnOwnerThatTakesItsTime_data()
{
    // Owner arguments; which picture the paste must show ("png", "bmp" or
    // "bigpng"), and within how long of the key. The reader's other answers
    // to a slow owner, and its bounds, are in tst_waylandreader; the
    // program's own bound in keysDuringAStalledPaste.
    QTest::addColumn<QStringList>("owner");
    QTest::addColumn<QString>("shows");
    QTest::addColumn<int>("withinMs");
    // A BMP whose header carries an alpha mask loses nothing a PNG would
    // keep: it need not wait. One without may be a copy with the alpha
    // dropped, so it waits for the PNG.
    QTest::newRow("PNG never answered, BMP with alpha mask at once")
        << QStringList{QStringLiteral("--offer"), QStringLiteral("image/png"), QStringLiteral("0"),
                       QStringLiteral("never"), QStringLiteral("png"), QStringLiteral("--offer"),
                       QStringLiteral("image/bmp"), QStringLiteral("0"), QStringLiteral("later"),
                       QStringLiteral("bmp-alpha")}
        << QStringLiteral("bmp") << 2000;
    QTest::newRow("PNG after 1.5 s, plain BMP at once")
        << QStringList{QStringLiteral("--offer"), QStringLiteral("image/png"), QStringLiteral("1500"),
                       QStringLiteral("later"), QStringLiteral("png"), QStringLiteral("--offer"),
                       QStringLiteral("image/bmp"), QStringLiteral("0"), QStringLiteral("later"), QStringLiteral("bmp")}
        << QStringLiteral("png") << 4500;
    // Qt 5 writes a format with one write() on the pipe and closes it: far
    // more than a pipe holds, so the pipe must block on its side.
    QTest::newRow("PNG larger than a pipe, in one write (Qt 5)")
        << QStringList{QStringLiteral("--offer"), QStringLiteral("image/png"), QStringLiteral("0"),
                       QStringLiteral("once"), QStringLiteral("bigpng")}
        << QStringLiteral("bigpng") << 3000;
}

void TestWayland::pasteFromAnOwnerThatTakesItsTime()
{
    if (qEnvironmentVariableIsSet("DISPLAY"))
        QSKIP("the native run covers this");
    QFETCH(QStringList, owner);
    QFETCH(QString, shows);
    QFETCH(int, withinMs);
    const QImage before = TestPictures::solid(40, 30, qRgb(20, 200, 20));
    const QImage png = TestPictures::solid(40, 30, qRgb(220, 20, 20));
    const QImage bmp = TestPictures::solid(40, 30, qRgb(20, 20, 220));
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The PNG carries an alpha channel, so that its first bytes never
    // prove a plain BMP the same picture.
    owner.replaceInStrings(QRegularExpression(QStringLiteral("^png$")),
                           saved(dir, png.convertToFormat(QImage::Format_ARGB32), "PNG"));
    owner.replaceInStrings(QRegularExpression(QStringLiteral("^bmp$")), saved(dir, bmp, "BMP"));
    const QImage bigPng = TestPictures::noise(300, 200);
    owner.replaceInStrings(QRegularExpression(QStringLiteral("^bigpng$")), saved(dir, bigPng, "PNG"));
    {
        const QString path = dir.filePath(QStringLiteral("with-alpha-mask.bmp"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(writeBmp(bmp.convertToFormat(QImage::Format_ARGB32))) > 0);
        owner.replaceInStrings(QRegularExpression(QStringLiteral("^bmp-alpha$")), path);
    }

    App app;
    QVERIFY(app.focus());
    QVERIFY(putOnClipboard(TestPictures::encode(before, "PNG"), QStringLiteral("image/png")));
    QVERIFY(app.pressUntil(kPasteA, [&] { return app.view(before.size()) == before; }));
    QVERIFY(clearClipboard());
    Owner other(owner);
    QVERIFY(other.ready());

    QElapsedTimer paste;
    QVERIFY(startPaste(other, paste));
    const QImage expected = shows == QLatin1String("png")   ? png
                            : shows == QLatin1String("bmp") ? bmp
                                                            : bigPng.copy(QRect(QPoint(), png.size()));
    const bool ended = QTest::qWaitFor([&] { return app.hasBox() || app.view(png.size()) == expected; },
                                       withinMs + 10000);
    const qint64 ms = paste.elapsed();
    if (!ended) {
        const QImage view = app.view(png.size());
        QFAIL(qPrintable(QStringLiteral("after %1 ms the view shows %2; the owner was asked for %3")
                             .arg(ms)
                             .arg(view == before ? QStringLiteral("the picture before")
                                  : view == bmp  ? QStringLiteral("the BMP")
                                  : view == png  ? QStringLiteral("the PNG")
                                                 : QStringLiteral("something else"))
                             .arg(other.asked().join(QStringLiteral(", ")))));
    }
    qInfo("%s after %lld ms", app.hasBox() ? "error box" : "picture shown", ms);
    QVERIFY2(!app.hasBox(), "an error box instead of the picture");
    QVERIFY2(ms <= withinMs, qPrintable(QString::number(ms)));
}

void TestWayland::waitEndedByTheUser_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("Escape") << QStringLiteral("escape");
    QTest::newRow("SIGTERM") << QStringLiteral("sigterm");
    QTest::newRow("window closed") << QStringLiteral("close");
}

// An owner that never answers: the wait is the user's to end, at once.
void TestWayland::waitEndedByTheUser()
{
    if (qEnvironmentVariableIsSet("DISPLAY"))
        QSKIP("the native run covers this");
    QFETCH(QString, how);
    const QImage before = TestPictures::solid(40, 30, qRgb(20, 200, 20));
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    App app;
    QVERIFY(app.focus());
    QVERIFY(putOnClipboard(TestPictures::encode(before, "PNG"), QStringLiteral("image/png")));
    QVERIFY(app.pressUntil(kPasteA, [&] { return app.view(before.size()) == before; }));
    QVERIFY(clearClipboard());
    Owner other({QStringLiteral("--offer"), QStringLiteral("image/png"), QStringLiteral("0"), QStringLiteral("never"),
                 saved(dir, TestPictures::solid(40, 30, qRgb(220, 20, 20)), "PNG")});
    QVERIFY(other.ready());
    // Into the wait: the program has asked for the PNG.
    QElapsedTimer paste;
    QVERIFY(startPaste(other, paste));
    QElapsedTimer ended;
    ended.start();
    if (how != QLatin1String("escape")) {
        if (how == QLatin1String("sigterm"))
            ::kill(pid_t(app.pid()), SIGTERM);
        else
            app.command(QStringLiteral("kill"));
        QVERIFY(app.process().waitForFinished(10000));
        qInfo("ended %lld ms after the %s", ended.elapsed(), qPrintable(how));
        QCOMPARE(app.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.process().exitCode(), 0);
        QVERIFY(ended.elapsed() < 2000);
    } else {
        keys({QStringLiteral("-k"), QStringLiteral("Escape")});
        // Swap shows the empty slot B once the wait is over: the window is
        // taking keys again, with no box in the way.
        keys(kSwap);
        QVERIFY(QTest::qWaitFor([&] { return app.view(before.size()) != before; }, 5000));
        qInfo("given up and Swap done %lld ms after Escape", ended.elapsed());
        QVERIFY(!app.hasBox());
        // wtype's keys can go astray on a loaded machine; a Swap repeated
        // only after its effect failed to show cannot overshoot.
        QVERIFY(app.pressUntil(kSwap, [&] { return app.view(before.size()) == before; }));
    }
}

// While a paste waits, the window goes on drawing itself. On Wayland the
// compositor keeps what a window last drew, so a window mapped over it and
// removed asks nothing of it; a change of the output's scale does: until the
// window draws again, the compositor shows its old pixels scaled up.
// Meanwhile the pointer over it turns busy, where the session draws one.
void TestWayland::windowAliveDuringAWait()
{
    if (qEnvironmentVariableIsSet("DISPLAY"))
        QSKIP("the native run covers this");
    const QImage before = TestPictures::checkerboard(40, 30);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    App app;
    QVERIFY(app.focus());
    QVERIFY(putOnClipboard(TestPictures::encode(before, "PNG"), QStringLiteral("image/png")));
    QVERIFY(app.pressUntil(kPasteA, [&] { return app.view(before.size()) == before; }));
    QVERIFY(clearClipboard());
    Owner other({QStringLiteral("--offer"), QStringLiteral("image/png"), QStringLiteral("0"), QStringLiteral("never"),
                 saved(dir, TestPictures::solid(40, 30, qRgb(220, 20, 20)), "PNG")});
    QVERIFY(other.ready());
    const QPoint pointer = app.main()->rect.center();
    swaymsg(QStringLiteral("seat - cursor set %1 %2").arg(pointer.x()).arg(pointer.y()));
    const QRect aroundPointer(pointer - QPoint(24, 24), QSize(48, 48));
    const auto shotWithCursor = [&] { return shot(aroundPointer, true); };
    QTest::qWait(300);
    const QImage idleCursor = shotWithCursor();

    QElapsedTimer paste;
    QVERIFY(startPaste(other, paste));
    if (idleCursor == shot(aroundPointer))
        qInfo("this session draws no pointer: the busy cursor cannot be seen here");
    else
        QVERIFY2(QTest::qWaitFor([&] { return shotWithCursor() != idleCursor; }, 3000),
                 "the pointer did not change during the wait");

    setScale(2);
    QVERIFY2(app.shows(before, 2), "the waiting window did not draw itself at the new scale");
    QVERIFY(!app.hasBox());
    setScale(1);
    QVERIFY(app.shows(before));

    // Still the same wait: Escape ends it, and Swap then shows the empty slot B.
    QVERIFY(app.focus());
    keys({QStringLiteral("-k"), QStringLiteral("Escape")});
    keys(kSwap);
    QVERIFY(QTest::qWaitFor([&] { return app.view(before.size()) != before; }, 5000));
    QVERIFY(!app.hasBox());
}

void TestWayland::anyOfferSurvives_data()
{
    QTest::addColumn<int>("types");
    QTest::addColumn<int>("nameLength");
    QTest::newRow("5000 types") << 5000 << 0;
    QTest::newRow("65,000 types") << 65000 << 0;
    QTest::newRow("500 types of 1000 characters") << 500 << 1000;
}

// The compositor sends every data device of the focused client another
// program's whole list of types at each focus change, in one go, and drops a
// client whose socket fills meanwhile. The offer is made while the focus is
// elsewhere, as it is while a user copies in another program: each burst
// then meets one program at a time, which two processors kept busy by the
// rest of the suite must be able to keep up with.
void TestWayland::anyOfferSurvives()
{
    if (qEnvironmentVariableIsSet("DISPLAY"))
        QSKIP("the native run covers this");
    QFETCH(int, types);
    QFETCH(int, nameLength);
    const QImage p = TestPictures::solid(40, 30, qRgb(200, 120, 20));
    const QImage q = TestPictures::solid(40, 30, qRgb(20, 120, 200));
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    App app;
    QVERIFY(app.focus());
    QVERIFY(putOnClipboard(TestPictures::encode(p, "PNG"), QStringLiteral("image/png")));
    QVERIFY(app.pressUntil(kPasteB, [&] { return app.view(p.size()) == p; }));
    QVERIFY(clearClipboard());
    // An empty workspace of its own each time, so that a row that ended
    // away from the program's leaves none for the next to start on.
    static int away = 0;
    const auto focusAway = [&] {
        return swaymsg(QStringLiteral("workspace away-%1").arg(++away))
            && QTest::qWaitFor([&] { const auto w = app.main(); return w && !w->focused; }, kWaitMs);
    };

    QVERIFY(focusAway());
    // The owner meets its own list as the compositor makes it the
    // selection, and on busy processors the compositor can drop it for that
    // as it can the program: that says nothing of the program, so it
    // offers again.
    const QString picture = saved(dir, q, "PNG");
    std::optional<Owner> owner;
    for (int attempt = 0; attempt < 3 && !(owner && owner->ready()); ++attempt)
        owner.emplace(QStringList{QStringLiteral("--junk"), QString::number(types), QStringLiteral("--junk-length"),
                                  QString::number(nameLength), QStringLiteral("--offer"), QStringLiteral("image/png"),
                                  QStringLiteral("0"), QStringLiteral("later"), picture},
                      4 * kWaitMs);
    Owner &other = *owner;
    QVERIFY(other.ready());
    // The focus coming back brings the whole list; so does the paste, to
    // the data device it reads through; and the focus again, once the
    // program has answered.
    const bool focused = app.focus();
    QVERIFY2(app.process().state() == QProcess::Running, "dropped as the focus came");
    QVERIFY(focused);
    // The owner is asked once the list has come: only then is the screen
    // looked at, so that nothing else takes a processor while it comes.
    QVERIFY(app.pressUntil(kPasteA, [&] {
        return other.asked().contains(QStringLiteral("image/png")) || app.process().state() != QProcess::Running;
    }));
    QVERIFY2(app.process().state() == QProcess::Running, "dropped during the paste");
    QVERIFY(app.shows(q));
    QVERIFY(focusAway());
    const bool focusedAgain = app.focus();
    QVERIFY2(app.process().state() == QProcess::Running, "dropped as the focus came again");
    QVERIFY(focusedAgain);
    QVERIFY(app.pressUntil(kSwap, [&] { return app.view(p.size()) == p; }));
    QCOMPARE(app.process().state(), QProcess::Running);
}

void TestWayland::checkerboardOnScaledOutput_data()
{
    QTest::addColumn<int>("scale");
    QTest::newRow("scale 2") << 2;
    QTest::newRow("scale 3") << 3;
}

void TestWayland::checkerboardOnScaledOutput()
{
    if (qEnvironmentVariableIsSet("DISPLAY"))
        QSKIP("the native run covers this");
    QFETCH(int, scale);
    // Qt 6.4 takes an output's scale when a window first shows on it.
    setScale(scale);
    const QImage board = TestPictures::checkerboard(64, 48);
    App app;
    QVERIFY(app.focus());
    // The window keeps the layout's size in layout pixels: not shrunk.
    QCOMPARE(app.main()->rect.size(), QSize(482, 514));
    QVERIFY(putOnClipboard(TestPictures::encode(board, "PNG"), QStringLiteral("image/png")));
    QVERIFY(app.pressUntil(kPasteA, [&] { return app.view(board.size(), scale) == board; }));
    QCOMPARE(app.view(board.size() + QSize(2, 2), scale).copy(0, 0, 64, 48), board);
    // The thumbnail shows it at its natural size too: imA is at (369, 17).
    const QRect window = app.main()->rect;
    const QImage thumb = shot(QRect(window.topLeft() + QPoint(369, 17), QSize(105, 106)));
    QCOMPARE(thumb.size(), QSize(105, 106) * scale);
    QCOMPARE(thumb.copy(0, 0, 64, 48), board);
    QCOMPARE(thumb.pixel(64, 0), qRgb(50, 50, 50));
    QCOMPARE(thumb.pixel(0, 48), qRgb(50, 50, 50));
    // The chrome is drawn at the output's scale, not enlarged: Panel2's
    // one-pixel bevel is scale device pixels wide, and a caption's glyphs
    // have edges that enlargement would never make.
    const QImage button = shot(QRect(window.topLeft() + QPoint(360 + 24, 128), QSize(75, 25)));
    QSet<QRgb> colours;
    for (int y = 0; y < button.height(); ++y)
        for (int x = 0; x < button.width(); ++x)
            colours.insert(button.pixel(x, y));
    bool blocky = true;
    for (int y = 0; y + 1 < button.height() && blocky; y += scale)
        for (int x = 0; x + 1 < button.width() && blocky; x += scale)
            for (int dy = 0; dy < scale && blocky; ++dy)
                for (int dx = 0; dx < scale && blocky; ++dx)
                    blocky = button.pixel(x + dx, y + dy) == button.pixel(x, y);
    QVERIFY2(!blocky, "the button is drawn as scale x scale blocks: enlarged by the compositor");
}

void TestWayland::fractionalScaleIsExact_data()
{
    // The output's scales in turn: the program starts at the first and
    // follows each next one while it runs. A thumbnail at 1.5 holds 156 x 159
    // device pixels, at 1.25 130 x 130 (the strip of the view that is not a
    // whole number of device pixels everywhere stays grey); B, a picture of
    // two-pixel cells twice that wide, shows there shrunk to half, each of
    // its device pixels one picture pixel, not a blend.
    QTest::addColumn<QList<qreal>>("scales");
    QTest::addColumn<int>("thumbnailWidth");
    QTest::newRow("at 1.5") << QList<qreal>{1.5} << 156;
    QTest::newRow("at 1.25") << QList<qreal>{1.25} << 130;
    QTest::newRow("1 to 1.5 to 1") << QList<qreal>{1, 1.5, 1} << 156;
    // Qt keeps drawing at 2: only the views' own surface follows.
    QTest::newRow("2 to 1.5") << QList<qreal>{2, 1.5} << 156;
}

void TestWayland::fractionalScaleIsExact()
{
    if (qEnvironmentVariableIsSet("DISPLAY"))
        QSKIP("the native run covers this");
    QFETCH(QList<qreal>, scales);
    QFETCH(int, thumbnailWidth);
    const QImage a = TestPictures::checkerboard(64, 48);
    const QImage b = cells(thumbnailWidth * 2, thumbnailWidth, 2);
    setScale(scales.first());
    App app;
    QVERIFY(app.focus());
    QVERIFY(putOnClipboard(TestPictures::encode(a, "PNG"), QStringLiteral("image/png")));
    QVERIFY(app.pressUntil(kPasteA, [&] { return exact(app, QPoint(0, 0), a, scales.first()).isEmpty(); }));
    QVERIFY(putOnClipboard(TestPictures::encode(b, "PNG"), QStringLiteral("image/png")));
    QVERIFY(app.pressUntil(kPasteB, [&] { return exact(app, QPoint(0, 0), b, scales.first()).isEmpty(); }));

    // The main view shows B, thumbnail A (at (369, 17) in the window) A at
    // its natural size; thumbnail B (at (368, 177)) is checked only where its
    // shrinking is known.
    const auto allExact = [&](qreal scale, QString *why) {
        *why = exact(app, QPoint(0, 0), b, scale);
        if (why->isEmpty())
            *why = exact(app, QPoint(369, 17), a, scale);
        if (why->isEmpty() && scale != std::floor(scale))
            *why = exactlyShrunk(app, QPoint(368, 177), QSize(thumbnailWidth, thumbnailWidth / 2), scale);
        return why->isEmpty();
    };
    QString why;
    for (qsizetype i = 0; i < scales.size(); ++i) {
        const qreal scale = scales.at(i);
        if (i > 0) {
            setScale(scale);
            QElapsedTimer clock;
            clock.start();
            QVERIFY2(QTest::qWaitFor([&] { return allExact(scale, &why); }, 2000),
                     qPrintable(QStringLiteral("at %1: %2").arg(scale).arg(why)));
            qInfo("exact at %g after %lld ms", scale, qint64(clock.elapsed()));
        }
        QVERIFY2(QTest::qWaitFor([&] { return allExact(scale, &why); }, 2000),
                 qPrintable(QStringLiteral("at %1: %2").arg(scale).arg(why)));
        // The compositor places the window at layout pixels, which at 1.5 or
        // 1.25 fall between device pixels; a step of one each way moves it
        // to the other kinds of place.
        const QPoint at = app.main()->rect.topLeft();
        for (const QPoint step : {QPoint(1, 0), QPoint(0, 1), QPoint(1, 1)}) {
            const QPoint to = at + step;
            app.command(QStringLiteral("move position %1 %2").arg(to.x()).arg(to.y()));
            QVERIFY(QTest::qWaitFor([&] { return app.main()->rect.topLeft() == to; }, kWaitMs));
            QVERIFY2(QTest::qWaitFor([&] { return allExact(scale, &why); }, 2000),
                     qPrintable(QStringLiteral("at %1, window at %2,%3: %4").arg(scale).arg(to.x()).arg(to.y()).arg(why)));
        }
    }
    QVERIFY(app.focus());
    QVERIFY(app.pressUntil(kSwap, [&] { return exact(app, QPoint(0, 0), a, scales.last()).isEmpty(); }));
}

void TestWayland::ownSurfaceFollowsTheView()
{
    if (qEnvironmentVariableIsSet("DISPLAY"))
        QSKIP("the native run covers this");
    // The views' surface lies over the window, unclipped: where the window
    // grows too narrow for the main view, the view is left with no width
    // (and Qt paints it no more), and the picture must go with it rather
    // than stay over the buttons.
    setScale(1.5);
    const QImage board = TestPictures::checkerboard(64, 48);
    App app;
    QVERIFY(app.focus());
    QVERIFY(putOnClipboard(TestPictures::encode(board, "PNG"), QStringLiteral("image/png")));
    QVERIFY(app.pressUntil(kPasteA, [&] { return exact(app, QPoint(0, 0), board, 1.5).isEmpty(); }));
    const auto resize = [&](int width) {
        app.command(QStringLiteral("resize set width %1 px").arg(width));
        return QTest::qWaitFor([&] { return app.main()->rect.width() == width; }, kWaitMs);
    };
    QVERIFY(resize(81));
    QVERIFY(QTest::qWaitFor([&] { return !exact(app, QPoint(0, 0), board, 1.5).isEmpty(); }, 2000));
    QVERIFY(resize(482));
    QVERIFY(QTest::qWaitFor([&] { return exact(app, QPoint(0, 0), board, 1.5).isEmpty(); }, 2000));
}

void TestWayland::scaleChangedWhileRunning_data()
{
    QTest::addColumn<qreal>("from");
    QTest::addColumn<qreal>("to");
    QTest::newRow("2 to 1") << 2.0 << 1.0;
    QTest::newRow("1 to 2") << 1.0 << 2.0;
    QTest::newRow("1 to 3") << 1.0 << 3.0;
}

void TestWayland::scaleChangedWhileRunning()
{
    if (qEnvironmentVariableIsSet("DISPLAY"))
        QSKIP("the native run covers this");
    QFETCH(qreal, from);
    QFETCH(qreal, to);
    setScale(from);
    const QImage a = TestPictures::checkerboard(64, 48);
    const QImage b = a.mirrored(true, false);
    App app;
    QVERIFY(app.focus());
    QVERIFY(putOnClipboard(TestPictures::encode(a, "PNG"), QStringLiteral("image/png")));
    QVERIFY(app.pressUntil(kPasteA, [&] { return !app.view(QSize(64, 48)).isNull() && app.view(QSize(64, 48)).pixel(0, 0) == qRgb(0, 0, 0); }));
    QVERIFY(putOnClipboard(TestPictures::encode(b, "PNG"), QStringLiteral("image/png")));
    QVERIFY(app.pressUntil(kPasteB, [&] { return app.view(QSize(64, 48)).pixel(0, 0) == qRgb(255, 255, 255); }));

    setScale(to);
    const int scale = int(to);
    // The main view shows B, the thumbnails A and B, each picture pixel one
    // screen pixel at the new scale; the window is made again for it, and
    // keeps the keyboard.
    const auto exact = [&] {
        const auto w = app.main();
        if (!w)
            return false;
        const QImage window = shot(w->rect);
        if (window.size() != w->rect.size() * scale)
            return false;
        return window.copy(0, 0, 64, 48) == b && window.copy(QRect(QPoint(369, 17) * scale, a.size())) == a
            && window.copy(QRect(QPoint(368, 177) * scale, b.size())) == b;
    };
    QElapsedTimer clock;
    clock.start();
    QVERIFY(QTest::qWaitFor(exact, 2000));
    qInfo("exact again after %lld ms", qint64(clock.elapsed()));
    QVERIFY(app.focus());
    QVERIFY(app.pressUntil(kSwap, [&] { return app.view(a.size(), scale) == a; }));
}

void TestWayland::xwaylandBridgesTheClipboard()
{
    if (!qEnvironmentVariableIsSet("DISPLAY"))
        QSKIP("runs in a session started with --xwayland");
    const QImage p = TestPictures::solid(40, 30, qRgb(200, 100, 0));
    // The X11 plugin on the Wayland desktop.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    QProcess x11;
    x11.setProcessEnvironment(env);
    x11.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    x11.start(QStringLiteral(KOLVATRA_EXE), {});
    QVERIFY(x11.waitForStarted(10000));
    // Xwayland windows carry no pid in sway's tree; the title tells them.
    auto window = [] { return findWindow(QStringLiteral("Kolvatra 1.0")); };
    QVERIFY(QTest::qWaitFor([&] { return window().has_value(); }, kWaitMs));
    swaymsg(QStringLiteral("[title=\"^Kolvatra 1.0$\"] focus"));
    QVERIFY(QTest::qWaitFor([&] { auto w = window(); return w && w->focused; }, kWaitMs));
    auto view = [&] { return shot(QRect(window()->rect.topLeft(), p.size())); };

    // Wayland to X11: a picture from wl-copy pasted into the X11 program.
    QVERIFY(putOnClipboard(TestPictures::encode(p, "PNG"), QStringLiteral("image/png")));
    bool pasted = false;
    for (int attempt = 0; attempt < 4 && !pasted; ++attempt) {
        keys(kPasteA);
        pasted = QTest::qWaitFor([&] { return view() == p; }, 4000);
    }
    QVERIFY(pasted);

    // X11 to Wayland: its Copy read back by wl-paste.
    QVERIFY(clearClipboard());
    keys(kCopyFromStart);
    QVERIFY(QTest::qWaitFor([] { return offered().contains(QStringLiteral("image/png")); }, kWaitMs));
    QCOMPARE(readClipboard(QStringLiteral("image/png")), p);

    x11.terminate();
    QVERIFY(x11.waitForFinished(10000));
}

// Sway's bridge from Xwayland (wlroots 0.15) writes each piece of an X11
// owner's transfer into the program's pipe at once and, where the pipe is
// full just then, ends the transfer as if it were whole. The program is
// stopped while the owner sends, as a busy reader would be, so that this
// happens for certain: the picture that came cut short is asked for once
// more, and pasted whole.
void TestWayland::xwaylandTransferCutShortIsAskedAgain()
{
    if (!qEnvironmentVariableIsSet("DISPLAY"))
        QSKIP("runs in a session started with --xwayland");
    // Three times what the program's pipe holds, in pieces of 64 KiB.
    const QImage p = TestPictures::noise(1024, 1024);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString png = saved(dir, p, "PNG");
    QVERIFY(QFileInfo(png).size() > 3 * 1024 * 1024);

    App app;
    QVERIFY(app.shown());
    // An X11 program copies from a window of its own that has the focus,
    // and sends a piece each 20 ms after the last was taken.
    QProcess x11;
    x11.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    x11.start(QStringLiteral(SELECTIONOWNER_EXE), {QStringLiteral("--window"), QStringLiteral("X11 owner"),
                                                   QStringLiteral("--offer"), QStringLiteral("image/png"),
                                                   QStringLiteral("20"), QStringLiteral("pieces"), png});
    QByteArray said;
    const auto saidCount = [&](const QByteArray &line) {
        said += x11.readAllStandardOutput();
        return said.count(line + '\n');
    };
    QVERIFY(QTest::qWaitFor([&] { return saidCount("ready") == 1; }, kWaitMs));
    QVERIFY(QTest::qWaitFor([] { return offered().contains(QStringLiteral("image/png")); }, kWaitMs));
    QVERIFY(app.focus());

    bool asked = false;
    for (int attempt = 0; attempt < 4 && !asked; ++attempt) {
        keys(kPasteA);
        asked = QTest::qWaitFor([&] { return saidCount("asked image/png") > 0; }, 4000);
    }
    QVERIFY(asked);
    {
        const pid_t pid = pid_t(app.pid());
        struct Stopped
        {
            pid_t pid;
            ~Stopped() { ::kill(pid, SIGCONT); }
        } stopped{pid};
        QCOMPARE(::kill(pid, SIGSTOP), 0);
        // The bridge gives the transfer up with the window it received it in.
        QVERIFY(QTest::qWaitFor([&] { return saidCount("gone image/png") == 1; }, kWaitMs));
    }
    QVERIFY(QTest::qWaitFor([&] { return saidCount("asked image/png") == 2 || app.hasBox(); }, kWaitMs));
    QVERIFY2(!app.hasBox(), "the paste ended in a message");
    QVERIFY(app.shows(p.copy(0, 0, 64, 48)));

    // Whole: the program's Copy of it, read back, once the owner has lost
    // the clipboard to it.
    keys(kCopyFromStart);
    QVERIFY(x11.waitForFinished(kWaitMs));
    QCOMPARE(readClipboard(QStringLiteral("image/png")), p);
    QCOMPARE(saidCount("asked image/png"), 2);
}

namespace {

// The ctest entry that runs each function, each in a sway session of its
// own, side by side: the long waits on other programs are spread over them
// rather than added up.
const QHash<QString, QString> kGroups{
    {QStringLiteral("keysDuringAStalledPaste"), QStringLiteral("waits")},
    {QStringLiteral("windowAliveDuringAWait"), QStringLiteral("waits")},
    {QStringLiteral("wholeJobWithAnotherProgram"), QStringLiteral("owners")},
    {QStringLiteral("slowReaderDoesNotFreezeTheWindow"), QStringLiteral("owners")},
    {QStringLiteral("pasteFromAnOwnerThatTakesItsTime"), QStringLiteral("owners")},
    {QStringLiteral("waitEndedByTheUser"), QStringLiteral("owners")},
    {QStringLiteral("anyOfferSurvives"), QStringLiteral("offers")},
    {QStringLiteral("bigCopyPastedBySecondInstance"), QStringLiteral("copies")},
    {QStringLiteral("bigCopyReadLeavesTheWindowAnswering"), QStringLiteral("copies")},
    {QStringLiteral("checkerboardOnScaledOutput"), QStringLiteral("scales")},
    {QStringLiteral("fractionalScaleIsExact"), QStringLiteral("scales")},
    {QStringLiteral("ownSurfaceFollowsTheView"), QStringLiteral("scales")},
    {QStringLiteral("scaleChangedWhileRunning"), QStringLiteral("scales")},
    {QStringLiteral("xwaylandBridgesTheClipboard"), QStringLiteral("xwayland")},
    {QStringLiteral("xwaylandTransferCutShortIsAskedAgain"), QStringLiteral("xwayland")},
};

} // namespace

// "--group NAME" runs that group's functions; without it every function
// runs but the one that needs Xwayland, unless a session started with
// --xwayland names it, so that no run reports a function it could not run
// as skipped. KOLVATRA_TEST_LEAVE_OUT names functions left out either way.
int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    TestWayland test;
    QTEST_SET_MAIN_SOURCE_PATH
    QStringList args = app.arguments();
    QStringList functions = TestSupport::testFunctions(test);
    const QStringList leftOut = qEnvironmentVariable("KOLVATRA_TEST_LEAVE_OUT").split(QLatin1Char(','), Qt::SkipEmptyParts);
    const qsizetype group = args.indexOf(QStringLiteral("--group"));
    if (group > 0) {
        if (group + 1 >= args.size())
            qFatal("--group needs a name");
        const QString name = args.at(group + 1);
        args.remove(group, 2);
        // A function in no group would run in no entry.
        for (const QString &function : std::as_const(functions))
            if (!kGroups.contains(function))
                qFatal("%s is in no group: add it to kGroups", qPrintable(function));
        QStringList chosen;
        for (const QString &function : std::as_const(functions))
            if (kGroups.value(function) == name && !leftOut.contains(function))
                chosen << function;
        if (chosen.isEmpty())
            qFatal("no function in group %s", qPrintable(name));
        return QTest::qExec(&test, args + chosen);
    }
    const bool named = std::any_of(args.cbegin() + 1, args.cend(), [&](const QString &arg) {
        return functions.contains(arg.section(QLatin1Char(':'), 0, 0));
    });
    if (!named) {
        if (!qEnvironmentVariableIsSet("DISPLAY")) {
            functions.removeAll(QStringLiteral("xwaylandBridgesTheClipboard"));
            functions.removeAll(QStringLiteral("xwaylandTransferCutShortIsAskedAgain"));
        }
        // And those KOLVATRA_TEST_LEAVE_OUT names.
        for (const QString &left : leftOut)
            functions.removeAll(left);
        args += functions;
    }
    return QTest::qExec(&test, args);
}
#include "tst_wayland.moc"
