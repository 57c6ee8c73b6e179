// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

// The program's own Copy on Wayland, against the compositor's timing: the
// real executable on a private headless sway (tests/wayland/wl-session.sh),
// talking to it through a relay of this suite's own, which can hold back
// what the program sends while the compositor's events still reach it.
#include "testpictures.h"
#include "waylanddesktop.h"

#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using namespace WaylandDesktop;

const QString kTitle = QStringLiteral("Kolvatra 1.0");

bool focused(qint64 pid)
{
    const std::optional<Window> window = findWindow(pid, kTitle);
    return window && window->focused;
}

void moveFocus(qint64 pid)
{
    swaymsg(QStringLiteral("[pid=%1 title=\"^Kolvatra 1.0$\"] focus").arg(pid));
}

// Also waits for the window to come up.
bool focus(qint64 pid)
{
    return QTest::qWaitFor([pid] { moveFocus(pid); return focused(pid); }, kWaitMs);
}

// Forwards one client's Wayland connection to the compositor, both ways and
// with the file descriptors that go with the bytes. While held, what the
// client sends is kept back, and the data device releases among it counted:
// the compositor goes on as though the client had not spoken yet.
class Relay
{
public:
    Relay()
    {
        const QString dir = qEnvironmentVariable("XDG_RUNTIME_DIR");
        m_name = QStringLiteral("relay-%1").arg(::getpid());
        m_path = (dir + QLatin1Char('/') + m_name).toLocal8Bit();
        m_compositor = (dir + QLatin1Char('/') + qEnvironmentVariable("WAYLAND_DISPLAY")).toLocal8Bit();
        m_listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_un address = addressOf(m_path);
        ::unlink(m_path.constData());
        if (::bind(m_listener, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0 ||
            ::listen(m_listener, 1) != 0)
            return;
        m_thread = std::thread([this] { relay(); });
    }
    ~Relay()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        ::close(m_listener);
        ::unlink(m_path.constData());
    }

    // The WAYLAND_DISPLAY a client gives to come through this relay.
    QString display() const { return m_name; }
    void hold() { m_held = true; }
    void letGo() { m_held = false; }
    int releasesHeld() const { return m_releasesHeld; }
    // The client's Copies: however few types an empty picture offers.
    int selectionsSet() const { return m_selectionsSet; }

private:
    struct Chunk
    {
        QByteArray bytes;
        std::vector<int> fds;
    };

