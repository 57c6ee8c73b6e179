// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#pragma once

#include "x11/reply.h"

#include <QDeadlineTimer>

#include <xcb/xcb.h>

#include <functional>
#include <memory>
#include <optional>

namespace X11 {

// An X connection of the program's own, beside Qt's: the clipboard owner and
// the clipboard reader each keep one, so that their waits and their events
// never pass through Qt's event reader. It comes with a hidden 1 x 1 window
// that receives the selection traffic and its own property changes.
class Connection
{
public:
    // Null when no X server can be reached at $DISPLAY or the window cannot
    // be made.
    static std::unique_ptr<Connection> open();

    ~Connection();
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    xcb_connection_t *get() const { return m_c; }
    xcb_window_t window() const { return m_window; }
    bool broken() const { return xcb_connection_has_error(m_c) != 0; }

    // XCB_ATOM_NONE when the server does not answer, or, with
    // `onlyIfExists`, when nobody ever named that atom on this server.
    xcb_atom_t intern(const char *name, bool onlyIfExists = false) const;

    // The server's current time, from a zero-length append to `property` on
    // our window: ICCCM wants real timestamps in selection requests and
    // ownership, never CurrentTime. Events that come meanwhile go to `other`.
    // Empty when the server did not answer before `until`.
    std::optional<xcb_timestamp_t> serverTime(xcb_atom_t property, const QDeadlineTimer &until,
                                              const std::function<void(xcb_generic_event_t *)> &other) const;
    // The same in two steps, for a caller that waits in its own way: the
    // request, and the time in the event that answers it.
    void askTime(xcb_atom_t property) const;
    std::optional<xcb_timestamp_t> timeIn(const xcb_generic_event_t *event, xcb_atom_t property) const;

    // Waits until an event comes or `until` passes, at most `sliceMs` at a
    // time so that the caller can look around; null when none came or the
    // connection broke. The caller frees the event.
    xcb_generic_event_t *waitForEvent(const QDeadlineTimer &until, int sliceMs = 1000) const;

private:
    explicit Connection(xcb_connection_t *c) : m_c(c) {}

    xcb_connection_t *m_c;
    xcb_window_t m_window = XCB_NONE;
};

// Interns on any connection, Qt's included.
xcb_atom_t intern(xcb_connection_t *c, const char *name, bool onlyIfExists = false);

} // namespace X11
