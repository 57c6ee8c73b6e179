// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#include "otherprogram.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QMimeData>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

#include <xcb/xcb.h>

#include <csignal>
#include <cstdlib>
#include <cstring>

namespace OtherProgram {
namespace {

// Plays the other side of a clipboard exchange for a test: helper commands run to their end,
// separate processes hold the clipboard, and a second X connection reads it in pieces. Helpers are
// mostly waited for with events still being handled, since this very process may be the owner they
// are asking. An owner with several types is the test binary started again with kServeFlag, so
// offering() and serve() must agree on the arguments: the flag, then pairs of type and file path.
const char kServeFlag[] = "--serve-clipboard";
const int kStartTimeoutMs = 15000;

} // namespace

Output run(const QString &program, const QStringList &args, int timeoutMs)
{
    // timeout(1) ends the command even if this process stops waiting for it.
    QProcess process;
    // Woken by the process itself rather than polled: a poll that sleeps
    // between turns takes one pipe's worth of output a turn, and a picture
    // of tens of megabytes then takes seconds to come through.
    QEventLoop loop;
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&process, &QProcess::errorOccurred, &loop, [&](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            loop.quit();
    });
    // The last resort, later than the limit given to timeout(1) below: for 10000 ms that is 11 s
    // there and 12 s here, so the command is normally ended from outside first.
    QTimer::singleShot(timeoutMs + 2000, &loop, &QEventLoop::quit);
    process.start(QStringLiteral("timeout"), QStringList{QString::number(timeoutMs / 1000 + 1), program} + args);
    // A start that failed at once has already called quit(), which does nothing before exec();
    // entering the loop then would wait for the timer.
    if (process.state() != QProcess::NotRunning)
        loop.exec();
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    Output result;
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput();
    return result;
}

