// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

// The program as a process: how it ends, that a stale Wayland variable does
// not keep it off X11, and the title it takes from its file name. Drives the
// real executable on a private X server with wmctrl and xdotool.
#include "desktop.h"
#include "otherprogram.h"
#include "testpictures.h"

#include "codecs/writers/pngwriter.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using Desktop::press;
using Desktop::pressUntil;
using Desktop::windows;
using OtherProgram::ClipboardOwner;

namespace {

const QString kMainTitle = QStringLiteral("Kolvatra 1.0");

QString run(const QString &program, const QStringList &args)
{
    return OtherProgram::run(program, args).text();
}

bool waitForWindow(const QString &title)
{
    return QTest::qWaitFor([&] { return !Desktop::windows(title).isEmpty(); }, 15000);
}

// Answers an error box with Enter.
bool dismiss(const QString &title)
{
    return Desktop::pressUntil(Desktop::windows(title).value(0), QStringLiteral("Return"),
                               [&] { return Desktop::windows(title).isEmpty(); });
}

// Whether the program has ended, or ends within the time. Its end may have
// been noticed already while a helper command ran.
bool hasEnded(QProcess *process, int timeoutMs)
{
    return QTest::qWaitFor([process] { return process->state() == QProcess::NotRunning; }, timeoutMs);
}

// Where the main window's client area starts on the screen.
QPoint clientOrigin(const QString &id)
{
    const QRect client = Desktop::clientRect(id);
    return client.isValid() ? client.topLeft() : QPoint(-1, -1);
}

QImage grab(const QPoint &at, const QSize &size)
{
    return Desktop::grab(QRect(at, size));
}

} // namespace

class TestApp : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void closeRequestsEndIt_data();
    void closeRequestsEndIt();
    void titleFromFileName();
    void goneWaylandSocketLeavesX11();
    void wholeJobAcrossPrograms();
    void stalledReaderDoesNotFreezeTheWindow();
    void endsWhileACopyIsEncoded();

private:
    QProcess *start(const QString &exe = QStringLiteral(KOLVATRA_EXE));
};

void TestApp::initTestCase()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("needs an X server");
    for (const char *tool : {"wmctrl", "xprop"})
        if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
            QSKIP(qPrintable(QStringLiteral("needs %1").arg(QLatin1String(tool))));
    if (const QStringList missing = OtherProgram::missingTools() + Desktop::missing(); !missing.isEmpty())
        QSKIP(qPrintable(QStringLiteral("needs ") + missing.join(QLatin1String(", "))));
    if (run(QStringLiteral("wmctrl"), {QStringLiteral("-m")}).isEmpty())
        QSKIP("needs a window manager");
}

QProcess *TestApp::start(const QString &exe)
{
    auto *p = new QProcess(this);
    p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p->start(exe, {});
    return p;
}

void TestApp::closeRequestsEndIt_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("close request from the desktop") << "wmctrl";
    QTest::newRow("window menu shortcut") << "alt+F4";
    QTest::newRow("session end signal") << "SIGTERM";
}

void TestApp::closeRequestsEndIt()
{
    QFETCH(QString, how);
    QProcess *p = start();
    QVERIFY(waitForWindow(kMainTitle));
    if (how == QLatin1String("wmctrl")) {
        run(QStringLiteral("wmctrl"), {QStringLiteral("-c"), kMainTitle});
    } else if (how == QLatin1String("alt+F4")) {
        pressUntil(windows(kMainTitle).value(0), QStringLiteral("alt+F4"),
                   [&] { return p->state() == QProcess::NotRunning; });
    } else {
        ::kill(pid_t(p->processId()), SIGTERM);
    }
    // Promptly, with no question asked first.
    QVERIFY(hasEnded(p, 5000));
    QCOMPARE(p->exitStatus(), QProcess::NormalExit);
    QCOMPARE(p->exitCode(), 0);
    delete p;
}

void TestApp::titleFromFileName()
{
    // The program's file name gives the title every error box carries.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString exe = dir.filePath(QStringLiteral("FLIP.Tool.bin"));
    QVERIFY(QFile::copy(QStringLiteral(KOLVATRA_EXE), exe));
    QVERIFY(QFile::setPermissions(exe, QFile::permissions(exe) | QFileDevice::ExeOwner));
    // Nothing on the clipboard of a fresh server: Paste A must fail.
    QProcess *p = start(exe);
    QVERIFY(waitForWindow(kMainTitle));
    const QString id = windows(kMainTitle).value(0);
    QVERIFY(pressUntil(id, QStringLiteral("a"), [] { return !windows(QStringLiteral("Flip")).isEmpty(); }));
    const QString box = windows(QStringLiteral("Flip")).value(0);
    QVERIFY(run(QStringLiteral("xprop"), {QStringLiteral("-id"), box, QStringLiteral("WM_CLASS")}).contains(QLatin1String("Flip")));
    QVERIFY(dismiss(QStringLiteral("Flip")));
    // The program goes on after the error.
    QVERIFY(!windows(kMainTitle).isEmpty());
    run(QStringLiteral("wmctrl"), {QStringLiteral("-c"), kMainTitle});
    QVERIFY(hasEnded(p, 5000));
    QCOMPARE(p->exitCode(), 0);
    delete p;
}

