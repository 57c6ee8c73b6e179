// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#include "wayland/selectionreader.h"

#include "wayland/registry.h"

#include "base/exceptions.h"
#include "base/pagebuffer.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QHash>
#include <QSet>

#include <wayland-client.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <vector>

namespace Wayland {
namespace {

// Formats asked for at the same time, at most, from an owner that is slow to
// answer each one: the best and one beside it. An owner encodes every
// format it is asked for on its main loop, wanted or not, and Qt 5 does so
// between the pieces of the PNG: each format more asked for at 6000 x 6000
// holds the PNG up by a second or two.
constexpr int kMaxOutstanding = 2;
// The longest the read sleeps before it calls `idle` again.
constexpr int kIdleMs = 50;
// Read from one pipe per wake-up before the others get their turn.
constexpr qsizetype kPiece = qsizetype(1) << 20;
// Types beyond these are not kept: no picture owner offers that many, and
// their names are read from the socket all the same.
constexpr int kMaxTypes = 8192;
constexpr qsizetype kMaxTypeLength = 255;

} // namespace

struct SelectionReader::State
{
    struct Request
    {
        enum Phase { Asked, Flowing, Complete, Finished };

        QString type;
        int fd = -1;
        Phase phase = Asked;
        PageBuffer data;
        qint64 askedAt = 0;
        qint64 lastByteAt = 0;
    };

    struct Offer
    {
        wl_data_offer *offer = nullptr;
        QStringList types;
        QSet<QString> seen;
    };

    ~State()
    {
        endRead();
        if (queue)
            wl_event_queue_destroy(queue);
    }

    bool connect();
    void endRead();
    bool pump(const QDeadlineTimer &until);
    void ask(Request &request, wl_data_offer *offer);
    void drain(Request &request);
    void close(Request &request);

    // The listeners libwayland calls while this reader dispatches its own
    // queue. Nothing may unwind through them into C.
    static void dataOffer(void *data, wl_data_device *, wl_data_offer *offer);
    static void enter(void *, wl_data_device *, uint32_t, wl_surface *, wl_fixed_t, wl_fixed_t, wl_data_offer *) {}
    static void leave(void *, wl_data_device *) {}
    static void motion(void *, wl_data_device *, uint32_t, wl_fixed_t, wl_fixed_t) {}
    static void drop(void *, wl_data_device *) {}
    static void selection(void *data, wl_data_device *, wl_data_offer *offer);
    static void offerType(void *data, wl_data_offer *offer, const char *type);
    static void sourceActions(void *, wl_data_offer *, uint32_t) {}
    static void action(void *, wl_data_offer *, uint32_t) {}
    static void synced(void *data, wl_callback *callback, uint32_t);
    static const wl_data_device_listener deviceListener;
    static const wl_data_offer_listener offerListener;
    static const wl_callback_listener syncListener;

    bool tried = false;
    wl_display *display = nullptr;
    wl_seat *seat = nullptr;
    wl_data_device_manager *manager = nullptr;
    unsigned managerVersion = 0;
    wl_event_queue *queue = nullptr;

