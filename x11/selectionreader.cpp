// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#include "x11/selectionreader.h"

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

#include <poll.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

namespace X11 {
namespace {

// A TARGETS list longer than this is cut: no owner offers that many formats,
// and naming them all would cost a round trip per batch.
constexpr int kMaxTargets = 8192;
// Atom names asked for in one go; the replies come back in one round trip.
constexpr int kNameBatch = 1024;
// Formats asked for at the same time, at most, from an owner that is slow to
// answer each one.
constexpr int kMaxOutstanding = 4;
// A TARGETS reply larger than this is not a list of formats.
constexpr qint64 kMaxTargetsBytes = qint64(kMaxTargets) * 4 * 8;

} // namespace

struct SelectionReader::State
{
    struct Request
    {
        enum Phase { Asked, Incremental, Complete, Refused, Finished };

        QString type;
        xcb_atom_t target = XCB_ATOM_NONE;
        xcb_atom_t property = XCB_ATOM_NONE;
        Phase phase = Asked;
        PageBuffer data;
        qint64 askedAt = 0;
        qint64 lastChunkAt = 0;
        // Data beyond the cap is dropped rather than refused.
        bool truncates = false;
        // The observer keeps what it needs of this format's pieces.
        bool dropped = false;
        qint64 announced = 0;
    };

    ~State()
    {
        if (c)
            xcb_disconnect(c);
    }

    bool connect();
    xcb_atom_t intern(const char *name);
    xcb_atom_t freshProperty();
    void releaseProperty(Request &request, bool clean);
    xcb_generic_event_t *nextEvent(const QDeadlineTimer &until);
    bool takeTimestamp(const QDeadlineTimer &until);
    void ask(Request &request);
    void handle(xcb_generic_event_t *event);
    void receive(Request &request, bool first);
    Request *byProperty(xcb_atom_t property);
    QList<std::pair<QString, xcb_atom_t>> names(const std::vector<xcb_atom_t> &atoms, const QDeadlineTimer &until);
    void abandonAll();

    xcb_connection_t *c = nullptr;
    bool failed = false;
    xcb_window_t window = XCB_NONE;
    xcb_atom_t clipboard = XCB_ATOM_NONE;
    xcb_atom_t targets = XCB_ATOM_NONE;
    xcb_atom_t incr = XCB_ATOM_NONE;
    xcb_atom_t stamp = XCB_ATOM_NONE;
    xcb_timestamp_t time = XCB_CURRENT_TIME;
    std::vector<xcb_atom_t> spareProperties;
    int propertyCount = 0;
    QHash<xcb_atom_t, QString> nameCache;

