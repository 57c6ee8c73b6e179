// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QString>

#include <optional>

namespace Wayland {

// Why no Wayland compositor can be reached where Qt's plugin would look
// ($WAYLAND_DISPLAY, by default "wayland-0", under $XDG_RUNTIME_DIR), or
// nothing when one answers. Asked before any application object exists;
// the connection it opens is closed again at once.
std::optional<QString> compositorUnreachable();

// Whether Qt's own Wayland connection has been hung up or has failed, found
// by a round trip of our own; false where Qt is on another platform.
bool qtConnectionLost();

} // namespace Wayland