    // Of the read under way.
    wl_data_device *device = nullptr;
    std::vector<Offer> offers;
    wl_data_offer *selected = nullptr;
    bool selectionKnown = false;
    bool synced_ = false;
    std::deque<Request> requests;
    QElapsedTimer clock;
    qint64 maxBytes = 0;
    qint64 held = 0;     // bytes of all formats of the read
    bool tooBig = false; // a format was dropped for the cap
    const Observer *observe = nullptr;
};

const wl_data_device_listener SelectionReader::State::deviceListener = {
    dataOffer, enter, leave, motion, drop, selection,
};
const wl_data_offer_listener SelectionReader::State::offerListener = {offerType, sourceActions, action};
const wl_callback_listener SelectionReader::State::syncListener = {synced};

void SelectionReader::State::dataOffer(void *data, wl_data_device *, wl_data_offer *offer)
{
    auto *s = static_cast<State *>(data);
    try {
        s->offers.push_back(Offer{offer, {}, {}});
    } catch (...) {
        wl_data_offer_destroy(offer);
        return;
    }
    wl_data_offer_add_listener(offer, &offerListener, s);
}

void SelectionReader::State::selection(void *data, wl_data_device *, wl_data_offer *offer)
{
    auto *s = static_cast<State *>(data);
    s->selected = offer;
    s->selectionKnown = true;
}

void SelectionReader::State::offerType(void *data, wl_data_offer *offer, const char *type)
{
    auto *s = static_cast<State *>(data);
    for (Offer &o : s->offers) {
        if (o.offer != offer)
            continue;
        try {
            const QString name = QString::fromUtf8(type);
            if (o.types.size() < kMaxTypes && name.size() <= kMaxTypeLength && !o.seen.contains(name)) {
                o.seen.insert(name);
                o.types.append(name);
            }
        } catch (...) {
        }
        return;
    }
}

void SelectionReader::State::synced(void *data, wl_callback *callback, uint32_t)
{
    wl_callback_destroy(callback);
    static_cast<State *>(data)->synced_ = true;
}

bool SelectionReader::State::connect()
{
    if (tried)
        return manager != nullptr;
    tried = true;
    display = WaylandRegistry::display();
    seat = static_cast<wl_seat *>(WaylandRegistry::qtResource("wl_seat"));
    if (!display || !seat)
        return false;
    // Bound once for the program: the global lives as long as the connection,
    // which outlives every reader.
    static wl_data_device_manager *bound = nullptr;
    static unsigned boundVersion = 0;
    if (!bound) {
        WaylandRegistry::bindAll(display, &wl_data_device_manager_interface, 3, [](void *proxy, unsigned version) {
            if (!bound) {
                bound = static_cast<wl_data_device_manager *>(proxy);
                boundVersion = version;
            }
        });
    }
    manager = bound;
    managerVersion = boundVersion;
    if (!manager)
        return false;
    queue = wl_display_create_queue(display);
    if (!queue) {
        manager = nullptr;
        return false;
    }
    return true;
}

// Whatever the read leaves open is let go: the pipes (the owner then sees
// EPIPE), the offers and the data device, so that the compositor sends the
// next list of types to Qt's device only.
void SelectionReader::State::endRead()
{
    for (Request &request : requests)
        close(request);
    requests.clear();
    for (Offer &offer : offers)
        wl_data_offer_destroy(offer.offer);
    offers.clear();
    selected = nullptr;
    selectionKnown = false;
    if (device) {
        if (managerVersion >= WL_DATA_DEVICE_RELEASE_SINCE_VERSION && display && queue) {
            // Released while the proxy stays alive until the compositor has
            // let the device go: libwayland (1.21) drops an event sent to a
            // destroyed proxy without taking the ids of the objects it makes,
            // so a data_offer already on its way (a focus change resends the
            // selection) would put every later object id out of step, a
            // fatal error. The sync's answer comes after the compositor's
            // delete_id, which libwayland handles before any queue.
            wl_proxy_marshal_flags(reinterpret_cast<wl_proxy *>(device), WL_DATA_DEVICE_RELEASE, nullptr,
                                   wl_proxy_get_version(reinterpret_cast<wl_proxy *>(device)), 0);
            wl_display_roundtrip_queue(display, queue);
            wl_proxy_destroy(reinterpret_cast<wl_proxy *>(device));
            // What came meanwhile is let go too.
            for (Offer &offer : offers)
                wl_data_offer_destroy(offer.offer);
            offers.clear();
            selected = nullptr;
            selectionKnown = false;
        } else {
            wl_data_device_destroy(device);
        }
        device = nullptr;
    }
    if (display) {
        wl_display_flush(display);
        // Events already queued for the proxies just destroyed are dropped.
        if (queue)
            wl_display_dispatch_queue_pending(display, queue);
    }
    observe = nullptr;
}

// Waits for events of this reader's queue or data on a pipe, until the
// deadline. The socket is read into the queues, Qt's too; Qt dispatches its
// own events once the loop gets its turn again. False when the connection
// is broken.
bool SelectionReader::State::pump(const QDeadlineTimer &until)
{
    while (wl_display_prepare_read_queue(display, queue) != 0) {
        if (wl_display_dispatch_queue_pending(display, queue) < 0)
            return false;
    }
    if (wl_display_flush(display) < 0 && errno != EAGAIN) {
        wl_display_cancel_read(display);
        return false;
    }
    std::vector<pollfd> fds;
    fds.push_back(pollfd{wl_display_get_fd(display), POLLIN, 0});
    for (const Request &request : requests)
        if (request.fd >= 0)
            fds.push_back(pollfd{request.fd, POLLIN, 0});
    const qint64 left = until.remainingTime();
    const int timeout = left < 0 ? kIdleMs : int(std::min<qint64>(left, kIdleMs));
    const int ready = ::poll(fds.data(), nfds_t(fds.size()), timeout);
    if (ready > 0 && fds[0].revents) {
        if (wl_display_read_events(display) < 0)
            return false;
    } else {
        wl_display_cancel_read(display);
    }
    if (wl_display_dispatch_queue_pending(display, queue) < 0)
        return false;
    if (ready > 0)
        for (Request &request : requests)
            if (request.fd >= 0)
                drain(request);
    return true;
}

void SelectionReader::State::ask(Request &request, wl_data_offer *offer)
{
    request.askedAt = clock.elapsed();
    request.lastByteAt = request.askedAt;
    int fds[2];
    // Only our end is non-blocking: the owner's stays as owners expect it.
    // Qt 5 writes a format with one write() and closes, so on a
    // non-blocking end it sends what the pipe holds (64 KiB) and no more.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        request.phase = Request::Complete; // empty: taken as refused
        return;
    }
    if (::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK) != 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        request.phase = Request::Complete;
        return;
    }
    wl_data_offer_receive(offer, request.type.toUtf8().constData(), fds[1]);
    ::close(fds[1]);
    request.fd = fds[0];
    wl_display_flush(display);
}

