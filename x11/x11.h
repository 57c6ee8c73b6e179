// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QMargins>

#include <optional>

class QWidget;

// Questions the program asks the X server about its own window, on Qt's
// connection, and whether a server can be reached at all. The clipboard is
// served and read on connections of our own (selectionowner.h,
// selectionreader.h), each opened through connection.h, the one place that
// connects to the server.
namespace X11 {

// Whether an X server can be reached at $DISPLAY; asked before any
// application object exists.
bool serverReachable();

// The frame the window manager will put around this not-yet-mapped window,
// asked for with _NET_REQUEST_FRAME_EXTENTS so that the window can be given
// its outer size before it first shows. Empty when there is no X server, no
// window manager that answers, or it does not answer within a short wait.
std::optional<QMargins> requestFrameExtents(QWidget *window);

// The frame the window manager has announced for this window
// (_NET_FRAME_EXTENTS), which can be known before Qt has taken notice of it.
// Empty when there is no X server or the window manager has not said.
std::optional<QMargins> frameExtents(const QWidget *window);

// Whether some client owns the named selection ("CLIPBOARD"); empty when
// there is no X server to ask.
std::optional<bool> selectionHasOwner(const char *selection);

} // namespace X11
