// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#include "x11/selectionreader.h"

#include "x11/connection.h"
#include "x11/reply.h"

#include "base/exceptions.h"
#include "base/pagebuffer.h"
#include "base/readschedule.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QHash>
#include <QSet>
#include <QStringList>

#include <xcb/xcb.h>


#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

namespace X11 {
namespace {

// A TARGETS list longer than this is cut: no owner offers that many formats,
// and naming them all would cost a round trip per batch.
constexpr int kMaxTargets = 8192;
// Atom names asked for in one go; the replies come back in one round trip.
constexpr int kNameBatch = 1024;
// A TARGETS reply larger than this is not a list of formats.
constexpr qint64 kMaxTargetsBytes = qint64(kMaxTargets) * 4 * 8;
// The longest the reader goes without calling the idle function.
constexpr int kIdleSliceMs = 50;

// Thrown from a wait when the idle function says to stop; caught in read().
struct GiveUp
{
};

} // namespace

struct SelectionReader::State
{
    struct Request : SelectionRead::Transfer
    {
        xcb_atom_t target = XCB_ATOM_NONE;
        xcb_window_t window = XCB_NONE;
        xcb_atom_t property = XCB_ATOM_NONE;
        // Data beyond the cap is dropped rather than refused.
        bool truncates = false;
        // The observer keeps what it needs of this format's pieces.
        bool dropped = false;
        qint64 announced = 0;
    };

    bool connect();
    xcb_atom_t freshProperty();
    xcb_window_t freeWindow();
    bool ours(xcb_window_t window) const;
    void releaseProperty(Request &request, bool clean);
    xcb_generic_event_t *nextEvent(const QDeadlineTimer &until);
    bool handleNextEvent(const QDeadlineTimer &until);
    void ask(Request &request);
    void handle(xcb_generic_event_t *event);
    void receive(Request &request, bool first);
    qint64 heldBytes() const;
    Request *byProperty(xcb_window_t window, xcb_atom_t property);
    void abandonAll();

    // The phases of a read, in order.
    Reply<xcb_get_selection_owner_reply_t> ownerNow();
    std::optional<Outcome> checkOwner();
    bool sameOwner();
    bool takeTimestamp(const QDeadlineTimer &until);
    std::optional<QByteArray> listTargets(const QDeadlineTimer &until, Outcome &failure);
    QList<std::pair<QString, xcb_atom_t>> names(const QByteArray &targets, const QDeadlineTimer &until);
    Outcome fetch(const QStringList &ranked, const QHash<QString, xcb_atom_t> &atomOf, const Acceptor &accept,
                  const Timing &timing);

    std::unique_ptr<Connection> connection;
    xcb_connection_t *c = nullptr;
    bool failed = false;
    // Requests in flight at the same time each go to a window of their
    // own: Qt 5 keeps one transfer in pieces per requesting window, and a
    // second one to the same window cuts the first off.
    std::vector<xcb_window_t> windows;
    xcb_atom_t clipboard = XCB_ATOM_NONE;
    xcb_atom_t targets = XCB_ATOM_NONE;
    xcb_atom_t incr = XCB_ATOM_NONE;
    xcb_atom_t stamp = XCB_ATOM_NONE;
    xcb_timestamp_t time = XCB_CURRENT_TIME;
    std::vector<xcb_atom_t> spareProperties;
    int propertyCount = 0;
    QHash<xcb_atom_t, QString> nameCache;