void SelectionReader::State::close(Request &request)
{
    if (request.fd >= 0)
        ::close(request.fd);
    request.fd = -1;
}

// Takes what the owner has written so far; the owner closing its end ends
// the format.
void SelectionReader::State::drain(Request &request)
{
    static thread_local char buffer[64 * 1024];
    qsizetype taken = 0;
    while (taken < kPiece) {
        const ssize_t n = ::read(request.fd, buffer, sizeof buffer);
        if (n > 0) {
            if (held + n > maxBytes) {
                // Dropped: a smaller format may still do.
                held -= request.data.size();
                request.data.clear();
                close(request);
                request.phase = Request::Complete;
                tooBig = true;
                return;
            }
            request.data.append(buffer, n);
            held += n;
            taken += n;
            request.phase = Request::Flowing;
            request.lastByteAt = clock.elapsed();
            if (observe && *observe)
                (*observe)(request.type, 0, buffer, n);
        } else if (n == 0) {
            close(request);
            request.phase = Request::Complete;
            return;
        } else if (errno == EINTR) {
            continue;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return;
        } else {
            close(request);
            request.phase = Request::Complete;
            held -= request.data.size();
            request.data.clear();
            return;
        }
    }
}

SelectionReader::SelectionReader() : d(std::make_unique<State>()) {}

SelectionReader::~SelectionReader() = default;

bool SelectionReader::connected()
{
    return d->connect();
}

