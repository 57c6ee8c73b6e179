#pragma once

#include <QMargins>

#include <optional>

class QWidget;

namespace X11 {

// True when the program runs on an X server.
bool Available();

// The frame the window manager will put around this not-yet-mapped window,
// asked for with _NET_REQUEST_FRAME_EXTENTS so that the window can be given
// its outer size before it first shows. Empty when there is no X server, no
// window manager that answers, or it does not answer within a short wait.
std::optional<QMargins> RequestFrameExtents(QWidget *window);

// Whether some client owns the named selection ("CLIPBOARD"); empty when
// there is no X server to ask.
std::optional<bool> SelectionHasOwner(const char *selection);

} // namespace X11
