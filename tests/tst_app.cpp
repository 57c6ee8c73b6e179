// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

// The program as a process: how it ends, what it says without a display, and
// the title it takes from its file name. Drives the real executable on a
// private X server with wmctrl and xdotool.
#include "otherprogram.h"

#include "codecs/pngwriter.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using OtherProgram::ClipboardOwner;

namespace {

const QString kMainTitle = QStringLiteral("Kolvatra 1.0");

QString run(const QString &program, const QStringList &args)
{
    return OtherProgram::run(program, args).text();
}

// Window ids whose title matches the regular expression exactly.
QStringList windows(const QString &title)
{
    const QString out = run(QStringLiteral("xdotool"),
                            {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                             QStringLiteral("^%1$").arg(title)});
    return out.isEmpty() ? QStringList() : out.split(QLatin1Char('\n'));
}

bool waitForWindow(const QString &title)
{
    return QTest::qWaitFor([&] { return !windows(title).isEmpty(); }, 15000);
}

void press(const QString &window, const QString &keys)
{
    run(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"), window});
    run(QStringLiteral("xdotool"), QStringList{QStringLiteral("key")} + keys.split(QLatin1Char(' ')));
}

// Presses keys until the condition holds: a key sent while the window
// manager is still moving the focus can be lost. Each attempt waits long
// enough for a key that arrived to show its effect, so keys that toggle
// (Swap) are not pressed twice.
template <class Condition>
bool pressUntil(const QString &window, const QString &keys, Condition done)
{
    for (int attempt = 0; attempt < 5; ++attempt) {
        press(window, keys);
        if (QTest::qWaitFor(done, 5000))
            return true;
    }
    return false;
}

// Answers an error box with Enter.
bool dismiss(const QString &title)
{
    return pressUntil(windows(title).value(0), QStringLiteral("Return"), [&] { return windows(title).isEmpty(); });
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
    const QString info = run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), id});
    auto value = [&](const char *label) {
        const qsizetype at = info.indexOf(QLatin1String(label));
        return at < 0 ? -1 : info.mid(at + qsizetype(qstrlen(label))).section(QLatin1Char('\n'), 0, 0).trimmed().toInt();
    };
    return QPoint(value("Absolute upper-left X:"), value("Absolute upper-left Y:"));
}

QImage grab(const QPoint &at, const QSize &size)
{
    return QGuiApplication::primaryScreen()->grabWindow(0, at.x(), at.y(), size.width(), size.height())
        .toImage().convertToFormat(QImage::Format_RGB32);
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
    void noDisplay();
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
    for (const char *tool : {"xdotool", "wmctrl", "xwininfo", "xprop"})
        if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
            QSKIP(qPrintable(QStringLiteral("needs %1").arg(QLatin1String(tool))));
    if (const QStringList missing = OtherProgram::missingTools(); !missing.isEmpty())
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

void TestApp::noDisplay()
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(KOLVATRA_EXE), {});
    QVERIFY(p.waitForFinished(10000));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 1);
    const QString err = QString::fromUtf8(p.readAllStandardError());
    QVERIFY2(err.contains(QLatin1String("no graphical display")), qPrintable(err));
    QVERIFY2(!err.contains(QLatin1String("qt.qpa")) && !err.contains(QLatin1String("Aborted")), qPrintable(err));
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
        const auto other = ClipboardOwner::xclip(QStringLiteral("image/png"), OtherProgram::encode(p, "png"));
        QVERIFY(other->ready());
        QVERIFY(pressUntil(id, QStringLiteral("a"), [&] { return grab(origin, p.size()) == p; }));
    }
    {
        const auto other = ClipboardOwner::xclip(QStringLiteral("image/png"), OtherProgram::encode(q, "png"));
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
        const auto other = ClipboardOwner::xclip(QStringLiteral("image/png"), OtherProgram::encode(small, "png"));
        QVERIFY(other->ready());
        QVERIFY(pressUntil(id, QStringLiteral("a"), [&] { return grab(origin, small.size()) == small; }));
    }
    {
        const auto other = ClipboardOwner::xclip(QStringLiteral("image/bmp"), OtherProgram::encode(big, "bmp"));
        QVERIFY(other->ready());
        QVERIFY(pressUntil(id, QStringLiteral("alt+b"), [&] { return grab(origin, corner) == big.copy({{0, 0}, corner}); }));
    }
    press(id, QStringLiteral("Tab Tab Tab Return"));
    QVERIFY(QTest::qWaitFor([] { return OtherProgram::clipboardTypes().contains(QStringLiteral("image/bmp")); }, 10000));

    OtherProgram::PieceReader reader("image/bmp", 1);
    QVERIFY(QTest::qWaitFor([&] { return reader.poll() || reader.stalled(); }, 10000));
    QVERIFY(reader.stalled());
    QElapsedTimer swap;
    swap.start();
    QVERIFY(pressUntil(id, QStringLiteral("s"), [&] { return grab(origin, small.size()) == small; }));
    qInfo("Swap shown %lld ms after the key, while the reader was stalled", swap.elapsed());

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
        QVERIFY(pressUntil(id, QStringLiteral("a"), [&] { return grab(origin, corner) == big.copy({{0, 0}, corner}); }));
    }
    press(id, QStringLiteral("Tab Tab Tab Return"));
    QVERIFY(QTest::qWaitFor([] { return OtherProgram::clipboardTypes().contains(QStringLiteral("image/bmp")); }, 10000));
    OtherProgram::PieceReader reader("image/bmp");
    QTest::qWait(100);

    QElapsedTimer ending;
    ending.start();
    run(QStringLiteral("wmctrl"), {QStringLiteral("-c"), kMainTitle});
    // It waits for the encodings under way, which a loaded machine slows.
    QVERIFY(hasEnded(app, 30000));
    qInfo("ended %lld ms after the close", ending.elapsed());
    QCOMPARE(app->exitStatus(), QProcess::NormalExit);
    QCOMPARE(app->exitCode(), 0);
    delete app;
    // Refused as the program went, unless its encoding was done in time and
    // the pieces had begun to flow: then, as with any X11 program that ends
    // halfway through a transfer, no message can end the reader's wait.
    const bool ended = QTest::qWaitFor([&] { return reader.poll(); }, 10000);
    qInfo("the reader %s", ended ? (reader.data().isEmpty() ? "was refused" : "got the whole picture")
                                 : "was left halfway through the pieces");
    QVERIFY(ended || reader.incremental());
}

QTEST_MAIN(TestApp)
#include "tst_app.moc"