    // Of the read under way.
    SelectionRead::Schedule<Request> schedule;
    qint64 maxBytes = 0;
    const Observer *observe = nullptr;
    Request *observed = nullptr; // the request whose piece the observer sees
    const Idle *idle = nullptr;
    const Choice *choice = nullptr;
    const CutShort *cutShort = nullptr;
    xcb_window_t owner = XCB_NONE; // the owner's window when the read began
    qint64 lastIdleAt = 0;
};

bool SelectionReader::State::connect()
{
    if (connection && !connection->broken())
        return true;
    if (connection) {
        // The server went away or reset; its atoms went with it.
        connection.reset();
        c = nullptr;
        failed = false;
        spareProperties.clear();
        windows.clear();
        propertyCount = 0;
        nameCache.clear();
    }
    if (failed)
        return false;
    failed = true;
    std::unique_ptr<Connection> made = Connection::open();
    if (!made)
        return false;
    const xcb_atom_t atoms[] = {made->intern("CLIPBOARD"), made->intern("TARGETS"), made->intern("INCR"),
                                made->intern("KOLVATRA_TIMESTAMP")};
    if (made->broken() || std::count(std::begin(atoms), std::end(atoms), xcb_atom_t(XCB_ATOM_NONE)) > 0)
        return false;
    clipboard = atoms[0];
    targets = atoms[1];
    incr = atoms[2];
    stamp = atoms[3];
    connection = std::move(made);
    c = connection->get();
    windows.assign(1, connection->window());
    failed = false;
    return true;
}

// Atoms live as long as the server, so a property whose request ended
// cleanly is used again; one that an owner may still write to is not.
xcb_atom_t SelectionReader::State::freshProperty()
{
    if (!spareProperties.empty()) {
        const xcb_atom_t atom = spareProperties.back();
        spareProperties.pop_back();
        return atom;
    }
    const QByteArray name = "KOLVATRA_SELECTION_" + QByteArray::number(propertyCount++);
    return connection->intern(name.constData());
}

// A window no request in flight uses; made when all are in use.
xcb_window_t SelectionReader::State::freeWindow()
{
    for (xcb_window_t window : windows)
        if (std::none_of(schedule.requests.begin(), schedule.requests.end(), [&](const Request &r) {
                return r.window == window && (r.phase == Request::Asked || r.phase == Request::Flowing);
            }))
            return window;
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t window = xcb_generate_id(c);
    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, -1, -1, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
    windows.push_back(window);
    return window;
}

bool SelectionReader::State::ours(xcb_window_t window) const
{
    return std::find(windows.begin(), windows.end(), window) != windows.end();
}

void SelectionReader::State::releaseProperty(Request &request, bool clean)
{
    if (request.property == XCB_ATOM_NONE)
        return;
    if (clean)
        spareProperties.push_back(request.property);
    request.property = XCB_ATOM_NONE;
}

// The next event, or null at `until` or when the connection broke. The idle
// function runs every slice meanwhile, also while events keep coming.
xcb_generic_event_t *SelectionReader::State::nextEvent(const QDeadlineTimer &until)
{
    for (;;) {
        if (idle && *idle && schedule.clock.elapsed() - lastIdleAt >= kIdleSliceMs) {
            lastIdleAt = schedule.clock.elapsed();
            if (!(*idle)())
                throw GiveUp();
        }
        const int slice =
            idle && *idle ? int(std::max<qint64>(1, kIdleSliceMs - (schedule.clock.elapsed() - lastIdleAt))) : 1000;
        if (xcb_generic_event_t *event = connection->waitForEvent(until, slice))
            return event;
        if (connection->broken() || until.hasExpired())
            return nullptr;
    }
}

// Handles one event; false when none came before `until`.
bool SelectionReader::State::handleNextEvent(const QDeadlineTimer &until)
{
    xcb_generic_event_t *event = nextEvent(until);
    if (!event)
        return false;
    std::unique_ptr<xcb_generic_event_t, FreeDeleter> owned(event);
    handle(event);
    return true;
}

void SelectionReader::State::ask(Request &request)
{
    request.window = freeWindow();
    request.property = freshProperty();
    request.askedAt = schedule.clock.elapsed();
    request.lastByteAt = request.askedAt;
    // Nothing may be left over from an earlier use of this property.
    xcb_delete_property(c, request.window, request.property);
    xcb_convert_selection(c, request.window, clipboard, request.target, request.property, time);
    xcb_flush(c);
}

SelectionReader::State::Request *SelectionReader::State::byProperty(xcb_window_t window, xcb_atom_t property)
{
    for (Request &request : schedule.requests)
        if (request.window == window && request.property == property &&
            (request.phase == Request::Asked || request.phase == Request::Flowing))
            return &request;
    return nullptr;
}

void SelectionReader::State::handle(xcb_generic_event_t *event)
{
    switch (eventType(event)) {
    case XCB_SELECTION_NOTIFY: {
        auto *notify = reinterpret_cast<xcb_selection_notify_event_t *>(event);
        if (!ours(notify->requestor) || notify->selection != clipboard)
            return;
        if (notify->property == XCB_ATOM_NONE) {
            // A refusal names no property; the target and the time say which
            // request it answers (some owners leave the time out).
            for (Request &request : schedule.requests)
                if (request.phase == Request::Asked && request.window == notify->requestor &&
                    request.target == notify->target &&
                    (notify->time == time || notify->time == XCB_CURRENT_TIME)) {
                    request.phase = Request::Refused;
                    releaseProperty(request, true);
                    break;
                }
            return;
        }
        Request *request = byProperty(notify->requestor, notify->property);
        // The property alone says which request this answers: each has its own.
        if (request && request->phase == Request::Asked) {
            receive(*request, true);
        } else {
            // An answer to a request given up on: its data is not wanted.
            xcb_delete_property(c, notify->requestor, notify->property);
        }
        return;
    }
    case XCB_PROPERTY_NOTIFY: {
        auto *notify = reinterpret_cast<xcb_property_notify_event_t *>(event);
        if (!ours(notify->window) || notify->state != XCB_PROPERTY_NEW_VALUE)
            return;
        if (Request *request = byProperty(notify->window, notify->atom);
            request && request->phase == Request::Flowing)
            receive(*request, false);
        return;
    }
    default:
        return; // errors of requests whose replies nobody waits for, and the like
    }
}

// What the requests of this read hold, or are owed by what their owner
// announced.
qint64 SelectionReader::State::heldBytes() const
{
    qint64 held = 0;
    for (const Request &request : schedule.requests)
        if (request.phase == Request::Flowing || request.phase == Request::Complete)
            held += std::max<qint64>(request.data.size(), request.announced);
    return held;
}

// Takes what the owner put into the request's property and deletes it,
// which for an incremental transfer asks the owner for the next piece.
void SelectionReader::State::receive(Request &request, bool first)
{
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        c, xcb_get_property(c, 1, request.window, request.property, XCB_GET_PROPERTY_TYPE_ANY, 0, UINT32_MAX / 4),
        nullptr));
    if (!reply) {
        request.phase = Request::Refused;
        request.data.clear();
        releaseProperty(request, false);
        return;
    }
    const int length = xcb_get_property_value_length(reply.get());
    const char *value = static_cast<const char *>(xcb_get_property_value(reply.get()));
    request.lastByteAt = schedule.clock.elapsed();

    // Dropped at once, before the owner sends more: what it announced or
    // sent would not fit beside what the other formats hold.
    auto overBudget = [&](qint64 more) {
        if (request.truncates || heldBytes() + more <= maxBytes)
            return false;
        request.phase = Request::Refused;
        schedule.overBudget = true;
        request.data.clear();
        request.announced = 0;
        releaseProperty(request, false);
        return true;
    };

    if (first && reply->type == incr) {
        quint32 announced = 0;
        if (length >= 4)
            std::memcpy(&announced, value, 4);
        if (overBudget(announced))
            return;
        request.phase = Request::Flowing;
        // The announcement is a lower bound that some owners get wrong, so
        // only this much is taken ahead.
        request.data.reserve(qsizetype(std::min<qint64>(announced, maxBytes)));
        request.announced = announced;
        return;
    }
    // A notice of a value already taken: the property is gone.
    if (!first && reply->type == XCB_ATOM_NONE)
        return;
    if (!first && length == 0) {
        request.phase = Request::Complete;
        request.announced = 0;
        releaseProperty(request, true);
        return;
    }
    // Only what passes the announced size adds to what the read holds.
    const qint64 grows =
        std::max<qint64>(0, request.data.size() + length - std::max<qint64>(request.announced, request.data.size()));
    if (request.truncates && request.data.size() + qint64(length) > maxBytes) {
        request.data.append(value, qsizetype(std::max<qint64>(0, maxBytes - request.data.size())));
    } else {
        if (overBudget(grows))
            return;
        if (!first && observe && *observe) {
            observed = &request;
            (*observe)(request.type, request.announced, value, length);
            observed = nullptr;
        }
        if (!request.dropped)
            request.data.append(value, length);
    }
    if (first) {
        request.phase = Request::Complete;
        releaseProperty(request, true);
    }
}

