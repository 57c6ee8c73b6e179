// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#include "x11/selectionreader.h"

#include "x11/connection.h"
#include "x11/reply.h"

#include "base/exceptions.h"
#include "base/pagebuffer.h"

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
// Formats asked for at the same time, at most, from an owner that is slow to
// answer each one: the best and one beside it. An owner encodes every
// format it is asked for on its main loop, wanted or not, and Qt 5 does so
// between the pieces of the PNG: each format more asked for at 6000 x 6000
// holds the PNG up by a second or two.
constexpr int kMaxOutstanding = 2;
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
    struct Request
    {
        enum Phase {
            Asked,       // waiting for the owner's answer
            Incremental, // coming in pieces
            Complete,    // all bytes here, not judged yet
            Refused,     // the owner said no, or the transfer broke
            Finished,    // judged
        };

        QString type;
        xcb_atom_t target = XCB_ATOM_NONE;
        xcb_window_t window = XCB_NONE;
        xcb_atom_t property = XCB_ATOM_NONE;
        Phase phase = Asked;
        PageBuffer data;
        qint64 askedAt = 0;
        qint64 lastByteAt = 0;
        // Data beyond the cap is dropped rather than refused.
        bool truncates = false;
        // The observer keeps what it needs of this format's pieces.
        bool dropped = false;
        // Dropped for what it would have held.
        bool overBudget = false;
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
    std::optional<Outcome> checkOwner();
    bool takeTimestamp(const QDeadlineTimer &until);
    std::optional<QByteArray> listTargets(const QDeadlineTimer &until, Outcome &failure);
    QList<std::pair<QString, xcb_atom_t>> names(const QByteArray &targets, const QDeadlineTimer &until);
    Outcome fetch(const QStringList &ranked, const QHash<QString, xcb_atom_t> &atomOf, const Acceptor &accept,
                  const Timing &timing);

    // The scheduling of `fetch`.
    bool live(const Request &request, const Timing &timing) const;
    qint64 lastProgressAt() const;
    int liveCount(const Timing &timing) const;
    bool askNext(const Timing &timing) const;
    qint64 nextDue(const Timing &timing, bool moreToAsk) const;
    bool judge(const Acceptor &accept);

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
    std::deque<Request> requests; // in the order asked, which is the ranking's
    QElapsedTimer clock;
    qint64 maxBytes = 0;
    const Observer *observe = nullptr;
    Request *observed = nullptr; // the request whose piece the observer sees
    const Idle *idle = nullptr;
    const Choice *choice = nullptr;
    qint64 lastIdleAt = 0;
    bool anyData = false;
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
        if (std::none_of(requests.begin(), requests.end(), [&](const Request &r) {
                return r.window == window && (r.phase == Request::Asked || r.phase == Request::Incremental);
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
        if (idle && *idle && clock.elapsed() - lastIdleAt >= kIdleSliceMs) {
            lastIdleAt = clock.elapsed();
            if (!(*idle)())
                throw GiveUp();
        }
        const int slice =
            idle && *idle ? int(std::max<qint64>(1, kIdleSliceMs - (clock.elapsed() - lastIdleAt))) : 1000;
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
    request.askedAt = clock.elapsed();
    request.lastByteAt = request.askedAt;
    // Nothing may be left over from an earlier use of this property.
    xcb_delete_property(c, request.window, request.property);
    xcb_convert_selection(c, request.window, clipboard, request.target, request.property, time);
    xcb_flush(c);
}

SelectionReader::State::Request *SelectionReader::State::byProperty(xcb_window_t window, xcb_atom_t property)
{
    for (Request &request : requests)
        if (request.window == window && request.property == property &&
            (request.phase == Request::Asked || request.phase == Request::Incremental))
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
            for (Request &request : requests)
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
            request && request->phase == Request::Incremental)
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
    for (const Request &request : requests)
        if (request.phase == Request::Incremental || request.phase == Request::Complete)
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
    request.lastByteAt = clock.elapsed();

    // Dropped at once, before the owner sends more: what it announced or
    // sent would not fit beside what the other formats hold.
    auto overBudget = [&](qint64 more) {
        if (request.truncates || heldBytes() + more <= maxBytes)
            return false;
        request.phase = Request::Refused;
        request.overBudget = true;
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
        request.phase = Request::Incremental;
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
    for (Request &request : requests)
        releaseProperty(request, request.phase != Request::Asked && request.phase != Request::Incremental);
    requests.clear();
}

std::optional<SelectionReader::Outcome> SelectionReader::State::checkOwner()
{
    Reply<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, clipboard), nullptr));
    if (!owner)
        return Outcome::NoAnswer;
    if (owner->owner == XCB_NONE)
        return Outcome::NoOwner;
    return std::nullopt;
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
    requests.push_back(Request{});
    Request &request = requests.back();
    request.type = QStringLiteral("TARGETS");
    request.target = targets;
    request.truncates = true;
    const qint64 budget = std::exchange(maxBytes, std::min(maxBytes, kMaxTargetsBytes));
    const Observer *observer = std::exchange(observe, nullptr);
    ask(request);
    while (request.phase == Request::Asked || request.phase == Request::Incremental) {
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
    requests.clear();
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

// Whether the owner is still working on this request: not answered yet (an
// owner may take many seconds to encode), or sending pieces while it still
// makes progress. An owner answers one request at a time, so a transfer
// pauses while the owner encodes another format asked for beside it: only
// when no byte of any request came for a while has the transfer stalled.
bool SelectionReader::State::live(const Request &request, const Timing &timing) const
{
    if (request.phase == Request::Asked)
        return true;
    return request.phase == Request::Incremental && clock.elapsed() - lastProgressAt() < timing.stallMs;
}

qint64 SelectionReader::State::lastProgressAt() const
{
    qint64 last = 0;
    for (const Request &request : requests)
        last = std::max(last, request.lastByteAt);
    return last;
}

int SelectionReader::State::liveCount(const Timing &timing) const
{
    return int(std::count_if(requests.begin(), requests.end(),
                             [&](const Request &request) { return live(request, timing); }));
}

// Whether the next format is to be asked for now: nothing is under way, or
// the newest request's owner has said nothing on it for a while.
bool SelectionReader::State::askNext(const Timing &timing) const
{
    const int under = liveCount(timing);
    if (under == 0)
        return true;
    // An owner that is sending a format is answering: one more asked for
    // now would only take its main loop away from that transfer (Qt 5
    // encodes each format asked for between the pieces of another).
    if (std::any_of(requests.begin(), requests.end(),
                    [&](const Request &r) { return r.phase == Request::Incremental && live(r, timing); }))
        return false;
    const Request &newest = requests.back();
    return newest.phase == Request::Asked && clock.elapsed() - newest.askedAt >= timing.formatMs &&
           under < kMaxOutstanding;
}

// When the schedule changes next with no event: a format to be asked for
// beside a silent one, or a transfer that counts as stalled.
qint64 SelectionReader::State::nextDue(const Timing &timing, bool moreToAsk) const
{
    qint64 due = -1;
    auto earliest = [&](qint64 at) { due = due < 0 ? at : std::min(due, at); };
    if (moreToAsk && !requests.empty() && requests.back().phase == Request::Asked)
        earliest(requests.back().askedAt + timing.formatMs);
    for (const Request &request : requests)
        if (live(request, timing) && request.phase == Request::Incremental)
            earliest(lastProgressAt() + timing.stallMs);
    return due < 0 ? -1 : std::max<qint64>(0, due - clock.elapsed());
}

// Judges what came, best first. A worse format waits while a better one has
// not ended, unless it provably holds the picture as the better one would;
// a better one the owner never finished (stalled, or still unanswered at
// the bound) leaves the worse one untaken: it may be a copy with the alpha
// or the colours cut down.
bool SelectionReader::State::judge(const Acceptor &accept)
{
    QList<std::pair<QString, QByteArrayView>> coming;
    for (Request &request : requests) {
        if (request.phase == Request::Asked || request.phase == Request::Incremental) {
            coming.append({request.type, QByteArrayView(request.data.data(), request.data.size())});
            continue;
        }
        if (request.phase != Request::Complete ||
            (!coming.isEmpty() &&
             !(*choice && (*choice)(QByteArrayView(request.data.data(), request.data.size()), coming))))
            continue;
        request.phase = Request::Finished;
        const PageBuffer data = std::move(request.data);
        if (data.isEmpty() && !request.dropped)
            continue;
        anyData = true;
        // Lent for the call only: nothing keeps the bytes beyond it.
        if (accept(request.type, QByteArray::fromRawData(data.data(), data.size())))
            return true;
    }
    return false;
}

// Asks for the ranked formats, several at a time where the owner is slow,
// until one is accepted, all were judged, or the time is up.
SelectionReader::Outcome SelectionReader::State::fetch(const QStringList &ranked,
                                                       const QHash<QString, xcb_atom_t> &atomOf,
                                                       const Acceptor &accept, const Timing &timing)
{
    const QDeadlineTimer overall(std::max<qint64>(0, timing.overallMs - clock.elapsed()));
    qsizetype next = 0;
    for (;;) {
        while (next < ranked.size() && askNext(timing)) {
            Request request;
            request.type = ranked.at(next++);
            request.target = atomOf.value(request.type);
            requests.push_back(std::move(request));
            ask(requests.back());
        }
        if (judge(accept))
            return Outcome::Accepted;
        if (liveCount(timing) == 0) {
            // Nothing more will come: all answered, or the rest stalled.
            const bool stalled = std::any_of(requests.begin(), requests.end(), [](const Request &r) {
                return r.phase == Request::Incremental;
            });
            if (std::any_of(requests.begin(), requests.end(), [](const Request &r) { return r.overBudget; }))
                throw EOutOfMemory();
            return stalled && !anyData ? Outcome::NoAnswer : Outcome::NothingTaken;
        }
        // What did come was no picture, or the rest never came.
        if (overall.hasExpired())
            return anyData ? Outcome::NothingTaken : Outcome::NoAnswer;
        const qint64 due = nextDue(timing, next < ranked.size());
        const QDeadlineTimer wake = due < 0 ? overall : QDeadlineTimer(std::min(due, overall.remainingTime()));
        if (!handleNextEvent(wake) && connection->broken())
            return Outcome::NoAnswer;
    }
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
        ~Cleanup()
        {
            s.abandonAll();
            s.observe = nullptr;
            s.observed = nullptr;
            s.idle = nullptr;
            s.choice = nullptr;
        }
    } cleanup{s};

    s.clock.start();
    s.lastIdleAt = 0;
    s.maxBytes = maxBytes;
    s.observe = &observe;
    s.idle = &idle;
    s.choice = &mayTakeNow;
    s.anyData = false;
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