void TestApp::goneWaylandSocketLeavesX11()
{
    // A Wayland session's variable left behind in an X11 desktop: the
    // program still starts there, on X11.
    QTemporaryDir runtime;
    QVERIFY(runtime.isValid());
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("wayland-gone"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(KOLVATRA_EXE), {});
    QVERIFY2(waitForWindow(kMainTitle), p.readAllStandardError().constData());
    run(QStringLiteral("wmctrl"), {QStringLiteral("-c"), kMainTitle});
    QVERIFY(hasEnded(&p, 5000));
    QCOMPARE(p.exitCode(), 0);
}

void TestApp::wholeJobAcrossPrograms()
{
    QImage p(40, 30, QImage::Format_RGB32);
    p.fill(qRgb(220, 20, 20));
    p.setPixel(5, 6, qRgb(1, 2, 3));
    QImage q(40, 30, QImage::Format_RGB32);
    q.fill(qRgb(20, 20, 220));
    q.setPixel(7, 8, qRgb(250, 251, 252));

    QProcess *app = start();
    QVERIFY(waitForWindow(kMainTitle));
    const QString id = windows(kMainTitle).value(0);
    const QPoint origin = clientOrigin(id);
    QVERIFY(origin.x() >= 0);
    auto shows = [&](const QImage &expected) {
        return QTest::qWaitFor([&] { return grab(origin, expected.size()) == expected; }, 5000);
    };
    auto swapShows = [&](const QImage &expected) {
        return pressUntil(id, QStringLiteral("s"), [&] { return grab(origin, expected.size()) == expected; });
    };

    {
        const auto other = ClipboardOwner::xclip(QStringLiteral("image/png"), TestPictures::encode(p, "png"));
        QVERIFY(other->ready());
        QVERIFY(pressUntil(id, QStringLiteral("a"), [&] { return grab(origin, p.size()) == p; }));
    }
    {
        const auto other = ClipboardOwner::xclip(QStringLiteral("image/png"), TestPictures::encode(q, "png"));
        QVERIFY(other->ready());
        QVERIFY(pressUntil(id, QStringLiteral("alt+b"), [&] { return grab(origin, q.size()) == q; }));
    }
    QVERIFY(swapShows(p));
    QVERIFY(swapShows(q));

    // Text on the clipboard: an error box, and nothing changes.
    {
        const auto other = ClipboardOwner::xclip(QStringLiteral("UTF8_STRING"), "just text");
        QVERIFY(other->ready());
        QVERIFY(pressUntil(id, QStringLiteral("a"), [] { return !windows(QStringLiteral("kolvatra")).isEmpty(); }));
        QVERIFY(dismiss(QStringLiteral("kolvatra")));
    }
    QVERIFY(shows(q));
    QVERIFY(swapShows(p)); // the caption still said "&Swap B"

    // Copy: Tab from Paste A reaches Copy; another program reads the picture.
    // Not repeated: a second round of Tabs would move the focus on.
    press(id, QStringLiteral("Tab Tab Tab Return"));
    QImage copied;
    QVERIFY(QTest::qWaitFor([&] {
        return copied.loadFromData(OtherProgram::readClipboard(QStringLiteral("image/png"), 5000).out, "PNG");
    }, 10000));
    QCOMPARE(copied.convertToFormat(QImage::Format_RGB32), p);
    QVERIFY(shows(p));

    run(QStringLiteral("wmctrl"), {QStringLiteral("-c"), kMainTitle});
    QVERIFY(hasEnded(app, 15000));
    QCOMPARE(app->exitCode(), 0);
    delete app;
}