    static sockaddr_un addressOf(const QByteArray &path)
    {
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.constData(), sizeof address.sun_path - 1);
        return address;
    }

    static bool receive(int fd, Chunk &chunk)
    {
        char buffer[4096];
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 28)];
        iovec io{buffer, sizeof buffer};
        msghdr message = {};
        message.msg_iov = &io;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t n = ::recvmsg(fd, &message, MSG_CMSG_CLOEXEC);
        if (n <= 0)
            return false;
        chunk.bytes = QByteArray(buffer, n);
        for (cmsghdr *c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
            if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS)
                continue;
            const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            const int *fds = reinterpret_cast<const int *>(CMSG_DATA(c));
            chunk.fds.insert(chunk.fds.end(), fds, fds + count);
        }
        return true;
    }

    static bool send(int fd, const Chunk &chunk)
    {
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 28)] = {};
        iovec io{const_cast<char *>(chunk.bytes.constData()), size_t(chunk.bytes.size())};
        msghdr message = {};
        message.msg_iov = &io;
        message.msg_iovlen = 1;
        if (!chunk.fds.empty()) {
            message.msg_control = control;
            message.msg_controllen = CMSG_SPACE(sizeof(int) * chunk.fds.size());
            cmsghdr *c = CMSG_FIRSTHDR(&message);
            c->cmsg_level = SOL_SOCKET;
            c->cmsg_type = SCM_RIGHTS;
            c->cmsg_len = CMSG_LEN(sizeof(int) * chunk.fds.size());
            std::memcpy(CMSG_DATA(c), chunk.fds.data(), sizeof(int) * chunk.fds.size());
        }
        const bool sent = ::sendmsg(fd, &message, MSG_NOSIGNAL) == chunk.bytes.size();
        for (int f : chunk.fds)
            ::close(f);
        return sent;
    }

    static quint32 word(const QByteArray &b, qsizetype at)
    {
        quint32 w;
        std::memcpy(&w, b.constData() + at, 4);
        return w;
    }

    // Follows the client's requests far enough to know its data devices:
    // registries, the data device managers bound from them, the devices
    // those made, and the releases of these.
    void parse(const QByteArray &bytes)
    {
        m_requests += bytes;
        while (m_requests.size() >= 8) {
            const quint32 object = word(m_requests, 0);
            const quint32 opcode = word(m_requests, 4) & 0xffff;
            const qsizetype size = word(m_requests, 4) >> 16;
            if (size < 8 || m_requests.size() < size)
                break;
            const QByteArray message = m_requests.left(size);
            m_requests.remove(0, size);
            if (object == 1 && opcode == 1 && size >= 12) { // wl_display.get_registry
                m_registries.insert(word(message, 8));
            } else if (m_registries.count(object) && opcode == 0 && size >= 16) { // wl_registry.bind
                const quint32 length = word(message, 12);
                const QByteArray interface = message.mid(16, qsizetype(length)).chopped(length ? 1 : 0);
                const qsizetype after = 16 + ((qsizetype(length) + 3) & ~qsizetype(3));
                if (interface == "wl_data_device_manager" && size >= after + 8)
                    m_managers.insert(word(message, after + 4));
            } else if (m_managers.count(object) && opcode == 1 && size >= 12) { // get_data_device
                m_devices.insert(word(message, 8));
            } else if (m_devices.count(object) && opcode == 1) { // wl_data_device.set_selection
                ++m_selectionsSet;
            } else if (m_devices.count(object) && opcode == 2 && m_held) { // wl_data_device.release
                ++m_releasesHeld;
            }
        }
    }

    struct Pair
    {
        int client = -1;
        int server = -1;
        std::vector<Chunk> kept;
    };

    bool connectPair(Pair &pair)
    {
        pair.client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        pair.server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_un address = addressOf(m_compositor);
        return pair.client >= 0 &&
               ::connect(pair.server, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
    }

    static void closePair(Pair &pair)
    {
        for (const Chunk &chunk : pair.kept)
            for (int f : chunk.fds)
                ::close(f);
        ::close(pair.client);
        ::close(pair.server);
    }

    // One pass over a connection; false once either end has gone.
    bool pump(Pair &pair, const pollfd &fromClient, const pollfd &fromServer)
    {
        if (!m_held && !pair.kept.empty()) {
            for (const Chunk &chunk : pair.kept)
                if (!send(pair.server, chunk))
                    return false;
            pair.kept.clear();
        }
        Chunk chunk;
        if (fromServer.revents && !(receive(pair.server, chunk) && send(pair.client, chunk)))
            return false;
        chunk = {};
        if (fromClient.revents) {
            if (!receive(pair.client, chunk))
                return false;
            parse(chunk.bytes);
            if (m_held)
                pair.kept.push_back(std::move(chunk));
            else if (!send(pair.server, chunk))
                return false;
        }
        return true;
    }

    // Every connection of the client relayed (Qt tries one before the one
    // it keeps).
    void relay()
    {
        std::vector<Pair> pairs;
        while (!m_stop) {
            std::vector<pollfd> fds{{m_listener, POLLIN, 0}};
            for (const Pair &pair : pairs) {
                fds.push_back({pair.client, POLLIN, 0});
                fds.push_back({pair.server, POLLIN, 0});
            }
            ::poll(fds.data(), nfds_t(fds.size()), 20);
            for (size_t i = pairs.size(); i-- > 0;) {
                if (!pump(pairs[i], fds[1 + 2 * i], fds[2 + 2 * i])) {
                    closePair(pairs[i]);
                    pairs.erase(pairs.begin() + qsizetype(i));
                }
            }
            if (fds[0].revents) {
                Pair pair;
                if (connectPair(pair))
                    pairs.push_back(pair);
                else
                    closePair(pair);
            }
        }
        for (Pair &pair : pairs)
            closePair(pair);
    }

    QString m_name;
    QByteArray m_path;
    QByteArray m_compositor;
    int m_listener = -1;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_held{false};
    std::atomic<int> m_releasesHeld{0};
    std::atomic<int> m_selectionsSet{0};
    // Touched by the relay's thread only. The connections' requests are
    // followed as one stream: only the last one carries any.
    QByteArray m_requests;
    std::set<quint32> m_registries, m_managers, m_devices;
};