    std::deque<Request> requests; // of the read under way, in the order asked
    QElapsedTimer clock;
    qint64 maxBytes = 0;
    const Observer *observe = nullptr;
    Request *observed = nullptr; // the request whose piece the observer sees
};

bool SelectionReader::State::connect()
{
    if (c && !xcb_connection_has_error(c))
        return true;
    if (c) {
        // The server went away or reset; its atoms went with it.
        xcb_disconnect(c);
        c = nullptr;
        failed = false;
        spareProperties.clear();
        propertyCount = 0;
        nameCache.clear();
    }
    if (failed)
        return false;
    failed = true;
    c = xcb_connect(nullptr, nullptr);
    if (!c || xcb_connection_has_error(c)) {
        if (c)
            xcb_disconnect(c);
        c = nullptr;
        return false;
    }
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    if (!screen)
        return false;
    window = xcb_generate_id(c);
    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, -1, -1, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
    clipboard = intern("CLIPBOARD");
    targets = intern("TARGETS");
    incr = intern("INCR");
    stamp = intern("KOLVATRA_TIMESTAMP");
    if (xcb_connection_has_error(c) || !clipboard || !targets || !incr || !stamp) {
        xcb_disconnect(c);
        c = nullptr;
        return false;
    }
    failed = false;
    return true;
}

xcb_atom_t SelectionReader::State::intern(const char *name)
{
    Reply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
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
    return intern(name.constData());
}

void SelectionReader::State::releaseProperty(Request &request, bool clean)
{
    if (request.property == XCB_ATOM_NONE)
        return;
    if (clean)
        spareProperties.push_back(request.property);
    request.property = XCB_ATOM_NONE;
}

xcb_generic_event_t *SelectionReader::State::nextEvent(const QDeadlineTimer &until)
{
    xcb_flush(c);
    for (;;) {
        if (xcb_generic_event_t *event = xcb_poll_for_event(c))
            return event;
        if (xcb_connection_has_error(c))
            return nullptr;
        const qint64 left = until.remainingTime();
        if (left == 0)
            return nullptr;
        pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
        ::poll(&fd, 1, left < 0 ? -1 : int(std::min<qint64>(left, 1000)));
    }
}

// ICCCM wants a real timestamp in a request rather than CurrentTime; a
// zero-length append to a property of our own makes the server send one.
bool SelectionReader::State::takeTimestamp(const QDeadlineTimer &until)
{
    xcb_change_property(c, XCB_PROP_MODE_APPEND, window, stamp, XCB_ATOM_STRING, 8, 0, nullptr);
    while (xcb_generic_event_t *event = nextEvent(until)) {
        std::unique_ptr<xcb_generic_event_t, FreeDeleter> owned(event);
        if (eventType(event) == XCB_PROPERTY_NOTIFY) {
            auto *notify = reinterpret_cast<xcb_property_notify_event_t *>(event);
            if (notify->window == window && notify->atom == stamp) {
                time = notify->time;
                return true;
            }
        }
        handle(event);
    }
    return false;
}

void SelectionReader::State::ask(Request &request)
{
    request.property = freshProperty();
    request.askedAt = clock.elapsed();
    request.lastChunkAt = request.askedAt;
    // Nothing may be left over from an earlier use of this property.
    xcb_delete_property(c, window, request.property);
    xcb_convert_selection(c, window, clipboard, request.target, request.property, time);
    xcb_flush(c);
}

SelectionReader::State::Request *SelectionReader::State::byProperty(xcb_atom_t property)
{
    for (Request &request : requests)
        if (request.property == property && (request.phase == Request::Asked || request.phase == Request::Incremental))
            return &request;
    return nullptr;
}

void SelectionReader::State::handle(xcb_generic_event_t *event)
{
    switch (eventType(event)) {
    case XCB_SELECTION_NOTIFY: {
        auto *notify = reinterpret_cast<xcb_selection_notify_event_t *>(event);
        if (notify->requestor != window || notify->selection != clipboard)
            return;
        if (notify->property == XCB_ATOM_NONE) {
            // A refusal names no property; the target and the time say which
            // request it answers (some owners leave the time out).
            for (Request &request : requests)
                if (request.phase == Request::Asked && request.target == notify->target &&
                    (notify->time == time || notify->time == XCB_CURRENT_TIME)) {
                    request.phase = Request::Refused;
                    releaseProperty(request, true);
                    break;
                }
            return;
        }
        Request *request = byProperty(notify->property);
        // The property alone says which request this answers: each has its own.
        if (request && request->phase == Request::Asked) {
            receive(*request, true);
        } else {
            // An answer to a request given up on: its data is not wanted.
            xcb_delete_property(c, window, notify->property);
        }
        return;
    }
    case XCB_PROPERTY_NOTIFY: {
        auto *notify = reinterpret_cast<xcb_property_notify_event_t *>(event);
        if (notify->window != window || notify->state != XCB_PROPERTY_NEW_VALUE)
            return;
        if (Request *request = byProperty(notify->atom); request && request->phase == Request::Incremental)
            receive(*request, false);
        return;
    }
    default:
        return; // errors of requests whose replies nobody waits for, and the like
    }
}

// Takes what the owner put into the request's property and deletes it,
// which for an incremental transfer asks the owner for the next piece.
void SelectionReader::State::receive(Request &request, bool first)
{
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        c, xcb_get_property(c, 1, window, request.property, XCB_GET_PROPERTY_TYPE_ANY, 0, UINT32_MAX / 4), nullptr));
    if (!reply) {
        request.phase = Request::Complete;
        request.data.clear();
        releaseProperty(request, false);
        return;
    }
    const int length = xcb_get_property_value_length(reply.get());
    const char *value = static_cast<const char *>(xcb_get_property_value(reply.get()));
    request.lastChunkAt = clock.elapsed();

    if (first && reply->type == incr) {
        request.phase = Request::Incremental;
        if (length >= 4) {
            quint32 announced = 0;
            std::memcpy(&announced, value, 4);
            if (qint64(announced) > maxBytes && !request.truncates)
                throw EOutOfMemory();
            request.data.reserve(qsizetype(std::min<qint64>(announced, maxBytes)));
            request.announced = announced;
        }
        return;
    }
    // A notice of a value already taken: the property is gone.
    if (!first && reply->type == XCB_ATOM_NONE)
        return;
    if (!first && length == 0) {
        request.phase = Request::Complete;
        releaseProperty(request, true);
        return;
    }
    if (request.data.size() + qint64(length) > maxBytes) {
        if (!request.truncates)
            throw EOutOfMemory();
        request.data.append(value, qsizetype(std::max<qint64>(0, maxBytes - request.data.size())));
    } else {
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

// Names of the atoms, asked for in batches whose replies come back together:
// one round trip per batch where one per atom would take minutes for a long
// list.
QList<std::pair<QString, xcb_atom_t>> SelectionReader::State::names(const std::vector<xcb_atom_t> &atoms,
                                                                      const QDeadlineTimer &until)
{
    if (nameCache.size() > 4 * kMaxTargets)
        nameCache.clear();
    QList<std::pair<QString, xcb_atom_t>> result;
    std::vector<xcb_atom_t> unknown;
    for (xcb_atom_t atom : atoms)
        if (!nameCache.contains(atom))
            unknown.push_back(atom);
    for (size_t start = 0; start < unknown.size() && !until.hasExpired(); start += kNameBatch) {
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
    for (xcb_atom_t atom : atoms) {
        auto it = nameCache.constFind(atom);
        if (it != nameCache.constEnd())
            result.append({*it, atom});
    }
    return result;
}

// Requests still open at the end of a read: their late answers must find a
// property no later request uses.
void SelectionReader::State::abandonAll()
{
    for (Request &request : requests)
        releaseProperty(request, request.phase != Request::Asked && request.phase != Request::Incremental);
    requests.clear();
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

SelectionReader::Outcome SelectionReader::read(const Ranking &rank, const Acceptor &accept, const Timing &timing,
                                               qint64 maxBytes, const Observer &observe)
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
        }
    } cleanup{s};

    s.clock.start();
    s.maxBytes = maxBytes;
    const QDeadlineTimer overall(timing.overallMs);
    using Request = State::Request;

    {
        Reply<xcb_get_selection_owner_reply_t> owner(
            xcb_get_selection_owner_reply(s.c, xcb_get_selection_owner(s.c, s.clipboard), nullptr));
        if (!owner)
            return Outcome::NoAnswer;
        if (owner->owner == XCB_NONE)
            return Outcome::NoOwner;
    }
    if (!s.takeTimestamp(overall))
        return Outcome::NoAnswer;

    // The list of offered formats.
    s.requests.push_back(Request{});
    s.requests.back().type = QStringLiteral("TARGETS");
    s.requests.back().target = s.targets;
    s.requests.back().truncates = true;
    s.observe = nullptr;
    s.maxBytes = std::min(maxBytes, kMaxTargetsBytes);
    s.ask(s.requests.back());
    const QDeadlineTimer targetsDeadline(std::min<qint64>(timing.targetsMs, overall.remainingTime()));
    while (s.requests.front().phase == Request::Asked || s.requests.front().phase == Request::Incremental) {
        xcb_generic_event_t *event = s.nextEvent(targetsDeadline);
        if (!event)
            return Outcome::NoAnswer;
        std::unique_ptr<xcb_generic_event_t, FreeDeleter> owned(event);
        s.handle(event);
    }
    if (s.requests.front().phase == Request::Refused)
        return Outcome::NothingTaken;
    const QByteArray list(s.requests.front().data.data(), s.requests.front().data.size());
    s.requests.clear();
    s.maxBytes = maxBytes;

    std::vector<xcb_atom_t> atoms;
    {
        const auto *values = reinterpret_cast<const xcb_atom_t *>(list.constData());
        const int count = int(list.size() / 4);
        QSet<xcb_atom_t> seen;
        for (int i = 0; i < count && int(atoms.size()) < kMaxTargets; ++i) {
            if (values[i] != XCB_ATOM_NONE && !seen.contains(values[i])) {
                seen.insert(values[i]);
                atoms.push_back(values[i]);
            }
        }
    }
    QStringList offered;
    QHash<QString, xcb_atom_t> atomOf;
    for (const auto &[name, atom] : s.names(atoms, overall)) {
        offered.append(name);
        atomOf.insert(name, atom);
    }
    const QStringList ranked = rank(offered);
    s.observe = &observe;

    bool anyData = false;
    bool anyUnanswered = false;
    qsizetype next = 0;
    auto pending = [&s] {
        return std::count_if(s.requests.begin(), s.requests.end(), [](const Request &r) {
            return r.phase == Request::Asked || r.phase == Request::Incremental;
        });
    };
    // Decodes what came, best first; a better format still coming in
    // pieces is waited for, one whose owner has not begun to answer is not.
    auto tryComplete = [&](bool final) -> bool {
        bool betterComing = false;
        for (Request &request : s.requests) {
            if (request.phase == Request::Incremental &&
                s.clock.elapsed() - request.lastChunkAt < timing.formatMs && !final)
                betterComing = true;
            if (request.phase != Request::Complete || betterComing)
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
    };

    for (;;) {
        // Ask for the next format when nothing is under way, or beside the
        // newest request when its owner has been silent on it for a while.
        while (next < ranked.size() && !overall.hasExpired()) {
            const Request *newest = s.requests.empty() ? nullptr : &s.requests.back();
            const bool idle = pending() == 0;
            const bool slow = newest && newest->phase == Request::Asked &&
                              s.clock.elapsed() - newest->askedAt >= timing.formatMs &&
                              pending() < kMaxOutstanding;
            if (!idle && !slow)
                break;
            Request request;
            request.type = ranked.at(next++);
            request.target = atomOf.value(request.type);
            s.requests.push_back(std::move(request));
            s.ask(s.requests.back());
        }

        if (tryComplete(false))
            return Outcome::Accepted;
        if (pending() == 0 && next >= ranked.size())
            break;
        if (overall.hasExpired()) {
            anyUnanswered = pending() > 0;
            break;
        }

        // Sleep until an event, the overall bound, or the moment the next
        // format is to be asked for beside a silent one.
        QDeadlineTimer wake = overall;
        if (next < ranked.size() && !s.requests.empty() && s.requests.back().phase == Request::Asked &&
            pending() < kMaxOutstanding) {
            const qint64 due = s.requests.back().askedAt + timing.formatMs - s.clock.elapsed();
            wake = QDeadlineTimer(std::clamp<qint64>(due, 0, std::max<qint64>(overall.remainingTime(), 0)));
        }
        if (xcb_generic_event_t *event = s.nextEvent(wake)) {
            std::unique_ptr<xcb_generic_event_t, FreeDeleter> owned(event);
            s.handle(event);
        } else if (xcb_connection_has_error(s.c)) {
            anyUnanswered = true;
            break;
        }
    }
    if (tryComplete(true))
        return Outcome::Accepted;
    if (anyData)
        return Outcome::NothingTaken;
    return anyUnanswered ? Outcome::NoAnswer : Outcome::NothingTaken;
}

} // namespace X11