SelectionReader::Outcome SelectionReader::read(const Ranking &rank, const Choice &mayTakeNow, const Acceptor &accept,
                                               const Timing &timing, qint64 maxBytes, const Observer &observe,
                                               const Idle &idle)
{
    if (!d->connect())
        return Outcome::NoAnswer;
    State &s = *d;
    struct Cleanup
    {
        State &s;
        ~Cleanup() { s.endRead(); }
    } cleanup{s};
    using Request = State::Request;
    const auto goOn = [&idle] { return !idle || idle(); };

    s.clock.start();
    s.maxBytes = maxBytes;
    s.held = 0;
    s.tooBig = false;
    // A device made now is handed the current selection at once, with its
    // types; the sync's answer comes after them.
    {
        auto *wrapper = static_cast<wl_data_device_manager *>(wl_proxy_create_wrapper(s.manager));
        if (!wrapper)
            return Outcome::NoAnswer;
        wl_proxy_set_queue(reinterpret_cast<wl_proxy *>(wrapper), s.queue);
        s.device = wl_data_device_manager_get_data_device(wrapper, s.seat);
        wl_proxy_wrapper_destroy(wrapper);
        auto *display = static_cast<wl_display *>(wl_proxy_create_wrapper(s.display));
        if (!display)
            return Outcome::NoAnswer;
        wl_proxy_set_queue(reinterpret_cast<wl_proxy *>(display), s.queue);
        s.synced_ = false;
        wl_callback *callback = wl_display_sync(display);
        wl_proxy_wrapper_destroy(display);
        if (!s.device || !callback)
            return Outcome::NoAnswer;
        wl_data_device_add_listener(s.device, &State::deviceListener, &s);
        wl_callback_add_listener(callback, &State::syncListener, &s);
    }
    const QDeadlineTimer targetsDeadline(timing.targetsMs);
    while (!s.synced_) {
        if (!goOn())
            return Outcome::GivenUp;
        if (targetsDeadline.hasExpired() || !s.pump(targetsDeadline))
            return Outcome::NoAnswer;
    }
    const auto current = std::find_if(s.offers.begin(), s.offers.end(),
                                      [&s](const State::Offer &o) { return o.offer == s.selected; });
    if (!s.selected || current == s.offers.end())
        return Outcome::NoOwner;
    wl_data_offer *offer = current->offer;
    const QStringList ranked = rank(current->types);
    s.observe = &observe;

    const QDeadlineTimer overall(timing.overallMs);
    bool anyData = false;
    qsizetype next = 0;
    // The last time the owner sent a byte of any format, or was asked for one.
    const auto lastProgressAt = [&] {
        qint64 last = 0;
        for (const Request &r : s.requests)
            last = std::max(last, r.lastByteAt);
        return last;
    };
    // Whether the owner is still working on this format: not begun yet (an
    // owner may take many seconds to encode), or sending while it makes
    // progress. An owner may write one format at a time, so a transfer
    // pauses while another format asked for beside it is encoded: only when
    // no byte of any format came for a while has it stalled.
    const auto live = [&](const Request &r) {
        return r.phase == Request::Asked ||
               (r.phase == Request::Flowing && s.clock.elapsed() - lastProgressAt() < timing.stallMs);
    };
    const auto liveCount = [&] { return std::count_if(s.requests.begin(), s.requests.end(), live); };
    // Judges what came, best first; a worse format waits while a better one
    // has not ended, unless it provably holds the picture as well. One the
    // owner never finished (stalled, or unanswered at the bound) leaves the
    // worse one untaken: it may be a copy with the alpha or colours cut down.
    const auto judge = [&]() -> bool {
        QList<std::pair<QString, QByteArrayView>> coming;
        for (Request &request : s.requests) {
            if (request.phase == Request::Asked || request.phase == Request::Flowing) {
                coming.append({request.type, QByteArrayView(request.data.data(), request.data.size())});
                continue;
            }
            if (request.phase != Request::Complete ||
                (!coming.isEmpty() &&
                 !(mayTakeNow && mayTakeNow(QByteArrayView(request.data.data(), request.data.size()), coming))))
                continue;
            request.phase = Request::Finished;
            const PageBuffer data = std::move(request.data);
            s.held -= data.size();
            if (data.isEmpty())
                continue;
            anyData = true;
            // Lent for the call only: nothing keeps the bytes beyond it.
            if (accept(request.type, QByteArray::fromRawData(data.data(), data.size())))
                return true;
        }
        return false;
    };
    // Whether the next format is to be asked for now: nothing is under way,
    // or the owner has not begun the newest request for a while.
    const auto askNext = [&] {
        const auto under = liveCount();
        if (under == 0)
            return true;
        // An owner that is sending a format is answering: one more asked
        // for now would only take its main loop away from that transfer.
        if (std::any_of(s.requests.begin(), s.requests.end(),
                        [&](const Request &r) { return r.phase == Request::Flowing && live(r); }))
            return false;
        const Request &newest = s.requests.back();
        return newest.phase == Request::Asked && s.clock.elapsed() - newest.askedAt >= timing.formatMs &&
               under < kMaxOutstanding;
    };

    for (;;) {
        if (!goOn())
            return Outcome::GivenUp;
        while (next < ranked.size() && !overall.hasExpired() && askNext()) {
            s.requests.push_back(Request{});
            s.requests.back().type = ranked.at(next++);
            s.ask(s.requests.back(), offer);
        }
        if (judge())
            return Outcome::Accepted;
        if (liveCount() == 0 && next >= ranked.size()) {
            // Nothing more will come: all answered, or the rest stalled.
            if (s.tooBig)
                throw EOutOfMemory();
            const bool stalled = std::any_of(s.requests.begin(), s.requests.end(),
                                             [](const Request &r) { return r.phase == Request::Flowing; });
            return stalled && !anyData ? Outcome::NoAnswer : Outcome::NothingTaken;
        }
        // What did come was no picture, or the rest never came.
        if (overall.hasExpired())
            return anyData ? Outcome::NothingTaken : Outcome::NoAnswer;

        // Sleep until an event, data, the overall bound, the moment the next
        // format is to be asked for beside a slow one, or the moment a
        // transfer counts as stalled.
        qint64 due = -1;
        const auto earliest = [&](qint64 at) { due = due < 0 ? at : std::min(due, at); };
        if (next < ranked.size() && !s.requests.empty() && s.requests.back().phase == Request::Asked)
            earliest(s.requests.back().askedAt + timing.formatMs);
        for (const Request &request : s.requests)
            if (request.phase == Request::Flowing && live(request))
                earliest(lastProgressAt() + timing.stallMs);
        const QDeadlineTimer wake =
            due < 0 ? overall
                    : QDeadlineTimer(std::clamp<qint64>(due - s.clock.elapsed(), 0,
                                                        std::max<qint64>(overall.remainingTime(), 0)));
        if (!s.pump(wake))
            return anyData ? Outcome::NothingTaken : Outcome::NoAnswer;
    }
}

} // namespace Wayland
