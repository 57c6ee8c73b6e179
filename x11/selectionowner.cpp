// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#include "x11/selectionowner.h"

#include "x11/connection.h"
#include "x11/reply.h"

#include "base/pendingformats.h"

#include <QAbstractEventDispatcher>
#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMimeData>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace X11 {
namespace {

// Data up to this size goes in one property, larger data in pieces of it.
// Measured with 6000 x 6000 pictures on Xvfb: 256 KiB and 1 MiB pieces move
// about 1 GB/s, 4 MiB pieces half that and 12 MiB a third, with the first
// piece later the bigger it is.
constexpr qsizetype kChunk = qsizetype(1) << 20;
// A reader that takes no piece for this long has gone or hung; its
// request is dropped.
constexpr qint64 kStalledMs = 10000;
// How long the server may take to report a property change of our own.
constexpr int kTimestampMs = 2000;

// Timestamps wrap after 49 days; this compares them across the wrap.
bool earlier(xcb_timestamp_t a, xcb_timestamp_t b)
{
    return int32_t(a - b) < 0;
}

} // namespace

struct SelectionOwner::Transfer
{
    xcb_window_t requestor = XCB_NONE;
    xcb_atom_t property = XCB_ATOM_NONE;
    xcb_atom_t type = XCB_ATOM_NONE;
    QByteArray bytes;
    qsizetype sent = 0;
    QElapsedTimer lastPiece;
};

// A request for a format still being made, answered from the offer it was
// made to, even once the clipboard has moved on.
struct SelectionOwner::Waiting
{
    xcb_selection_request_event_t event;
    xcb_atom_t property = XCB_ATOM_NONE;
    std::shared_ptr<QMimeData> offer;
    QString format;
};

SelectionOwner *SelectionOwner::instance()
{
    static QPointer<SelectionOwner> owner;
    static QCoreApplication *madeFor = nullptr;
    auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    if (!app || QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    if (owner || madeFor == app)
        return owner;
    madeFor = app;
    std::unique_ptr<Connection> connection = Connection::open();
    if (!connection)
        return nullptr;
    auto *made = new SelectionOwner(std::move(connection));
    if (!made->m_window) {
        delete made;
        return nullptr;
    }
    owner = made;
    return owner;
}

SelectionOwner::SelectionOwner(std::unique_ptr<Connection> connection)
    : QObject(QCoreApplication::instance()), m_connection(std::move(connection)), m_c(m_connection->get())
{
    const xcb_window_t window = m_connection->window();
    m_clipboard = intern("CLIPBOARD");
    m_targets = intern("TARGETS");
    m_timestampTarget = intern("TIMESTAMP");
    m_incr = intern("INCR");
    m_stampProperty = intern("KOLVATRA_OWNER_TIMESTAMP");
    if (xcb_connection_has_error(m_c) || !m_clipboard || !m_targets || !m_timestampTarget || !m_incr ||
        !m_stampProperty)
        return;
    // One ChangeProperty carries a piece: the request, header included,
    // must fit within the server's limit.
    const qsizetype maxRequest = qsizetype(xcb_get_maximum_request_length(m_c)) * 4;
    m_chunk = std::min(kChunk, maxRequest - 1024);
    if (m_chunk <= 0)
        return;
    m_window = window;

    m_notifier = new QSocketNotifier(xcb_get_file_descriptor(m_c), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] { drain(); });
    // Xcb reads whatever has arrived while it waits for a reply or writes a
    // big request; such events are queued with nothing left on the socket.
    if (QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance())
        connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, [this] { drain(); });
    m_sweep = new QTimer(this);
    m_sweep->setInterval(1000);
    connect(m_sweep, &QTimer::timeout, this, [this] { dropStalled(); });
}

SelectionOwner::~SelectionOwner()
{
    // Readers still waiting for a format, and those whose request came in
    // while the program ended, are told there will be none: nothing else
    // would end their wait.
    for (const auto &waiting : m_waiting)
        notify(&waiting->event, XCB_ATOM_NONE);
    while (xcb_generic_event_t *event = xcb_poll_for_event(m_c)) {
        std::unique_ptr<xcb_generic_event_t, FreeDeleter> owned(event);
        if (eventType(event) == XCB_SELECTION_REQUEST)
            notify(reinterpret_cast<const xcb_selection_request_event_t *>(event), XCB_ATOM_NONE);
    }
    // A connection closed with events still unread is reset, and the server
    // drops what it had not yet taken from it: the refusals too, unless it
    // has answered a request sent after them.
    Reply<xcb_get_input_focus_reply_t> synced(xcb_get_input_focus_reply(m_c, xcb_get_input_focus(m_c), nullptr));
    // The server gives up our ownership with the connection, closed after this.
}

xcb_atom_t SelectionOwner::intern(const char *name)
{
    return m_connection->intern(name);
}

// The server's time, from a zero-length append to a property of our own:
// an owner stamped with CurrentTime cannot tell a late request for an
// older selection from one for its own.
bool SelectionOwner::takeTimestamp()
{
    const std::optional<xcb_timestamp_t> time = m_connection->serverTime(
        m_stampProperty, QDeadlineTimer(kTimestampMs), [this](xcb_generic_event_t *event) { handle(event); });
    if (time)
        m_time = *time;
    return time.has_value();
}