class Program
{
public:
    explicit Program(const QString &display = {})
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
        m_relayed = !display.isEmpty();
        if (m_relayed)
            env.insert(QStringLiteral("WAYLAND_DISPLAY"), display);
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral(KOLVATRA_EXE), {});
        m_process.waitForStarted(10000);
    }
    ~Program()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    // The compositor knows a client by the process at the other end of its
    // socket: the relay's, for a program that comes through one.
    qint64 pid() const { return m_relayed ? ::getpid() : m_process.processId(); }
    bool running() const { return m_process.state() == QProcess::Running; }

private:
    QProcess m_process;
    bool m_relayed = false;
};

// Another program's offer from the data-control test owner: it needs no
// focus to take the clipboard.
// From Paste A, which has the focus in a fresh window.
const QStringList kCopyFromStart{QStringLiteral("-k"), QStringLiteral("Tab"),    QStringLiteral("-k"),
                                 QStringLiteral("Tab"), QStringLiteral("-k"),    QStringLiteral("Tab"),
                                 QStringLiteral("-k"), QStringLiteral("Return")};
const QStringList kCopyAgain{QStringLiteral("-k"), QStringLiteral("Return")};

} // namespace

class TestWaylandCopy : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void copyTakenWhileTheFocusComes();
};

void TestWaylandCopy::initTestCase()
{
    if (qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") || qEnvironmentVariableIsEmpty("SWAYSOCK"))
        QSKIP("runs inside tests/wayland/wl-session.sh");
    for (const char *tool : {"swaymsg", "wtype", "wl-copy", "wl-paste", "timeout"})
        QVERIFY2(!QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty(), tool);
}

// Another program takes the clipboard from the program's Copy while the
// program has no focus, and the focus comes to it before the compositor has
// read the program's release of its data device: the compositor sends that
// device the new selection, an offer already on its way as the device goes.
// The program takes it and every later offer, and keeps working.
void TestWaylandCopy::copyTakenWhileTheFocusComes()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString other = dir.filePath(QStringLiteral("other.png"));
    {
        QFile file(other);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(TestPictures::encode(TestPictures::solid(40, 30, qRgb(20, 120, 200)), "PNG"));
    }
    // Nothing on the clipboard as the program starts, and no paste: the
    // compositor then has no ids of its own objects to give out again, so
    // the offer sent to the released device takes a new one, which the
    // program must count for the ids after it to stay in step.
    QVERIFY(clearClipboard());
    Relay relay;
    Program program(relay.display());
    QVERIFY(focus(program.pid()));
    keys(kCopyFromStart);
    QVERIFY(QTest::qWaitFor([&] { return relay.selectionsSet() == 1; }, kWaitMs));

    Program elsewhere;
    QVERIFY(focus(elsewhere.pid()));
    relay.hold();
    Owner owner({QStringLiteral("--offer"), QStringLiteral("image/png"), QStringLiteral("0"), QStringLiteral("later"),
                 other});
    QVERIFY(owner.ready());
    QVERIFY(QTest::qWaitFor([&] { return relay.releasesHeld() > 0; }, kWaitMs));
    // swaymsg answers once the compositor has moved the focus and sent the
    // selection with it.
    moveFocus(program.pid());
    relay.letGo();

    // The program still answers: a Copy takes the clipboard back.
    QVERIFY(QTest::qWaitFor([&] { return focused(program.pid()) || !program.running(); }, kWaitMs));
    QVERIFY2(program.running(), "the program ended: its connection to the compositor broke");
    // A key may be lost on its way (wtype); a Copy is harmless to repeat.
    for (int attempt = 0; attempt < 4 && relay.selectionsSet() < 2 && program.running(); ++attempt) {
        keys(kCopyAgain);
        if (QTest::qWaitFor([&] { return relay.selectionsSet() >= 2 || !program.running(); }, 4000))
            break;
    }
    QVERIFY2(program.running(), "the program ended: its connection to the compositor broke");
    QVERIFY(relay.selectionsSet() >= 2);
}

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    TestWaylandCopy test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_waylandcopy.moc"
