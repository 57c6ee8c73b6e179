// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#include "wayland/compositor.h"

#include "wayland/registry.h"

#include <wayland-client-core.h>
#include <wayland-client-protocol.h>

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

bool qtConnectionLost()
{
    wl_display *display = WaylandRegistry::display();
    if (!display)
        return false;
    if (wl_display_get_error(display) != 0)
        return true;
    // On a queue of our own, so that none of Qt's events is dispatched here.
    wl_event_queue *queue = wl_display_create_queue(display);
    if (!queue)
        return false;
    bool lost = false;
    if (auto *wrapper = static_cast<wl_display *>(wl_proxy_create_wrapper(display))) {
        wl_proxy_set_queue(reinterpret_cast<wl_proxy *>(wrapper), queue);
        wl_callback *callback = wl_display_sync(wrapper);
        wl_proxy_wrapper_destroy(wrapper);
        lost = wl_display_roundtrip_queue(display, queue) < 0;
        wl_callback_destroy(callback);
    }
    wl_event_queue_destroy(queue);
    return lost;
}

} // namespace Wayland
