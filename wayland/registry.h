// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#pragma once

#include <functional>

struct wl_display;
struct wl_interface;

// Qt's own Wayland connection, as its platform plugin hands it out; the
// program's Wayland code speaks on it so that the compositor sees one client.
namespace WaylandRegistry {

// Qt's connection, or null when the program does not run on Qt's Wayland plugin.
wl_display *display();

// A resource of Qt's plugin by its native-interface name ("wl_seat", "serial").
void *qtResource(const char *name);

// Binds every global of this interface, at most at maxVersion, and hands
// each new proxy to setUp (to add its listener) before any of its events is
// dispatched. The round trips go through a queue of their own, so that they
// dispatch nothing of Qt's; the proxies then move to the default queue,
// which Qt dispatches on the GUI thread, and whatever they create follows.
void bindAll(wl_display *display, const wl_interface *interface, unsigned maxVersion,
             const std::function<void(void *proxy, unsigned version)> &setUp);

} // namespace WaylandRegistry
