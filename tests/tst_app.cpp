// The program as a process: how it ends, what it says without a display, and
// the title it takes from its file name. Drives the real executable on a
// private X server with wmctrl and xdotool.
#include <QBuffer>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace {

QString Run(const QString &program, const QStringList &args, int timeoutMs = 10000)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
    }
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// Window ids whose title matches the regular expression exactly.
QStringList Windows(const QString &title)
{
    const QString out = Run(QStringLiteral("xdotool"),
                            {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                             QStringLiteral("^%1$").arg(title)});
    return out.isEmpty() ? QStringList() : out.split(QLatin1Char('\n'));
}

bool WaitForWindow(const QString &title)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 15000) {
        if (!Windows(title).isEmpty())
            return true;
        QTest::qWait(50);
    }
    return false;
}

void Press(const QString &window, const QString &keys)
{
    Run(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"), window});
    Run(QStringLiteral("xdotool"), QStringList{QStringLiteral("key")} + keys.split(QLatin1Char(' ')));
}

// Presses keys that are harmless to repeat until the condition holds: a key
// sent while the window manager is still moving the focus can be lost.
template <class Condition>
bool PressUntil(const QString &window, const QString &keys, Condition done)
{
    for (int attempt = 0; attempt < 5; ++attempt) {
        Press(window, keys);
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 2000) {
            if (done())
                return true;
            QTest::qWait(20);
        }
    }
    return false;
}

// Answers an error box with Enter.
bool Dismiss(const QString &title)
{
    return PressUntil(Windows(title).value(0), QStringLiteral("Return"), [&] { return Windows(title).isEmpty(); });
}

// Where the main window's client area starts on the screen.
QPoint ClientOrigin(const QString &id)
{
    const QString info = Run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), id});
    auto value = [&](const char *label) {
        const qsizetype at = info.indexOf(QLatin1String(label));
        return at < 0 ? -1 : info.mid(at + qsizetype(qstrlen(label))).section(QLatin1Char('\n'), 0, 0).trimmed().toInt();
    };
    return QPoint(value("Absolute upper-left X:"), value("Absolute upper-left Y:"));
}

QImage Grab(const QPoint &at, const QSize &size)
{
    return QGuiApplication::primaryScreen()->grabWindow(0, at.x(), at.y(), size.width(), size.height())
        .toImage().convertToFormat(QImage::Format_RGB32);
}

// Another program holding something on the clipboard, until it is taken.
class Owner
{
public:
    Owner(const QByteArray &data, const QString &type)
    {
        m_process.start(QStringLiteral("xclip"), {QStringLiteral("-quiet"), QStringLiteral("-selection"),
                                                  QStringLiteral("clipboard"), QStringLiteral("-t"), type});
        m_process.write(data);
        m_process.closeWriteChannel();
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 10000
               && !Run(QStringLiteral("timeout"), {QStringLiteral("5"), QStringLiteral("xclip"), QStringLiteral("-o"),
                                                   QStringLiteral("-selection"), QStringLiteral("clipboard"),
                                                   QStringLiteral("-t"), QStringLiteral("TARGETS")})
                       .contains(type))
            QTest::qWait(20);
    }
    ~Owner()
    {
        m_process.kill();
        m_process.waitForFinished();
    }

private:
    QProcess m_process;
};

QByteArray Png(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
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

private:
    QProcess *Start(const QString &exe = QStringLiteral(KOLVATRA_EXE));
};

void TestApp::initTestCase()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("needs an X server");
    for (const char *tool : {"xdotool", "wmctrl"})
        if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
            QSKIP("needs xdotool and wmctrl");
    if (Run(QStringLiteral("wmctrl"), {QStringLiteral("-m")}).isEmpty())
        QSKIP("needs a window manager");
}