// A reader that stops taking a big Copy halfway holds up nothing but itself.
void TestApp::stalledReaderDoesNotFreezeTheWindow()
{
    QImage small(40, 30, QImage::Format_RGB32);
    small.fill(qRgb(10, 200, 10));
    // Far more than one piece of a transfer.
    QImage big(1500, 1500, QImage::Format_RGB32);
    for (int y = 0; y < big.height(); ++y)
        for (int x = 0; x < big.width(); ++x)
            big.setPixel(x, y, qRgb((x * 7 + y) & 0xff, (x ^ y) & 0xff, (x * y) & 0xff));

    QProcess *app = start();
    QVERIFY(waitForWindow(kMainTitle));
    const QString id = windows(kMainTitle).value(0);
    const QPoint origin = clientOrigin(id);
    QVERIFY(origin.x() >= 0);
    const QSize corner(64, 64);
    {
        const auto other = ClipboardOwner::xclip(QStringLiteral("image/png"), TestPictures::encode(small, "png"));
        QVERIFY(other->ready());
        QVERIFY(pressUntil(id, QStringLiteral("a"), [&] { return grab(origin, small.size()) == small; }));
    }
    {
        const auto other = ClipboardOwner::xclip(QStringLiteral("image/bmp"), TestPictures::encode(big, "bmp"));
        QVERIFY(other->ready());
        QVERIFY(pressUntil(id, QStringLiteral("alt+b"), [&] { return grab(origin, corner) == big.copy({{0, 0}, corner}); }));
    }
    press(id, QStringLiteral("Tab Tab Tab Return"));
    QVERIFY(QTest::qWaitFor([] { return OtherProgram::clipboardTypes().contains(QStringLiteral("image/bmp")); }, 10000));

    OtherProgram::PieceReader reader("image/bmp", 1);
    QVERIFY(QTest::qWaitFor([&] { return reader.poll() || reader.stalled(); }, 10000));
    QVERIFY(reader.stalled());
    // The reader holds still for 6 s. A window that waited on it would show
    // the Swap only once the reader went on; one that does not shows it at
    // once, and 3 s is far more than a loaded machine needs for that, also
    // under the sanitizers.
    constexpr qint64 kStallMs = 6000;
    constexpr int kAnswerMs = 3000;
    QElapsedTimer stall;
    stall.start();
    press(id, QStringLiteral("s"));
    const bool answered = QTest::qWaitFor([&] { return grab(origin, small.size()) == small; }, kAnswerMs);
    const qint64 answeredMs = stall.elapsed();
    QVERIFY2(answered, qPrintable(QStringLiteral("Swap not shown %1 ms after the key, while a reader was stalled")
                                      .arg(answeredMs)));
    qInfo("Swap shown %lld ms after the key, while the reader was stalled", answeredMs);
    // The rest of the stall, which the reader must come through.
    QTest::qWait(int(qMax<qint64>(0, kStallMs - stall.elapsed())));
    QVERIFY(reader.stalled());

    reader.goOn();
    QVERIFY(QTest::qWaitFor([&] { return reader.poll(); }, 10000));
    QCOMPARE(QImage::fromData(reader.data(), "BMP").convertToFormat(QImage::Format_RGB32), big);

    run(QStringLiteral("wmctrl"), {QStringLiteral("-c"), kMainTitle});
    QVERIFY(hasEnded(app, 15000));
    QCOMPARE(app->exitCode(), 0);
    delete app;
}

// Closed while its Copy is still being encoded and another program waits
// for it: the program ends at once with its usual code (and, under ASan,
// nothing leaked), and the reader is not left hanging.
void TestApp::endsWhileACopyIsEncoded()
{
    QImage big(8000, 8000, QImage::Format_RGB32);
    for (int y = 0; y < big.height(); ++y) {
        auto *line = reinterpret_cast<quint32 *>(big.scanLine(y));
        for (int x = 0; x < big.width(); ++x)
            line[x] = 0xff000000u | quint32((x * 7 + y) & 0xff) << 16 | quint32((x ^ y) & 0xff) << 8;
    }
    QProcess *app = start();
    QVERIFY(waitForWindow(kMainTitle));
    const QString id = windows(kMainTitle).value(0);
    const QPoint origin = clientOrigin(id);
    QVERIFY(origin.x() >= 0);
    const QSize corner(64, 64);
    {
        const auto other = ClipboardOwner::xclip(QStringLiteral("image/png"), writePng(big));
        QVERIFY(other->ready());
        // One press, waited for: a paste still running when a repeated press
        // came (a sanitized build takes seconds) would keep that key and
        // paste again once this owner is gone, and show a box.
        press(id, QStringLiteral("a"));
        QVERIFY(QTest::qWaitFor([&] { return grab(origin, corner) == big.copy({{0, 0}, corner}); }, 60000));
    }
    press(id, QStringLiteral("Tab Tab Tab Return"));
    // The Copy takes the clipboard at once; a sanitized build on a loaded
    // machine may still take seconds to get there.
    QVERIFY(QTest::qWaitFor([] { return OtherProgram::clipboardTypes().contains(QStringLiteral("image/bmp")); }, 30000));
    OtherProgram::PieceReader reader("image/bmp");
    QTest::qWait(100);

    QElapsedTimer ending;
    ending.start();
    run(QStringLiteral("wmctrl"), {QStringLiteral("-c"), kMainTitle});
    // It waits for the encodings under way, which a loaded machine slows.
    const bool ended = hasEnded(app, 30000);
    if (!ended) {
        app->kill();
        app->waitForFinished(5000);
        delete app;
    }
    QVERIFY(ended);
    qInfo("ended %lld ms after the close", ending.elapsed());
    QCOMPARE(app->exitStatus(), QProcess::NormalExit);
    QCOMPARE(app->exitCode(), 0);
    delete app;
    // Refused as the program went, unless its encoding was done in time and
    // the pieces had begun to flow: then, as with any X11 program that ends
    // halfway through a transfer, no message can end the reader's wait.
    const bool readerEnded = QTest::qWaitFor([&] { return reader.poll(); }, 10000);
    qInfo("the reader %s", readerEnded ? (reader.data().isEmpty() ? "was refused" : "got the whole picture")
                                 : "was left halfway through the pieces");
    QVERIFY(readerEnded || reader.incremental());
}

QTEST_MAIN(TestApp)
#include "tst_app.moc"
