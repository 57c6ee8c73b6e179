// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

// The program started where no display can be opened: whatever was tried,
// it ends with its own one line naming each attempt, and exit code 1, never
// with the toolkit's abort. Drives the real executable with a made-up
// environment; needs no display itself.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>
#include <thread>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// A display number no X server holds: X servers take a lock file for theirs.
QString freeDisplay()
{
    // The search has no upper end and reserves nothing: it returns the first number whose lock
    // file is absent. With /tmp/.X77-lock present and /tmp/.X78-lock absent, the result is ":78".
    for (int n = 77;; ++n)
        if (!QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(n)))
            return QStringLiteral(":%1").arg(n);
}

// What a compositor that died leaves behind: its socket file, with no one
// listening on it.
bool leaveDeadSocket(const QString &path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    // The path must leave room for a terminating zero, which the zeroed struct already supplies:
    // where sun_path has 108 bytes, a name of 107 fits and one of 108 is refused.
    if (name.size() >= qsizetype(sizeof address.sun_path)) {
        ::close(fd);
        return false;
    }
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    // bind() alone creates the socket file. Without a listen() a connection to it is refused, and
    // close() does not remove the file, so the path outlives the descriptor.
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    return bound && QFile::exists(path);
}

// A compositor that takes each connection and hangs up at once, as one
// does that dies while a program starts.
class HangingUpCompositor
{
public:
    // The order matters. shutdown() wakes the thread blocked in accept(), which then fails and
    // ends its loop; only after the join is the descriptor closed, so the thread can't call
    // accept() on a number that has been given to something else. A thread still joinable when
    // destroyed would end the test program.
    ~HangingUpCompositor()
    {
        if (m_fd >= 0)
            ::shutdown(m_fd, SHUT_RDWR);
        if (m_thread.joinable())
            m_thread.join();
        if (m_fd >= 0)
            ::close(m_fd);
    }

    // Call this once per object: a second call would lose the first descriptor and assign over a
    // running thread. On failure no thread is started, and a socket already opened stays in m_fd
    // for the destructor to close.
    bool listen(const QString &path)
    {
        // Close-on-exec keeps the listening socket out of the program that the test starts.
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(path);
        if (m_fd < 0 || name.size() >= qsizetype(sizeof address.sun_path))
            return false;
        std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
        // The socket listens before the thread exists, so a client that connects right after this
        // method returns is queued until accept() takes it.
        if (::bind(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || ::listen(m_fd, 16) != 0)
            return false;
        // The descriptor is captured by value, so the thread never touches the object's members.
        // Any failing accept() ends the loop, including the one that the destructor brings about.
        m_thread = std::thread([fd = m_fd] {
            for (int client; (client = ::accept(fd, nullptr, nullptr)) >= 0;)
                ::close(client);
        });
        return true;
    }

private:
    int m_fd = -1;
    std::thread m_thread;
};

} // namespace

class TestStartup : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void noDisplayCanBeOpened_data();
    void noDisplayCanBeOpened();

private:
    // Declared before m_hangingUp and so destroyed after it: the thread has ended and its socket
    // is closed before the directory is removed.
    QTemporaryDir m_runtime;
    HangingUpCompositor m_hangingUp;
};

