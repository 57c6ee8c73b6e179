// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#include "wayland/compositor.h"

#include <wayland-client-core.h>

namespace Wayland {

std::optional<QString> compositorUnreachable()
{
    // A socket handed down by the compositor can be taken only once, and it
    // is Qt's to take.
    if (!qEnvironmentVariableIsEmpty("WAYLAND_SOCKET"))
        return std::nullopt;
    const QString name = qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        ? QStringLiteral("wayland-0") : qEnvironmentVariable("WAYLAND_DISPLAY");
    // libwayland prints its own complaint about a missing runtime directory.
    if (!name.startsWith(QLatin1Char('/')) && qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
        return QStringLiteral("XDG_RUNTIME_DIR is not set");
    if (wl_display *display = wl_display_connect(nullptr)) {
        wl_display_disconnect(display);
        return std::nullopt;
    }
    return QStringLiteral("no compositor answers");
}

} // namespace Wayland
