// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#include "x11/connection.h"

#include <poll.h>

#include <algorithm>
#include <cstring>

namespace X11 {

// Opens a private xcb connection with its own window, interns atoms on it, and reads events with a
// time limit. Server time is had by a round trip through the event queue: askTime changes a
// property on that window, waitForEvent hands over what arrives, and timeIn picks out the
// notification that carries the time. A caller of waitForEvent owns the event it gets.
xcb_atom_t intern(xcb_connection_t *c, const char *name, bool onlyIfExists)
{
    Reply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, onlyIfExists, uint16_t(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

std::unique_ptr<Connection> Connection::open()
{
    xcb_connection_t *c = xcb_connect(nullptr, nullptr);
    if (!c)
        return nullptr;
    // Owned from here on, so each early return below also disconnects.
    std::unique_ptr<Connection> connection(new Connection(c));
    if (connection->broken())
        return nullptr;
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    if (!screen)
        return nullptr;
    const xcb_window_t window = xcb_generate_id(c);
    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, -1, -1, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
    // A window the server refused shows as an error on the connection only
    // once a reply has come back; the round trip makes sure.
    Reply<xcb_get_input_focus_reply_t> sync(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    if (!sync || connection->broken())
        return nullptr;
    connection->m_window = window;
    return connection;
}

Connection::~Connection()
{
    // The server destroys the window, and gives up any selection we own,
    // with the connection.
    xcb_disconnect(m_c);
}

xcb_atom_t Connection::intern(const char *name, bool onlyIfExists) const
{
    return X11::intern(m_c, name, onlyIfExists);
}

xcb_generic_event_t *Connection::waitForEvent(const QDeadlineTimer &until, int sliceMs) const
{
    // Requests may still sit in xcb's output buffer; unsent, they would never bring the event
    // awaited here.
    xcb_flush(m_c);
    QDeadlineTimer slice(sliceMs);
    for (;;) {
        if (xcb_generic_event_t *event = xcb_poll_for_event(m_c))
            return event;
        if (broken())
            return nullptr;
        // A deadline that never expires reports -1, so the slice alone counts then. With 300 ms
        // left of until and 1000 of the slice, poll gets 300.
        const qint64 left = std::min(until.remainingTime() < 0 ? slice.remainingTime() : until.remainingTime(),
                                     slice.remainingTime());
        if (left == 0)
            return nullptr;
        // The result of poll is not needed: after data, a timeout or a signal, the loop looks at
        // the queue again and works out the time left afresh.
        pollfd fd{xcb_get_file_descriptor(m_c), POLLIN, 0};
        ::poll(&fd, 1, int(left));
    }
}

void Connection::askTime(xcb_atom_t property) const
{
    // An append must match the type and format of a property that already exists, so this one
    // should hold only 8-bit STRING data.
    xcb_change_property(m_c, XCB_PROP_MODE_APPEND, m_window, property, XCB_ATOM_STRING, 8, 0, nullptr);
    xcb_flush(m_c);
}

std::optional<xcb_timestamp_t> Connection::timeIn(const xcb_generic_event_t *event, xcb_atom_t property) const
{
    if (eventType(event) != XCB_PROPERTY_NOTIFY)
        return std::nullopt;
    const auto *notify = reinterpret_cast<const xcb_property_notify_event_t *>(event);
    if (notify->window != m_window || notify->atom != property)
        return std::nullopt;
    return notify->time;
}

std::optional<xcb_timestamp_t> Connection::serverTime(xcb_atom_t property, const QDeadlineTimer &until,
                                                      const std::function<void(xcb_generic_event_t *)> &other) const
{
    askTime(property);
    while (!until.hasExpired()) {
        xcb_generic_event_t *raw = waitForEvent(until);
        if (!raw) {
            if (broken())
                return std::nullopt;
            // Only a slice has ended; the loop condition decides whether until has passed.
            continue;
        }
        // Freed at the end of each round, so other must neither free the event nor keep the
        // pointer.
        std::unique_ptr<xcb_generic_event_t, FreeDeleter> event(raw);
        if (std::optional<xcb_timestamp_t> time = timeIn(raw, property))
            return time;
        if (other)
            other(raw);
    }
    return std::nullopt;
}

} // namespace X11