// Requests still open at the end of a read: their late answers must find a
// property no later request uses.
void SelectionReader::State::abandonAll()
{
    for (Request &request : schedule.requests)
        releaseProperty(request, request.phase != Request::Asked && request.phase != Request::Flowing);
    schedule.requests.clear();
}

Reply<xcb_get_selection_owner_reply_t> SelectionReader::State::ownerNow()
{
    return Reply<xcb_get_selection_owner_reply_t>(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, clipboard), nullptr));
}

std::optional<SelectionReader::Outcome> SelectionReader::State::checkOwner()
{
    const Reply<xcb_get_selection_owner_reply_t> reply = ownerNow();
    if (!reply)
        return Outcome::NoAnswer;
    if (reply->owner == XCB_NONE)
        return Outcome::NoOwner;
    owner = reply->owner;
    return std::nullopt;
}

// Whether the program the read began with still owns the clipboard: a
// format asked for again must come from the same picture.
bool SelectionReader::State::sameOwner()
{
    const Reply<xcb_get_selection_owner_reply_t> now = ownerNow();
    return now && now->owner == owner;
}

// ICCCM wants a real timestamp in a request rather than CurrentTime.
bool SelectionReader::State::takeTimestamp(const QDeadlineTimer &until)
{
    connection->askTime(stamp);
    while (xcb_generic_event_t *event = nextEvent(until)) {
        std::unique_ptr<xcb_generic_event_t, FreeDeleter> owned(event);
        if (std::optional<xcb_timestamp_t> now = connection->timeIn(event, stamp)) {
            time = *now;
            return true;
        }
        handle(event);
    }
    return false;
}