QProcess *TestApp::Start(const QString &exe)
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
    QProcess *p = Start();
    QVERIFY(WaitForWindow(QStringLiteral("Kolvatra 1.0")));
    if (how == QLatin1String("wmctrl")) {
        Run(QStringLiteral("wmctrl"), {QStringLiteral("-c"), QStringLiteral("Kolvatra 1.0")});
    } else if (how == QLatin1String("alt+F4")) {
        PressUntil(Windows(QStringLiteral("Kolvatra 1.0")).value(0), QStringLiteral("alt+F4"),
                   [&] { return p->state() == QProcess::NotRunning; });
    } else {
        ::kill(pid_t(p->processId()), SIGTERM);
    }
    // Promptly, with no question asked first.
    QVERIFY(p->state() == QProcess::NotRunning || p->waitForFinished(5000));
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
    QProcess *p = Start(exe);
    QVERIFY(WaitForWindow(QStringLiteral("Kolvatra 1.0")));
    const QString id = Windows(QStringLiteral("Kolvatra 1.0")).value(0);
    QVERIFY(PressUntil(id, QStringLiteral("a"), [] { return !Windows(QStringLiteral("Flip")).isEmpty(); }));
    const QString box = Windows(QStringLiteral("Flip")).value(0);
    QVERIFY(Run(QStringLiteral("xprop"), {QStringLiteral("-id"), box, QStringLiteral("WM_CLASS")}).contains(QLatin1String("Flip")));
    QVERIFY(Dismiss(QStringLiteral("Flip")));
    // The program goes on after the error.
    QVERIFY(!Windows(QStringLiteral("Kolvatra 1.0")).isEmpty());
    Run(QStringLiteral("wmctrl"), {QStringLiteral("-c"), QStringLiteral("Kolvatra 1.0")});
    QVERIFY(p->waitForFinished(5000));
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

    QProcess *app = Start();
    QVERIFY(WaitForWindow(QStringLiteral("Kolvatra 1.0")));
    const QString id = Windows(QStringLiteral("Kolvatra 1.0")).value(0);
    const QPoint origin = ClientOrigin(id);
    QVERIFY(origin.x() >= 0);
    auto key = [&](const char *keys) { Press(id, QLatin1String(keys)); };
    auto shows = [&](const QImage &expected) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 5000) {
            if (Grab(origin, expected.size()) == expected)
                return true;
            QTest::qWait(20);
        }
        return false;
    };

    {
        Owner other(Png(p), QStringLiteral("image/png"));
        QVERIFY(PressUntil(id, QStringLiteral("a"), [&] { return Grab(origin, p.size()) == p; }));
    }
    {
        Owner other(Png(q), QStringLiteral("image/png"));
        QVERIFY(PressUntil(id, QStringLiteral("alt+b"), [&] { return Grab(origin, q.size()) == q; }));
    }
    key("s");
    QVERIFY(shows(p));
    key("s");
    QVERIFY(shows(q));

    // Text on the clipboard: an error box, and nothing changes.
    {
        Owner other("just text", QStringLiteral("UTF8_STRING"));
        QVERIFY(PressUntil(id, QStringLiteral("a"), [] { return !Windows(QStringLiteral("kolvatra")).isEmpty(); }));
        QVERIFY(Dismiss(QStringLiteral("kolvatra")));
    }
    QVERIFY(shows(q));
    key("s"); // the caption still said "&Swap B"
    QVERIFY(shows(p));

    // Copy: Tab from Paste A reaches Copy; another program reads the picture.
    key("Tab Tab Tab Return");
    QImage copied;
    QElapsedTimer t;
    t.start();
    while (copied.isNull() && t.elapsed() < 10000) {
        QProcess xclip;
        xclip.start(QStringLiteral("timeout"), {QStringLiteral("5"), QStringLiteral("xclip"), QStringLiteral("-o"),
                                                QStringLiteral("-selection"), QStringLiteral("clipboard"),
                                                QStringLiteral("-t"), QStringLiteral("image/png")});
        xclip.waitForFinished(10000);
        copied.loadFromData(xclip.readAllStandardOutput(), "PNG");
        if (copied.isNull())
            QTest::qWait(50);
    }
    QCOMPARE(copied.convertToFormat(QImage::Format_RGB32), p);
    QVERIFY(shows(p));

    Run(QStringLiteral("wmctrl"), {QStringLiteral("-c"), QStringLiteral("Kolvatra 1.0")});
    QVERIFY(app->waitForFinished(15000));
    QCOMPARE(app->exitCode(), 0);
    delete app;
}

QTEST_MAIN(TestApp)
#include "tst_app.moc"
