// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#include "x11/x11.h"

#include "x11/connection.h"

#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QThread>
#include <QWidget>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstring>

namespace X11 {
namespace {

// Asks the X server short questions over the connection Qt already holds, waiting for each reply
// before going on. The public functions take that connection first and give up with an empty
// result when there is none, which is the case before the application object exists or when Qt
// runs on another platform than X11. Names are then turned into atoms, and both frame queries end
// in the same property reader. Only the request for extents sends anything to the window manager
// and has to wait for it; the other questions are settled by what the server holds already.
xcb_connection_t *connection()
{
    auto *x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

// The length of 4 counts 32-bit units, hence the check for exactly 16 bytes. A property that is
// absent or has another type or size gives an empty result, so the values are read only when all
// four are there. QMargins takes left, top, right, bottom: 1, 2, 30, 4 on the wire becomes left 1,
// top 30, right 2, bottom 4.
std::optional<QMargins> readExtents(xcb_connection_t *c, xcb_window_t window, xcb_atom_t property)
{
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        c, xcb_get_property(c, 0, window, property, XCB_ATOM_CARDINAL, 0, 4), nullptr));
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) != 16)
        return std::nullopt;
    const auto *v = static_cast<const uint32_t *>(xcb_get_property_value(reply.get()));
    // _NET_FRAME_EXTENTS is left, right, top, bottom.
    return QMargins(int(v[0]), int(v[2]), int(v[1]), int(v[3]));
}

// Looks at no more than the first 4096 atoms of the list. A root window without the property
// yields a count of 0, and so false.
bool windowManagerSupports(xcb_connection_t *c, xcb_window_t root, xcb_atom_t feature)
{
    const xcb_atom_t supported = intern(c, "_NET_SUPPORTED");
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        c, xcb_get_property(c, 0, root, supported, XCB_ATOM_ATOM, 0, 4096), nullptr));
    if (!reply)
        return false;
    const auto *atoms = static_cast<const xcb_atom_t *>(xcb_get_property_value(reply.get()));
    const int count = xcb_get_property_value_length(reply.get()) / int(sizeof(xcb_atom_t));
    return std::find(atoms, atoms + count, feature) != atoms + count;
}

} // namespace

bool serverReachable()
{
    // Goes through Connection, since connection() gives null while there is no qApp.
    return Connection::open() != nullptr;
}

std::optional<QMargins> requestFrameExtents(QWidget *window)
{
    xcb_connection_t *c = connection();
    if (!c)
        return std::nullopt;
    // winId() creates the native window if there is none yet, so the request has an id to name
    // before the window is shown.
    const xcb_window_t id = xcb_window_t(window->winId());
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    if (!id || !screen)
        return std::nullopt;

    const xcb_atom_t request = intern(c, "_NET_REQUEST_FRAME_EXTENTS");
    const xcb_atom_t extents = intern(c, "_NET_FRAME_EXTENTS");
    if (request == XCB_ATOM_NONE || extents == XCB_ATOM_NONE || !windowManagerSupports(c, screen->root, request))
        return std::nullopt;

    xcb_client_message_event_t message;
    std::memset(&message, 0, sizeof message);
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = id;
    message.type = request;
    // Addressed to the root window with the substructure masks, which is where a window manager
    // listens; the message's window field says which window is meant.
    xcb_send_event(c, 0, screen->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char *>(&message));
    xcb_flush(c);

    // The window manager answers by setting a property on the window. Qt's
    // event reader owns the connection's events, so poll the property; a
    // window manager that never answers costs at most this wait.
    QDeadlineTimer deadline(500);
    while (!deadline.hasExpired()) {
        if (auto margins = readExtents(c, id, extents))
            return margins;
        QThread::msleep(5);
    }
    return std::nullopt;
}

std::optional<QMargins> frameExtents(const QWidget *window)
{
    xcb_connection_t *c = connection();
    // internalWinId() is 0 for a widget without a native window and, unlike winId(), does not
    // create one.
    if (!c || !window->internalWinId())
        return std::nullopt;
    const xcb_atom_t extents = intern(c, "_NET_FRAME_EXTENTS", true);
    if (extents == XCB_ATOM_NONE)
        return std::nullopt;
    return readExtents(c, xcb_window_t(window->internalWinId()), extents);
}

std::optional<bool> selectionHasOwner(const char *selection)
{
    xcb_connection_t *c = connection();
    if (!c)
        return std::nullopt;
    const xcb_atom_t name = intern(c, selection, true);
    if (name == XCB_ATOM_NONE)
        return false; // nobody ever used that selection on this server
    Reply<xcb_get_selection_owner_reply_t> reply(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, name), nullptr));
    // A failed query is reported as unknown, not as "no owner".
    if (!reply)
        return std::nullopt;
    return reply->owner != XCB_NONE;
}

} // namespace X11