// The owner's TARGETS, raw; empty with `failure` set when it gave none.
std::optional<QByteArray> SelectionReader::State::listTargets(const QDeadlineTimer &until, Outcome &failure)
{
    schedule.requests.push_back(Request{});
    Request &request = schedule.requests.back();
    request.type = QStringLiteral("TARGETS");
    request.target = targets;
    request.truncates = true;
    const qint64 budget = std::exchange(maxBytes, std::min(maxBytes, kMaxTargetsBytes));
    const Observer *observer = std::exchange(observe, nullptr);
    ask(request);
    while (request.phase == Request::Asked || request.phase == Request::Flowing) {
        if (!handleNextEvent(until)) {
            failure = Outcome::NoAnswer;
            return std::nullopt;
        }
    }
    maxBytes = budget;
    observe = observer;
    std::optional<QByteArray> list;
    if (request.phase == Request::Refused)
        failure = Outcome::NothingTaken;
    else
        list = QByteArray(request.data.data(), request.data.size());
    schedule.requests.clear();
    return list;
}

// Names of the offered atoms, asked for in batches whose replies come back
// together: one round trip per batch where one per atom would take minutes
// for a long list.
QList<std::pair<QString, xcb_atom_t>> SelectionReader::State::names(const QByteArray &list,
                                                                      const QDeadlineTimer &until)
{
    std::vector<xcb_atom_t> atoms;
    {
        const int count = int(list.size() / 4);
        QSet<xcb_atom_t> seen;
        for (int i = 0; i < count && int(atoms.size()) < kMaxTargets; ++i) {
            xcb_atom_t atom;
            std::memcpy(&atom, list.constData() + 4 * i, 4);
            if (atom != XCB_ATOM_NONE && !seen.contains(atom)) {
                seen.insert(atom);
                atoms.push_back(atom);
            }
        }
    }
    if (nameCache.size() > 4 * kMaxTargets)
        nameCache.clear();
    std::vector<xcb_atom_t> unknown;
    for (xcb_atom_t atom : atoms)
        if (!nameCache.contains(atom))
            unknown.push_back(atom);
    for (size_t start = 0; start < unknown.size() && !until.hasExpired(); start += kNameBatch) {
        if (idle && *idle && !(*idle)())
            throw GiveUp();
        const size_t end = std::min(unknown.size(), start + kNameBatch);
        std::vector<xcb_get_atom_name_cookie_t> cookies;
        cookies.reserve(end - start);
        for (size_t i = start; i < end; ++i)
            cookies.push_back(xcb_get_atom_name(c, unknown[i]));
        for (size_t i = start; i < end; ++i) {
            Reply<xcb_get_atom_name_reply_t> reply(xcb_get_atom_name_reply(c, cookies[i - start], nullptr));
            if (reply)
                nameCache.insert(unknown[i], QString::fromLatin1(xcb_get_atom_name_name(reply.get()),
                                                                 xcb_get_atom_name_name_length(reply.get())));
        }
    }
    QList<std::pair<QString, xcb_atom_t>> result;
    for (xcb_atom_t atom : atoms) {
        auto it = nameCache.constFind(atom);
        if (it != nameCache.constEnd())
            result.append({*it, atom});
    }
    return result;
}