Output readClipboard(const QString &type, int timeoutMs)
{
    return run(QStringLiteral("xclip"),
               {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-t"), type},
               timeoutMs);
}

QStringList clipboardTypes()
{
    const Output o = readClipboard(QStringLiteral("TARGETS"));
    if (!o.ok())
        return {};
    // The answer has one name per line, so the newline at its end would otherwise add an empty
    // type.
    return QString::fromLatin1(o.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QStringList missingTools()
{
    QStringList missing;
    for (const char *tool : {"xclip", "timeout"})
        if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
            missing << QLatin1String(tool);
    return missing;
}

std::unique_ptr<ClipboardOwner> ClipboardOwner::xclip(const QString &type, const QByteArray &data)
{
    // The constructor is private, which std::make_unique could not reach.
    std::unique_ptr<ClipboardOwner> owner(new ClipboardOwner);
    // With -quiet xclip stays in the foreground; otherwise it would carry on in a forked child,
    // and stop() and kill() would miss the process that owns the clipboard.
    owner->start(QStringLiteral("xclip"),
                 {QStringLiteral("-quiet"), QStringLiteral("-selection"), QStringLiteral("clipboard"),
                  QStringLiteral("-t"), type, QStringLiteral("-i")},
                 data, type);
    return owner;
}

std::unique_ptr<ClipboardOwner> ClipboardOwner::offering(const QList<std::pair<QString, QByteArray>> &offers)
{
    std::unique_ptr<ClipboardOwner> owner(new ClipboardOwner);
    QStringList args{QLatin1String(kServeFlag)};
    for (int i = 0; i < offers.size(); ++i) {
        // Named by position, as a type such as "image/png" has a slash in it. The file closes at
        // the end of each turn, so its bytes are written out before the child starts.
        const QString path = owner->m_dir.filePath(QString::number(i));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(offers[i].second) != offers[i].second.size())
            qFatal("cannot write %s", qPrintable(path));
        args << offers[i].first << path;
    }
    // Up once its picture is offered; the first type if it offers none.
    QString readyType = offers.isEmpty() ? QString() : offers.first().first;
    for (const auto &offer : offers) {
        if (offer.first.startsWith(QLatin1String("image/"))) {
            readyType = offer.first;
            break;
        }
    }
    owner->start(QCoreApplication::applicationFilePath(), args, QByteArray(), readyType);
    return owner;
}

ClipboardOwner::~ClipboardOwner()
{
    kill();
}

bool ClipboardOwner::running() const
{
    return m_process.state() == QProcess::Running;
}

void ClipboardOwner::stop()
{
    // Without a process processId() is 0, and a signal to pid 0 goes to this process's whole
    // group.
    if (running())
        ::kill(pid_t(m_process.processId()), SIGSTOP);
}

void ClipboardOwner::kill()
{
    if (m_process.state() != QProcess::NotRunning) {
        // SIGKILL ends a stopped process too.
        ::kill(pid_t(m_process.processId()), SIGKILL);
        m_process.waitForFinished();
    }
}

bool ClipboardOwner::waitForExit(int timeoutMs)
{
    // The wait handles events, which is also how m_process learns of the exit. On a timeout the
    // process is left running.
    return QTest::qWaitFor([this] { return m_process.state() == QProcess::NotRunning; }, timeoutMs);
}

void ClipboardOwner::start(const QString &program, const QStringList &args, const QByteArray &input,
                           const QString &readyType)
{
    // Watching begins before the program starts, so that a change of owner during the start is not
    // missed.
    QSignalSpy changed(QGuiApplication::clipboard(), &QClipboard::dataChanged);
    m_process.start(program, args);
    if (!m_process.waitForStarted())
        return;
    // A null array means no input, as from offering(). Otherwise the channel has to be closed,
    // because xclip reads up to the end of its input before it offers anything.
    if (!input.isNull()) {
        m_process.write(input);
        m_process.closeWriteChannel();
        while (m_process.bytesToWrite() > 0 && m_process.waitForBytesWritten(5000)) {
        }
    }
    // An early exit ends the wait at once, and the last running() turns it into a failure. The
    // signal count is tested first, so no xclip is run to list types before the change has been
    // seen.
    m_ready = QTest::qWaitFor(
        [&] { return !running() || (changed.count() > 0 && clipboardTypes().contains(readyType)); },
        kStartTimeoutMs) && running();
}

void clearClipboard()
{
    xcb_connection_t *c = xcb_connect(nullptr, nullptr);
    if (!xcb_connection_has_error(c)) {
        const char name[] = "CLIPBOARD";
        xcb_intern_atom_reply_t *atom =
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof name - 1, name), nullptr);
        if (atom) {
            // CurrentTime is the server's own, never older than any owner's.
            xcb_set_selection_owner(c, XCB_NONE, atom->atom, XCB_CURRENT_TIME);
            // Setting the owner has no reply. The server handles requests in order, so the answer
            // to this later one shows that the clipboard was given up before the connection
            // closes.
            std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
            std::free(atom);
        }
    }
    xcb_disconnect(c);
}

namespace {
// xcb hands out replies and events from malloc, to be released with free().
template <typename T>
using Freed = std::unique_ptr<T, decltype(&std::free)>;
} // namespace

