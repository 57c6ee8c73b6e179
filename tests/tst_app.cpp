// The program as a process: how it ends, what it says without a display, and
// the title it takes from its file name. Drives the real executable on a
// private X server with wmctrl and xdotool.
#include <QElapsedTimer>
#include <QProcess>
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

private:
    QProcess *Start(const QString &exe = QStringLiteral(KOLVATRA_EXE));
};

void TestApp::initTestCase()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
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
        const QString id = Windows(QStringLiteral("Kolvatra 1.0")).value(0);
        Run(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"), id});
        Run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("alt+F4")});
    } else {
        ::kill(pid_t(p->processId()), SIGTERM);
    }
    // Promptly, with no question asked first.
    QVERIFY(p->waitForFinished(5000));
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
    Run(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"), id});
    Run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("a")});
    QVERIFY(WaitForWindow(QStringLiteral("Flip")));
    const QString box = Windows(QStringLiteral("Flip")).value(0);
    QVERIFY(Run(QStringLiteral("xprop"), {QStringLiteral("-id"), box, QStringLiteral("WM_CLASS")}).contains(QLatin1String("Flip")));
    Run(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"), box});
    Run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Return")});
    QTRY_VERIFY_WITH_TIMEOUT(Windows(QStringLiteral("Flip")).isEmpty(), 10000);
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

QTEST_GUILESS_MAIN(TestApp)
#include "tst_app.moc"