// Asks for the ranked formats, several at a time where the owner is slow,
// until one is accepted, all were judged, or the time is up.
SelectionReader::Outcome SelectionReader::State::fetch(const QStringList &ranked,
                                                       const QHash<QString, xcb_atom_t> &atomOf,
                                                       const Acceptor &accept, const Timing &timing)
{
    const QDeadlineTimer overall(std::max<qint64>(0, timing.overallMs - schedule.clock.elapsed()));
    return schedule.run(
        ranked, overall, *choice, *cutShort,
        [&](Request &request) {
            if (request.askedAgain && !sameOwner()) {
                request.phase = Request::Refused;
                return;
            }
            request.target = atomOf.value(request.type);
            ask(request);
        },
        [&](Request &request) -> std::optional<bool> {
            const PageBuffer data = std::move(request.data);
            if (data.isEmpty() && !request.dropped)
                return std::nullopt;
            // Lent for the call only: nothing keeps the bytes beyond it.
            return accept(request.type, QByteArray::fromRawData(data.data(), data.size()));
        },
        [&](const QDeadlineTimer &until) -> std::optional<Outcome> {
            if (!handleNextEvent(until) && connection->broken())
                return Outcome::NoAnswer;
            return std::nullopt;
        });
}

SelectionReader::SelectionReader() : d(std::make_unique<State>()) {}

SelectionReader::~SelectionReader() = default;

void SelectionReader::dropObserved()
{
    if (State::Request *request = d->observed) {
        request->dropped = true;
        request->data.clear();
    }
}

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
        ~Cleanup()
        {
            s.abandonAll();
            s.observe = nullptr;
            s.observed = nullptr;
            s.idle = nullptr;
            s.choice = nullptr;
            s.cutShort = nullptr;
            s.owner = XCB_NONE;
        }
    } cleanup{s};

    s.schedule.begin(timing);
    s.lastIdleAt = 0;
    s.maxBytes = maxBytes;
    s.observe = &observe;
    s.idle = &idle;
    s.choice = &mayTakeNow;
    s.cutShort = &cutShort;
    try {
        if (std::optional<Outcome> noOwner = s.checkOwner())
            return *noOwner;
        // The owner has this long to say what it offers.
        const QDeadlineTimer listed(std::min(timing.targetsMs, timing.overallMs));
        if (!s.takeTimestamp(listed))
            return Outcome::NoAnswer;
        Outcome failure = Outcome::NoAnswer;
        const std::optional<QByteArray> list = s.listTargets(listed, failure);
        if (!list)
            return failure;
        QStringList offered;
        QHash<QString, xcb_atom_t> atomOf;
        for (const auto &[name, atom] : s.names(*list, listed)) {
            offered.append(name);
            atomOf.insert(name, atom);
        }
        return s.fetch(rank(offered), atomOf, accept, timing);
    } catch (const GiveUp &) {
        return Outcome::GivenUp;
    }
}

} // namespace X11