bool SelectionOwner::setSelection(std::unique_ptr<QMimeData> offer)
{
    if (xcb_connection_has_error(m_c) || !takeTimestamp())
        return false;
    const xcb_timestamp_t time = m_time;
    if (m_beforeClaim)
        m_beforeClaim();
    xcb_set_selection_owner(m_c, m_window, m_clipboard, time);
    Reply<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(m_c, xcb_get_selection_owner(m_c, m_clipboard), nullptr));
    QTimer::singleShot(0, this, [this] { drain(); });
    if (!owner || owner->owner != m_window)
        return false;
    QHash<xcb_atom_t, QString> formats;
    for (const QString &format : offer->formats())
        if (const xcb_atom_t atom = intern(format.toUtf8().constData()))
            formats.insert(atom, format);
    m_formats = std::move(formats);
    m_offer = std::move(offer);
    return true;
}

const QMimeData *SelectionOwner::selection()
{
    drain();
    if (!m_offer)
        return nullptr;
    // A SelectionClear may still be on its way; the server knows for sure.
    Reply<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(m_c, xcb_get_selection_owner(m_c, m_clipboard), nullptr));
    if (!owner || owner->owner != m_window)
        m_offer.reset();
    drain();
    return m_offer.get();
}

void SelectionOwner::drain()
{
    if (m_draining)
        return;
    m_draining = true;
    for (;;) {
        while (xcb_generic_event_t *event = xcb_poll_for_event(m_c)) {
            std::unique_ptr<xcb_generic_event_t, FreeDeleter> owned(event);
            handle(event);
        }
        // A flush that waits for room on the socket reads what comes meanwhile.
        xcb_flush(m_c);
        std::unique_ptr<xcb_generic_event_t, FreeDeleter> queued(xcb_poll_for_queued_event(m_c));
        if (!queued)
            break;
        handle(queued.get());
    }
    m_draining = false;
}

void SelectionOwner::handle(const void *raw)
{
    const auto *event = static_cast<const xcb_generic_event_t *>(raw);
    switch (eventType(event)) {
    case 0: {
        // An error: a reader's window gone before we could answer it.
        const auto *error = reinterpret_cast<const xcb_generic_error_t *>(event);
        if (error->error_code == XCB_WINDOW)
            dropRequestor(error->resource_id);
        break;
    }
    case XCB_SELECTION_REQUEST:
        request(reinterpret_cast<const xcb_selection_request_event_t *>(event));
        break;
    case XCB_SELECTION_CLEAR: {
        const auto *clear = reinterpret_cast<const xcb_selection_clear_event_t *>(event);
        // Pieces still owed to readers of this offer go on from their copy.
        if (clear->selection == m_clipboard && clear->owner == m_window && !earlier(clear->time, m_time))
            m_offer.reset();
        break;
    }
    case XCB_PROPERTY_NOTIFY: {
        const auto *notify = reinterpret_cast<const xcb_property_notify_event_t *>(event);
        if (notify->state != XCB_PROPERTY_DELETE)
            break;
        for (const auto &transfer : m_transfers)
            if (transfer->requestor == notify->window && transfer->property == notify->atom) {
                nextPiece(*transfer);
                break;
            }
        break;
    }
    case XCB_DESTROY_NOTIFY:
        dropRequestor(reinterpret_cast<const xcb_destroy_notify_event_t *>(event)->window);
        break;
    default:
        break;
    }
}

void SelectionOwner::request(const xcb_selection_request_event_t *event)
{
    // Obsolete readers name no property: the target stands for it.
    const xcb_atom_t property = event->property != XCB_ATOM_NONE ? event->property : event->target;
    const bool ours = event->selection == m_clipboard && event->owner == m_window && m_offer &&
                      (event->time == XCB_CURRENT_TIME || !earlier(event->time, m_time));
    if (ours && deferred(event, property))
        return;
    notify(event, ours && answer(event, property) ? property : xcb_atom_t(XCB_ATOM_NONE));
}

// A request for a format not ready yet waits for it while the loop goes on.
bool SelectionOwner::deferred(const xcb_selection_request_event_t *event, xcb_atom_t property)
{
    const auto format = m_formats.constFind(event->target);
    auto *pending = dynamic_cast<PendingFormats *>(m_offer.get());
    if (format == m_formats.cend() || !pending || pending->isReady(*format))
        return false;
    auto waiting = std::make_unique<Waiting>();
    waiting->event = *event;
    waiting->property = property;
    waiting->offer = m_offer;
    waiting->format = *format;
    m_waiting.push_back(std::move(waiting));
    pending->whenReady(*format, this, [this] { serveWaiting(); });
    return true;
}

