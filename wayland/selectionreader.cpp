// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#include "wayland/selectionreader.h"

#include "wayland/pipepump.h"
#include "wayland/registry.h"

#include "base/exceptions.h"
#include "base/pagebuffer.h"
#include "base/readschedule.h"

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

// The longest the read sleeps before it calls `idle` again.
constexpr int kIdleMs = 50;
// Taken of one pipe per wake-up before the others get their turn.
constexpr qsizetype kPiece = qsizetype(1) << 20;
// What each pipe holds, the most an unprivileged process may ask for.
// Sway's bridge from Xwayland (wlroots 0.15) writes each piece of an X11
// owner's transfer at once, and ends the transfer, as if it were whole,
// when the pipe is full just then: the larger the pipe, the longer the
// pipes' thread may wait for a processor without that.
constexpr int kPipeBytes = 1 << 20;
// Types beyond these are not kept: no picture owner offers that many, and
// their names are read from the socket all the same.
constexpr int kMaxTypes = 8192;
constexpr qsizetype kMaxTypeLength = 255;

} // namespace

struct SelectionReader::State
{
    struct Request : SelectionRead::Transfer
    {
        PipePump::Id pipe = 0; // 0 once the pipes' thread has forgotten it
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
    void forget(Request &request);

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
    std::unique_ptr<PipePump> pipes;

    // Of the read under way.
    wl_data_device *device = nullptr;
    std::vector<Offer> offers;
    wl_data_offer *selected = nullptr;
    bool selectionKnown = false;
    bool synced_ = false;
    SelectionRead::Schedule<Request> schedule;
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
    try {
        pipes = std::make_unique<PipePump>();
    } catch (const std::exception &) {
    }
    if (!queue || !pipes) {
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
    for (Request &request : schedule.requests)
        forget(request);
    schedule.requests.clear();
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
    pollfd fds[2] = {{wl_display_get_fd(display), POLLIN, 0}, {pipes->readyFd(), POLLIN, 0}};
    const qint64 left = until.remainingTime();
    const int timeout = left < 0 ? kIdleMs : int(std::min<qint64>(left, kIdleMs));
    const int ready = ::poll(fds, 2, timeout);
    if (ready > 0 && fds[0].revents) {
        if (wl_display_read_events(display) < 0)
            return false;
    } else {
        wl_display_cancel_read(display);
    }
    if (wl_display_dispatch_queue_pending(display, queue) < 0)
        return false;
    if (ready > 0 && fds[1].revents) {
        pipes->clearReady();
        for (Request &request : schedule.requests)
            drain(request);
    }
    return true;
}

void SelectionReader::State::ask(Request &request, wl_data_offer *offer)
{
    request.askedAt = schedule.clock.elapsed();
    request.lastByteAt = request.askedAt;
    request.data = PageBuffer();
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
    // Where the system allows less, the pipe keeps the size it has.
    ::fcntl(fds[0], F_SETPIPE_SZ, kPipeBytes);
    try {
        request.pipe = pipes->add(fds[0]);
    } catch (const std::bad_alloc &) {
        ::close(fds[0]);
        ::close(fds[1]);
        request.phase = Request::Complete;
        return;
    }
    wl_data_offer_receive(offer, request.type.toUtf8().constData(), fds[1]);
    ::close(fds[1]);
    wl_display_flush(display);
}

// The pipe is let go, or its bytes once they have been judged: the thread
// counts them against the budget until then.
void SelectionReader::State::forget(Request &request)
{
    if (request.pipe)
        pipes->forget(request.pipe);
    request.pipe = 0;
}

// Takes what the owner has written so far; the owner closing its end ends
// the format.
void SelectionReader::State::drain(Request &request)
{
    if (!request.pipe || request.phase == Request::Complete)
        return;
    const PipePump::End end = pipes->take(request.pipe, kPiece, [&](const char *piece, qsizetype n) {
        request.data.append(piece, n);
        request.phase = Request::Flowing;
        request.lastByteAt = schedule.clock.elapsed();
        if (observe && *observe)
            (*observe)(request.type, 0, piece, n);
    });
    switch (end) {
    case PipePump::End::Open:
        return;
    case PipePump::End::Whole:
        request.phase = Request::Complete;
        return;
    case PipePump::End::OverBudget:
        // Dropped: a smaller format may still do.
        schedule.overBudget = true;
        break;
    case PipePump::End::Broken:
        break;
    }
    forget(request);
    request.phase = Request::Complete;
    request.data.clear();
}

SelectionReader::SelectionReader() : d(std::make_unique<State>()) {}

SelectionReader::~SelectionReader() = default;

bool SelectionReader::connected()
{
    return d->connect();
}

SelectionReader::Outcome SelectionReader::read(const Ranking &rank, const Choice &mayTakeNow,
                                               const CutShort &cutShort, const Acceptor &accept, const Timing &timing,
                                               qint64 maxBytes, const Observer &observe, const Idle &idle)
{
    if (!d->connect())
        return Outcome::NoAnswer;
    State &s = *d;
    struct Cleanup
    {
        State &s;
        ~Cleanup() { s.endRead(); }
    } cleanup{s};
    const auto goOn = [&idle] { return !idle || idle(); };

    s.schedule.begin(timing);
    s.pipes->setBudget(maxBytes);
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
    const auto current =
        std::find_if(s.offers.begin(), s.offers.end(), [&s](const State::Offer &o) { return o.offer == s.selected; });
    if (!s.selected || current == s.offers.end())
        return Outcome::NoOwner;
    wl_data_offer *offer = current->offer;
    const QStringList ranked = rank(current->types);
    s.observe = &observe;

    const QDeadlineTimer overall(timing.overallMs);
    return s.schedule.run(
        ranked, overall, mayTakeNow, cutShort, [&](State::Request &request) { s.ask(request, offer); },
        [&](State::Request &request) -> std::optional<bool> {
            const PageBuffer data = std::move(request.data);
            s.forget(request);
            if (data.isEmpty())
                return std::nullopt;
            // Lent for the call only: nothing keeps the bytes beyond it.
            return accept(request.type, QByteArray::fromRawData(data.data(), data.size()));
        },
        [&](const QDeadlineTimer &until) -> std::optional<Outcome> {
            if (!goOn())
                return Outcome::GivenUp;
            if (!s.pump(until))
                return s.schedule.anyData ? Outcome::NothingTaken : Outcome::NoAnswer;
            return std::nullopt;
        });
}

} // namespace Wayland