void TestStartup::initTestCase()
{
    QVERIFY(m_runtime.isValid());
    // Qt warns on stderr about a runtime directory that others may enter, and a second line there
    // would fail the check for exactly one.
    QVERIFY(QFile::setPermissions(m_runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QVERIFY(leaveDeadSocket(m_runtime.filePath(QStringLiteral("wayland-dead"))));
    QVERIFY(m_hangingUp.listen(m_runtime.filePath(QStringLiteral("wayland-hangs"))));
}

void TestStartup::noDisplayCanBeOpened_data()
{
    QTest::addColumn<QStringList>("environment"); // NAME=value; the display variables start unset
    QTest::addColumn<QStringList>("named");       // what the line must name, in this order

    // Taken once, so that the DISPLAY a row sets and the text it expects carry the same number.
    const QString x = freeDisplay();
    QTest::newRow("nothing set")
        << QStringList()
        << QStringList{QStringLiteral("tried X11 (DISPLAY is not set)"),
                       QStringLiteral("(DISPLAY or WAYLAND_DISPLAY must be set)")};
    QTest::newRow("Wayland socket gone")
        << QStringList{QStringLiteral("WAYLAND_DISPLAY=wayland-gone")}
        << QStringList{QStringLiteral("tried Wayland at WAYLAND_DISPLAY=wayland-gone (no compositor answers)"),
                       QStringLiteral("then X11 (DISPLAY is not set)")};
    QTest::newRow("Wayland socket left by a dead compositor")
        << QStringList{QStringLiteral("WAYLAND_DISPLAY=wayland-dead")}
        << QStringList{QStringLiteral("tried Wayland at WAYLAND_DISPLAY=wayland-dead (no compositor answers)"),
                       QStringLiteral("then X11 (DISPLAY is not set)")};
    // WAYLAND_DISPLAY stays unset here, so the default name wayland-0 is expected; nothing creates
    // that socket in the private runtime directory.
    QTest::newRow("Wayland session without its socket, X server gone")
        << QStringList{QStringLiteral("XDG_SESSION_TYPE=wayland"), QStringLiteral("DISPLAY=") + x}
        << QStringList{QStringLiteral("tried Wayland at wayland-0 (no compositor answers)"),
                       QStringLiteral("then X11 at DISPLAY=%1 (no X server answers)").arg(x)};
    // Qt's plugin ends the program as the connection breaks: X11 is never
    // tried, so it is not named.
    QTest::newRow("compositor hangs up as Qt starts")
        << QStringList{QStringLiteral("WAYLAND_DISPLAY=wayland-hangs"), QStringLiteral("DISPLAY=") + x}
        << QStringList{QStringLiteral("tried Wayland at WAYLAND_DISPLAY=wayland-hangs (the compositor hung up as Qt "
                                      "started). Start it")};
    // The full stop after the bracket is part of the match: it shows that the list of attempts
    // ends with X11.
    QTest::newRow("no X server at DISPLAY")
        << QStringList{QStringLiteral("DISPLAY=") + x}
        << QStringList{QStringLiteral("tried X11 at DISPLAY=%1 (no X server answers).").arg(x)};
    QTest::newRow("QT_QPA_PLATFORM names no plugin")
        << QStringList{QStringLiteral("QT_QPA_PLATFORM=nosuchplatform"), QStringLiteral("DISPLAY=") + x}
        << QStringList{QStringLiteral("(as QT_QPA_PLATFORM=nosuchplatform asks)"),
                       QStringLiteral("the Qt platform \"nosuchplatform\" (no such Qt platform plugin is installed)")};
    QTest::newRow("QT_QPA_PLATFORM=wayland without a compositor")
        << QStringList{QStringLiteral("QT_QPA_PLATFORM=wayland"), QStringLiteral("WAYLAND_DISPLAY=wayland-dead")}
        << QStringList{QStringLiteral("(as QT_QPA_PLATFORM=wayland asks)"),
                       QStringLiteral("Wayland at WAYLAND_DISPLAY=wayland-dead (no compositor answers).")};
    QTest::newRow("QT_QPA_PLATFORM=xcb without an X server")
        << QStringList{QStringLiteral("QT_QPA_PLATFORM=xcb"), QStringLiteral("WAYLAND_DISPLAY=wayland-dead"),
                       QStringLiteral("DISPLAY=") + x}
        << QStringList{QStringLiteral("(as QT_QPA_PLATFORM=xcb asks)"),
                       QStringLiteral("X11 at DISPLAY=%1 (no X server answers).").arg(x)};
    QTest::newRow("QT_QPA_PLATFORM lists two, neither there")
        << QStringList{QStringLiteral("QT_QPA_PLATFORM=nosuchplatform;wayland"),
                       QStringLiteral("WAYLAND_DISPLAY=wayland-gone")}
        << QStringList{QStringLiteral("the Qt platform \"nosuchplatform\" (no such Qt platform plugin is installed)"),
                       QStringLiteral("then Wayland at WAYLAND_DISPLAY=wayland-gone (no compositor answers)")};
}

void TestStartup::noDisplayCanBeOpened()
{
    QFETCH(QStringList, environment);
    QFETCH(QStringList, named);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Values inherited from the desktop running the suite would change what is tried.
    // WAYLAND_SOCKET matters too, as it hands a client an already open connection, whatever
    // WAYLAND_DISPLAY says.
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "QT_QPA_PLATFORM", "XDG_SESSION_TYPE"})
        env.remove(QLatin1String(name));
    // Relative WAYLAND_DISPLAY names are looked up in this directory, which is how wayland-dead
    // and wayland-hangs lead to the sockets made in initTestCase().
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
    // Only the first '=' separates name from value: "A=b=c" would set A to "b=c".
    for (const QString &entry : environment)
        env.insert(entry.section(QLatin1Char('='), 0, 0), entry.section(QLatin1Char('='), 1));

    QProcess p;
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(KOLVATRA_EXE), {});
    // This is also false when the executable could not be started, so a wrong path fails here
    // rather than at the exit code.
    QVERIFY(p.waitForFinished(20000));
    const QString err = QString::fromLocal8Bit(p.readAllStandardError());
    // An abort ends the process by a signal, which Qt reports as CrashExit. The exit code means
    // something only after a normal exit, so this comes first.
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 1);
    QVERIFY2(p.readAllStandardOutput().isEmpty(), qPrintable(err));

    // One line of the program's own, not Qt's account of its plugins.
    QVERIFY2(err.endsWith(QLatin1Char('\n')) && err.count(QLatin1Char('\n')) == 1, qPrintable(err));
    QVERIFY2(err.startsWith(QLatin1String("kolvatra: no graphical display could be opened; tried ")), qPrintable(err));
    QVERIFY2(err.trimmed().endsWith(QLatin1Char('.')), qPrintable(err));
    // The search begins at 0, not after the prefix checked above, because several expected parts
    // start with the "tried " that ends that prefix. Each later search starts where the previous
    // match ended, so a part that appears only earlier in the line counts as missing.
    qsizetype from = 0;
    for (const QString &part : named) {
        const qsizetype at = err.indexOf(part, from);
        QVERIFY2(at >= 0, qPrintable(QStringLiteral("\"%1\" missing from or out of order in: %2").arg(part, err)));
        from = at + part.size();
    }
}

// This main makes a QCoreApplication, which loads no platform plugin.
QTEST_GUILESS_MAIN(TestStartup)
#include "tst_startup.moc"
