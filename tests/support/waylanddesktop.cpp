// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#include "waylanddesktop.h"

#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QStandardPaths>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace WaylandDesktop {
namespace {

// Looked up as the whole title, so it must match the program's window title to the letter, or an
// App waits out kWaitMs and counts as not shown.
const QString kMainTitle = QStringLiteral("Kolvatra 1.0");

// Walks sway's tree depth first, appending to out, so windows come in tree order. Outputs,
// workspaces and containers add nothing themselves but lead to their children.
void collect(const QJsonObject &node, QList<Window> &out)
{
    // In sway's tree a pid marks a node as a window.
    if (node.contains(QLatin1String("pid"))) {
        const QJsonObject r = node.value(QLatin1String("rect")).toObject();
        const QJsonObject w = node.value(QLatin1String("window_rect")).toObject();
        Window win;
        win.pid = node.value(QLatin1String("pid")).toInteger();
        win.name = node.value(QLatin1String("name")).toString();
        // window_rect is relative to rect, so the two origins are added: a rect at 100,50 with a
        // window_rect at 2,24 of 800 x 600 puts the client area at 102,74 with that size.
        win.rect = QRect(r.value(QLatin1String("x")).toInt() + w.value(QLatin1String("x")).toInt(),
                         r.value(QLatin1String("y")).toInt() + w.value(QLatin1String("y")).toInt(),
                         w.value(QLatin1String("width")).toInt(), w.value(QLatin1String("height")).toInt());
        win.focused = node.value(QLatin1String("focused")).toBool();
        out.append(win);
    }
    // Floating windows, such as dialogs, hang under a key of their own and would be missed with
    // "nodes" alone.
    for (const char *key : {"nodes", "floating_nodes"})
        for (const QJsonValue child : node.value(QLatin1String(key)).toArray())
            collect(child.toObject(), out);
}

// The form grim's -g takes, for example "96,40 64x32".
QString geometry(const QRect &r)
{
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// The screen's device pixels around a layout point of the main window, with
// where that point falls among them.
QImage around(const App &app, QPoint at, const QSize &pixels, qreal scale, QPoint *expected)
{
    const auto w = app.main();
    if (!w)
        return {};
    // grim takes layout pixels: from a multiple of 4 of them, and 4 at a
    // time, the region is whole device pixels at 1.25 and 1.5 as at 1, 2, 3.
    const QPoint place = w->rect.topLeft() + at;
    // Rounded down to a multiple of 4, then 4 further, so that callers can look a device pixel
    // before the picture: a place at x = 102 gives 100 - 4 = 96.
    const QPoint from(place.x() / 4 * 4 - 4, place.y() / 4 * 4 - 4);
    const auto whole = [](int n) { return (n + 3) / 4 * 4; };
    // From the place to the picture's far edge and 4 more, rounded up. With x = 102, from 96, and
    // 60 pixels at scale 1.5 this is 6 + 40 + 4 = 50, so 52 layout pixels or 78 device pixels,
    // with the picture expected at 6 * 1.5 = 9.
    const QSize logical(whole(place.x() - from.x() + int(std::ceil(pixels.width() / scale)) + 4),
                        whole(place.y() - from.y() + int(std::ceil(pixels.height() / scale)) + 4));
    const QImage image = shot(QRect(from, logical));
    // A failed shot, or one taken at another scale, has a different size; positions computed from
    // scale would then be wrong.
    if (image.size() != (QSizeF(logical) * scale).toSize())
        return {};
    *expected = (QPointF(place - from) * scale).toPoint();
    return image;
}

// sway's IPC on a connection kept open, rather than a swaymsg each time: a
// test that waits on the desktop asks it every few milliseconds, and each
// process started meanwhile takes a processor for a millisecond from the
// programs under test.
class SwayIpc
{
public:
    ~SwayIpc() { disconnect(); }

    // The reply's payload, or null when sway did not answer in time.
    QByteArray ask(quint32 type, const QByteArray &payload)
    {
        // The kept connection may have been closed since the last question, so a failure gets one
        // more try on a new one.
        for (int attempt = 0; attempt < 2; ++attempt) {
            // Connects on first use and after a failure; when connecting itself fails there is no
            // second try.
            if (m_fd < 0 && !connectToSway())
                return {};
            QByteArray reply;
            if (send(type, payload) && receive(&reply))
                return reply;
            // After a partial send or a late reply the stream is out of step, and the next
            // question could read the answer to this one.
            disconnect();
        }
        return {};
    }

private:
    // Limits each wait for data in readExactly(), not the whole reply.
    static constexpr int kTimeoutMs = 20000;
    // Listed as characters so that there is no terminating zero and sizeof gives the 6 bytes that
    // go on the wire.
    static constexpr char kMagic[] = {'i', '3', '-', 'i', 'p', 'c'};

    bool connectToSway()
    {
        const QByteArray path = qgetenv("SWAYSOCK");
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        // The path must leave room for a terminating zero, which the zeroed address supplies after
        // the copy.
        if (path.isEmpty() || size_t(path.size()) >= sizeof address.sun_path)
            return false;
        std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
        // Close-on-exec keeps the tools that run() starts from inheriting the connection.
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_fd >= 0 && ::connect(m_fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0)
            return true;
        disconnect();
        return false;
    }

    // Resetting m_fd makes a repeated call harmless and tells ask() to connect anew.
    void disconnect()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

    bool send(quint32 type, const QByteArray &payload)
    {
        QByteArray message(kMagic, sizeof kMagic);
        // The payload's length, then the message type, in the machine's own byte order as the
        // protocol has it. With the magic this is 14 bytes ahead of the payload.
        const quint32 header[2] = {quint32(payload.size()), type};
        message.append(reinterpret_cast<const char *>(header), sizeof header);
        message.append(payload);
        for (qsizetype done = 0; done < message.size();) {
            // The socket may take part of the message, hence the loop. MSG_NOSIGNAL turns a closed
            // connection into an error here instead of a SIGPIPE that would end the suite.
            const ssize_t n = ::send(m_fd, message.constData() + done, size_t(message.size() - done), MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            done += n;
        }
        return true;
    }

    // Polls before each read, so that a silent sway cannot block it for good. Fails on a timeout,
    // an error or a closed connection; a size of 0 succeeds at once, as an empty payload needs.
    bool readExactly(char *to, size_t size)
    {
        for (size_t done = 0; done < size;) {
            pollfd fd{m_fd, POLLIN, 0};
            const int ready = ::poll(&fd, 1, kTimeoutMs);
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready <= 0)
                return false;
            const ssize_t n = ::read(m_fd, to + done, size - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            done += size_t(n);
        }
        return true;
    }

    // Takes the 14-byte header, then as many bytes as it announces. The reply's type is read but
    // not looked at: one question is outstanding at a time, so the next reply belongs to it.
    bool receive(QByteArray *payload)
    {
        char header[sizeof kMagic + 8];
        if (!readExactly(header, sizeof header) || std::memcmp(header, kMagic, sizeof kMagic) != 0)
            return false;
        quint32 size;
        // Copied out because the length starts at offset 6, which is not aligned for a quint32.
        std::memcpy(&size, header + sizeof kMagic, sizeof size);
        payload->resize(qsizetype(size));
        return readExactly(payload->data(), size);
    }

    int m_fd = -1;
};

QByteArray askSway(quint32 type, const QByteArray &payload = {})
{
    // One connection shared by all callers for the life of the process. It has no lock, so
    // questions must come one after another.
    static SwayIpc ipc;
    return ipc.ask(type, payload);
}

constexpr quint32 kRunCommand = 0;
constexpr quint32 kGetTree = 4;

} // namespace

Result run(const QString &program, const QStringList &args, const QByteArray &input, int timeoutMs)
{
    QProcess p;
    // timeout(1) counts whole seconds and takes 0 as no limit, hence the minimum of 1: 20000 ms
    // gives 20, 1999 gives 1, and 500 gives 1 rather than 0.
    p.start(QStringLiteral("timeout"), QStringList{QString::number(std::max(1, timeoutMs / 1000)), program} + args);
    if (!p.waitForStarted(5000))
        return {};
    if (!input.isEmpty())
        p.write(input);
    // Tools that read standard input to its end, as wl-copy does, would wait for more without
    // this; data already written is still delivered.
    p.closeWriteChannel();
    // The extra 5 s let timeout(1) end the command first; the kill here is for when that did not
    // work.
    if (!p.waitForFinished(timeoutMs + 5000)) {
        p.kill();
        p.waitForFinished();
    }
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput()};
}

bool swaymsg(const QString &command)
{
    // As swaymsg's exit code: every command of the line succeeded.
    const QJsonArray replies = QJsonDocument::fromJson(askSway(kRunCommand, command.toUtf8())).array();
    // Without the check for empty, a missing reply would count as success, since all_of holds for
    // an empty list.
    return !replies.isEmpty() && std::all_of(replies.begin(), replies.end(), [](const QJsonValue &reply) {
        return reply.toObject().value(QLatin1String("success")).toBool();
    });
}

QList<Window> windows()
{
    QList<Window> result;
    // A missing reply parses to an empty object and so to an empty list, the same as a desktop
    // without windows.
    collect(QJsonDocument::fromJson(askSway(kGetTree)).object(), result);
    return result;
}

std::optional<Window> findWindow(qint64 pid, const QString &name)
{
    for (const Window &w : windows())
        if (w.pid == pid && w.name == name)
            return w;
    return std::nullopt;
}

std::optional<Window> findWindow(const QString &name)
{
    for (const Window &w : windows())
        if (w.name == name)
            return w;
    return std::nullopt;
}

QImage shot(const QRect &rect, bool withCursor)
{
    QStringList args{QStringLiteral("-t"), QStringLiteral("ppm"), QStringLiteral("-g"), geometry(rect),
                     QStringLiteral("-")};
    // Options have to stand before the "-" that sends the picture to standard output, so this one
    // goes to the front.
    if (withCursor)
        args.prepend(QStringLiteral("-c"));
    return opaque(QImage::fromData(run(QStringLiteral("grim"), args).out, "PPM"));
}

void setScale(qreal scale, const QString &output)
{
    swaymsg(QStringLiteral("output %1 scale %2").arg(output).arg(scale));
}

void keys(const QStringList &args)
{
    run(QStringLiteral("wtype"), args);
}

QStringList offered()
{
    // wl-paste lists one type a line. A failed or timed out call also yields an empty list; the
    // limit is short because callers poll this.
    return QString::fromUtf8(run(QStringLiteral("wl-paste"), {QStringLiteral("-l")}, {}, 5000).out)
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

bool clearClipboard()
{
    run(QStringLiteral("wl-copy"), {QStringLiteral("--clear")});
    return QTest::qWaitFor([] { return offered().isEmpty(); }, kWaitMs);
}

bool putOnClipboard(const QByteArray &data, const QString &type)
{
    if (!clearClipboard())
        return false;
    // The bytes reach wl-copy through standard input. Its return does not prove that others see
    // the offer yet, so the type is polled for.
    run(QStringLiteral("wl-copy"), {QStringLiteral("-t"), type}, data);
    return QTest::qWaitFor([&] { return offered().contains(type); }, kWaitMs);
}

QImage readClipboard(const QString &type, int timeoutMs)
{
    // -n keeps wl-paste from appending a newline to the data.
    const Result r = run(QStringLiteral("wl-paste"), {QStringLiteral("-n"), QStringLiteral("-t"), type}, {}, timeoutMs);
    // The picture format is detected from the bytes, not from the type asked for.
    return r.code == 0 ? opaque(QImage::fromData(r.out)) : QImage();
}

QImage opaque(const QImage &image)
{
    QImage result = image.convertToFormat(QImage::Format_RGB32);
    result.setDevicePixelRatio(1);
    return result;
}

QStringList missing()
{
    QStringList result;
    // timeout belongs here because run() starts every command through it.
    for (const char *tool : {"swaymsg", "wtype", "wl-copy", "wl-paste", "grim", "timeout"})
        if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
            result << QLatin1String(tool);
    return result;
}

Owner::Owner(const QStringList &args, int readyWithinMs)
{
    // Errors go to the suite's own output, leaving standard output to the lines parsed below.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(QStringLiteral(WLSELECTIONOWNER_EXE), args);
    // The wait also ends when the process exits, so a failed start does not use up the whole time;
    // the last check tells that from being ready. What is read here stays in m_output, so lines
    // that came along with "ready" are not lost to asked() and waitForLine().
    m_ready = m_process.waitForStarted(10000) &&
              QTest::qWaitFor([this] { m_output += m_process.readAllStandardOutput();
                                       return m_output.contains("ready\n") || m_process.state() == QProcess::NotRunning; },
                              readyWithinMs) &&
              m_process.state() == QProcess::Running;
}

Owner::~Owner()
{
    m_process.kill();
    m_process.waitForFinished(5000);
}

QStringList Owner::asked()
{
    // Output is only ever appended and scanned from the start again, so calls can be repeated:
    // "asked image/png" gives "image/png" each time.
    m_output += m_process.readAllStandardOutput();
    QStringList result;
    for (const QByteArray &line : m_output.split('\n'))
        if (line.startsWith("asked "))
            result << QString::fromUtf8(line.mid(6));
    return result;
}

bool Owner::waitForLine(const QList<QByteArray> &beginnings, int ms)
{
    // Looks at all output so far, so a line printed before the call counts too.
    const auto found = [&] {
        m_output += m_process.readAllStandardOutput();
        for (const QByteArray &line : m_output.split('\n'))
            for (const QByteArray &beginning : beginnings)
                if (line.startsWith(beginning))
                    return true;
        return false;
    };
    const QDeadlineTimer deadline(ms);
    while (!found()) {
        if (m_process.state() != QProcess::Running)
            return false;
        // Once more after the deadline, so that 0 takes one look.
        const bool last = deadline.hasExpired();
        // Blocks on the process's output without running the event loop; with no time left it
        // returns without waiting.
        m_process.waitForReadyRead(int(deadline.remainingTime()));
        if (last)
            return found();
    }
    return true;
}

App::App(const std::function<void(qint64 pid)> &started)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Overrides whatever platform the suite itself runs on, so that the program is a Wayland
    // client.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
    m_process.setProcessEnvironment(env);
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(QStringLiteral(KOLVATRA_EXE), {});
    m_process.waitForStarted(10000);
    // Runs before the wait for the window, and not at all when the process failed to start.
    if (started && m_process.state() == QProcess::Running)
        started(m_process.processId());
    m_shown = QTest::qWaitFor([this] { return main().has_value(); }, kWaitMs);
}

App::~App()
{
    // A test may already have ended the program through process(). Killing it leaves it no chance
    // to ask anything before it closes.
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

std::optional<Window> App::main() const
{
    return findWindow(pid(), kMainTitle);
}

bool App::hasBox() const
{
    // Titles are compared with case, so the box's lower-case title is not confused with the main
    // window's.
    return findWindow(pid(), QStringLiteral("kolvatra")).has_value();
}

bool App::command(const QString &command) const
{
    // For pid 12 and "focus" this reads [pid=12 title="^Kolvatra 1.0$"] focus; the title keeps the
    // command off the message box, which has the same pid. Title and command are filled in
    // together, so a % sequence in one is not replaced by the other.
    return swaymsg(QStringLiteral("[pid=%1 title=\"^%2$\"] %3").arg(pid()).arg(kMainTitle, command));
}

bool App::focus() const
{
    command(QStringLiteral("focus"));
    // Judged by what sway's tree reports, not by the command's reply; a window that did not show
    // in time fails at once.
    return m_shown && QTest::qWaitFor([this] { auto w = main(); return w && w->focused; }, kWaitMs);
}

QImage App::view(const QSize &devicePixels, int scale) const
{
    const auto w = main();
    if (!w)
        return {};
    // Rounded up to whole layout pixels, then cropped: 101 device pixels at scale 2 take 51 layout
    // pixels, a shot 102 wide, cut back to 101.
    const QSize logical((devicePixels.width() + scale - 1) / scale, (devicePixels.height() + scale - 1) / scale);
    return shot(QRect(w->rect.topLeft(), logical)).copy(QRect(QPoint(0, 0), devicePixels));
}

bool App::shows(const QImage &expected, int scale) const
{
    // Takes a new shot at each try. The shot is RGB32 and QImage compares formats too, so expected
    // has to be RGB32, as opaque() makes it.
    return QTest::qWaitFor([&] { return view(expected.size(), scale) == expected; }, kWaitMs);
}

QString exact(const App &app, QPoint at, const QImage &picture, qreal scale)
{
    QPoint expected;
    const QImage image = around(app, at, picture.size(), scale, &expected);
    if (image.isNull())
        return QStringLiteral("no shot");
    // Starts at the worst case and keeps the count of the best of the nine placements, which is
    // what the message reports.
    int fewest = picture.width() * picture.height();
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            // A shift of one stays inside the shot thanks to the margin around() leaves.
            const QImage part = image.copy(QRect(expected + QPoint(dx, dy), picture.size()));
            int differ = 0;
            // pixel() includes alpha, which is 255 throughout the shot, so the picture has to be
            // opaque to match.
            for (int y = 0; y < part.height(); ++y)
                for (int x = 0; x < part.width(); ++x)
                    differ += part.pixel(x, y) != picture.pixel(x, y);
            fewest = std::min(fewest, differ);
        }
    return fewest == 0 ? QString()
                       : QStringLiteral("%1 of the %2 x %3 picture's pixels differ at (%4, %5)")
                             .arg(fewest).arg(picture.width()).arg(picture.height()).arg(at.x()).arg(at.y());
}

QString exactlyShrunk(const App &app, QPoint at, const QSize &size, qreal scale)
{
    QPoint expected;
    const QImage image = around(app, at, size, scale, &expected);
    if (image.isNull())
        return QStringLiteral("no shot");
    // There is no picture to compare with, so colour decides: pure black or white counts as the
    // picture, anything else as a blend or the surroundings. The view around the picture must
    // therefore be neither at the points probed below.
    const auto picture = [&](int x, int y) {
        const QRgb p = image.pixel(x, y);
        return p == qRgb(0, 0, 0) || p == qRgb(255, 255, 255);
    };
    // Stays at the full count when all nine placements are skipped, so a picture of the wrong size
    // is reported too.
    int fewest = size.width() * size.height();
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            const QRect r(expected + QPoint(dx, dy), size);
            // Nothing of the picture just outside it, on any side.
            const QPoint middle = r.center();
            // QRect's right() is the last column inside, so for a left of 10 and a width of 100
            // the columns probed are 9 and 110. Black or white there means that the picture is
            // larger or lies elsewhere, even if the inside holds no blends.
            if (picture(r.left() - 1, middle.y()) || picture(r.right() + 1, middle.y())
                || picture(middle.x(), r.top() - 1) || picture(middle.x(), r.bottom() + 1))
                continue;
            int blends = 0;
            for (int y = r.top(); y <= r.bottom(); ++y)
                for (int x = r.left(); x <= r.right(); ++x)
                    blends += !picture(x, y);
            fewest = std::min(fewest, blends);
        }
    return fewest == 0 ? QString()
                       : QStringLiteral("%1 of the %2 x %3 shrunk picture's pixels are not its own at (%4, %5)")
                             .arg(fewest).arg(size.width()).arg(size.height()).arg(at.x()).arg(at.y());
}

} // namespace WaylandDesktop