void SelectionOwner::serveWaiting()
{
    std::vector<std::unique_ptr<Waiting>> ready;
    for (auto it = m_waiting.begin(); it != m_waiting.end();) {
        auto *pending = dynamic_cast<PendingFormats *>((*it)->offer.get());
        if (!pending || pending->isReady((*it)->format)) {
            ready.push_back(std::move(*it));
            it = m_waiting.erase(it);
        } else {
            ++it;
        }
    }
    for (const auto &waiting : ready) {
        const bool answered = answerData(&waiting->event, *waiting->offer, waiting->format, waiting->property);
        notify(&waiting->event, answered ? waiting->property : xcb_atom_t(XCB_ATOM_NONE));
    }
}

bool SelectionOwner::answer(const xcb_selection_request_event_t *event, xcb_atom_t property)
{
    if (event->target == m_targets) {
        std::vector<xcb_atom_t> atoms{m_targets, m_timestampTarget};
        for (auto it = m_formats.cbegin(); it != m_formats.cend(); ++it)
            atoms.push_back(it.key());
        xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, event->requestor, property, XCB_ATOM_ATOM, 32,
                            uint32_t(atoms.size()), atoms.data());
        return true;
    }
    if (event->target == m_timestampTarget) {
        xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, event->requestor, property, XCB_ATOM_INTEGER, 32, 1,
                            &m_time);
        return true;
    }
    const auto format = m_formats.constFind(event->target);
    if (format == m_formats.cend())
        return false;
    return answerData(event, *m_offer, *format, property);
}

bool SelectionOwner::answerData(const xcb_selection_request_event_t *event, const QMimeData &offer,
                                const QString &format, xcb_atom_t property)
{
    // Made once and kept by the offer for the next requests.
    const QByteArray bytes = offer.data(format);
    if (bytes.isEmpty())
        return false;
    if (bytes.size() <= m_chunk) {
        xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, event->requestor, property, event->target, 8,
                            uint32_t(bytes.size()), bytes.constData());
        return true;
    }
    // The reader's property changes must reach us before it can delete
    // the announcement.
    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(m_c, event->requestor, XCB_CW_EVENT_MASK, &mask);
    const auto announced = uint32_t(std::min<qsizetype>(bytes.size(), UINT32_MAX));
    xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, event->requestor, property, m_incr, 32, 1, &announced);
    auto transfer = std::make_unique<Transfer>();
    transfer->requestor = event->requestor;
    transfer->property = property;
    transfer->type = event->target;
    transfer->bytes = bytes;
    transfer->lastPiece.start();
    m_transfers.push_back(std::move(transfer));
    if (!m_sweep->isActive())
        m_sweep->start();
    return true;
}

void SelectionOwner::notify(const xcb_selection_request_event_t *event, xcb_atom_t property)
{
    xcb_selection_notify_event_t notify = {};
    notify.response_type = XCB_SELECTION_NOTIFY;
    notify.time = event->time;
    notify.requestor = event->requestor;
    notify.selection = event->selection;
    notify.target = event->target;
    notify.property = property;
    // The server copies a whole 32-byte event.
    char wire[32] = {};
    static_assert(sizeof notify <= sizeof wire);
    std::memcpy(wire, &notify, sizeof notify);
    xcb_send_event(m_c, 0, event->requestor, XCB_EVENT_MASK_NO_EVENT, wire);
    xcb_flush(m_c);
}

void SelectionOwner::nextPiece(Transfer &transfer)
{
    const qsizetype size = std::min(m_chunk, transfer.bytes.size() - transfer.sent);
    xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, transfer.requestor, transfer.property, transfer.type, 8,
                        uint32_t(size), transfer.bytes.constData() + transfer.sent);
    transfer.sent += size;
    transfer.lastPiece.restart();
    xcb_flush(m_c);
    // The zero-length piece just written ends the transfer.
    if (size == 0)
        erase(&transfer);
}

void SelectionOwner::dropRequestor(xcb_window_t window)
{
    for (auto it = m_transfers.begin(); it != m_transfers.end();) {
        if ((*it)->requestor == window)
            it = m_transfers.erase(it);
        else
            ++it;
    }
    if (m_transfers.empty())
        m_sweep->stop();
}

void SelectionOwner::dropStalled()
{
    std::vector<Transfer *> stalled;
    for (const auto &transfer : m_transfers)
        if (transfer->lastPiece.hasExpired(kStalledMs))
            stalled.push_back(transfer.get());
    for (Transfer *transfer : stalled)
        erase(transfer);
}

void SelectionOwner::erase(Transfer *transfer)
{
    const xcb_window_t requestor = transfer->requestor;
    m_transfers.erase(std::remove_if(m_transfers.begin(), m_transfers.end(),
                                     [transfer](const auto &t) { return t.get() == transfer; }),
                      m_transfers.end());
    // The reader's window is no concern of ours once nothing more is owed to it.
    const bool owed = std::any_of(m_transfers.cbegin(), m_transfers.cend(),
                                  [requestor](const auto &t) { return t->requestor == requestor; });
    if (!owed) {
        const uint32_t none = XCB_EVENT_MASK_NO_EVENT;
        xcb_change_window_attributes(m_c, requestor, XCB_CW_EVENT_MASK, &none);
    }
    if (m_transfers.empty())
        m_sweep->stop();
}

} // namespace X11