PieceReader::PieceReader(const char *type, int stopAfter) : m_stopAfter(stopAfter)
{
    m_c = xcb_connect(nullptr, nullptr);
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data;
    m_window = xcb_generate_id(m_c);
    // Pieces after the first answer are announced only by property changes, so these must be
    // selected before the conversion is asked for.
    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(m_c, XCB_COPY_FROM_PARENT, m_window, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
    m_property = atom("PIECE_READER");
    m_incr = atom("INCR");
    xcb_convert_selection(m_c, m_window, atom("CLIPBOARD"), atom(type), m_property, XCB_CURRENT_TIME);
    // No reply is awaited here, so the request has to be pushed out; poll() picks up the answer.
    xcb_flush(m_c);
}

PieceReader::~PieceReader()
{
    vanish();
}

bool PieceReader::poll()
{
    while (m_c && !m_done) {
        Freed<xcb_generic_event_t> event(xcb_poll_for_event(m_c), &std::free);
        if (!event)
            break;
        // The top bit marks an event sent by another client, as the owner's SelectionNotify is:
        // 159 becomes 31.
        const int type = event->response_type & ~0x80;
        if (type == XCB_SELECTION_NOTIFY) {
            auto *notify = reinterpret_cast<xcb_selection_notify_event_t *>(event.get());
            // No property means the request was refused or nobody owns the clipboard; reading ends
            // with no data.
            m_done = notify->property == XCB_ATOM_NONE;
            if (!m_done)
                take(true);
        } else if (type == XCB_PROPERTY_NOTIFY && m_incremental) {
            auto *notify = reinterpret_cast<xcb_property_notify_event_t *>(event.get());
            // Deleting the property in take() raises an event here too, with another state, which
            // must not count as a piece.
            if (notify->atom == m_property && notify->state == XCB_PROPERTY_NEW_VALUE) {
                // With stopAfter 2 the third piece is announced but stays in the property, and the
                // owner waits for its deletion. The default of -1 never matches.
                if (m_pieces == m_stopAfter)
                    m_waiting = true;
                else
                    take(false);
            }
        }
    }
    return m_done;
}

void PieceReader::goOn()
{
    m_stopAfter = -1;
    // The event for the held piece is already used up and no other would come for it, so it is
    // taken here.
    if (m_waiting) {
        m_waiting = false;
        take(false);
    }
}

void PieceReader::vanish()
{
    if (m_c)
        xcb_disconnect(m_c);
    m_c = nullptr;
}

uint32_t PieceReader::atom(const char *name)
{
    Freed<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(m_c, xcb_intern_atom(m_c, 0, uint16_t(std::strlen(name)), name), nullptr), &std::free);
    return reply ? reply->atom : uint32_t(XCB_ATOM_NONE);
}

// Deleting the property asks the owner for the next piece.
void PieceReader::take(bool first)
{
    // The length is in units of four bytes, enough to fetch the value in one request; the server
    // deletes a property only when it was read to its end.
    Freed<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(
            m_c, xcb_get_property(m_c, 1, m_window, m_property, XCB_GET_PROPERTY_TYPE_ANY, 0, UINT32_MAX / 4), nullptr),
        &std::free);
    xcb_flush(m_c);
    if (!reply) {
        m_done = true;
        return;
    }
    // An INCR answer carries no data, only the announcement; its deletion above has told the owner
    // to begin.
    if (first && reply->type == m_incr) {
        m_incremental = true;
        return;
    }
    const int length = xcb_get_property_value_length(reply.get());
    m_data.append(static_cast<const char *>(xcb_get_property_value(reply.get())), length);
    ++m_pieces;
    // A transfer in pieces ends with an empty one, which is counted in m_pieces as well; a plain
    // answer is complete at once.
    m_done = !m_incremental || length == 0;
}

bool isServeCommand(int argc, char *argv[])
{
    return argc > 1 && qstrcmp(argv[1], kServeFlag) == 0;
}

int serve(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    auto *data = new QMimeData;
    // The program and the flag come first, so the first type is argv[2] and its path argv[3].
    for (int i = 2; i + 1 < argc; i += 2) {
        QFile file(QString::fromLocal8Bit(argv[i + 1]));
        if (!file.open(QIODevice::ReadOnly))
            return 2;
        data->setData(QString::fromLatin1(argv[i]), file.readAll());
    }
    QGuiApplication::clipboard()->setMimeData(data, QClipboard::Clipboard);
    // Getting back another object means the clipboard was not taken. Exiting here, as for an
    // unreadable file, lets start() in the parent stop waiting early.
    if (QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard) != data)
        return 3;
    // Requests for the data are answered from this loop, so the offer lasts only while it runs.
    return app.exec();
}

} // namespace OtherProgram
