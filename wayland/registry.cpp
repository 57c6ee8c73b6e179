// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#include "wayland/registry.h"

#include <QGuiApplication>
#include <qpa/qplatformnativeinterface.h>

#include <wayland-client.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace WaylandRegistry {
namespace {

// Finds Qt's Wayland connection and binds globals of a chosen interface on it. bindAll runs the
// registry on a private queue, where global binds each match and passes it to the caller's setUp.
// The proxies then move to the default queue for their later events.
struct Binding
{
    const wl_interface *interface;
    unsigned maxVersion;
    const std::function<void(void *, unsigned)> *setUp;
    // Collected so that bindAll can move them off the private queue before destroying it.
    std::vector<wl_proxy *> proxies;
};

void global(void *data, wl_registry *registry, uint32_t name, const char *interface, uint32_t version)
{
    auto *binding = static_cast<Binding *>(data);
    if (std::strcmp(interface, binding->interface->name) != 0)
        return;
    // With maxVersion 2, a global offered at version 4 is bound at 2, one offered at 1 stays at 1.
    const unsigned bound = std::min<unsigned>(version, binding->maxVersion);
    void *proxy = wl_registry_bind(registry, name, binding->interface, bound);
    if (!proxy)
        return;
    binding->proxies.push_back(static_cast<wl_proxy *>(proxy));
    (*binding->setUp)(proxy, bound);
}

void globalRemove(void *, wl_registry *, uint32_t) {}

const wl_registry_listener kListener = {global, globalRemove};

} // namespace

void *qtResource(const char *name)
{
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance())
        || !QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        return nullptr;
    QPlatformNativeInterface *native = QGuiApplication::platformNativeInterface();
    return native ? native->nativeResourceForIntegration(name) : nullptr;
}

wl_display *display()
{
    return static_cast<wl_display *>(qtResource("wl_display"));
}

void bindAll(wl_display *display, const wl_interface *interface, unsigned maxVersion,
             const std::function<void(void *, unsigned)> &setUp)
{
    wl_event_queue *queue = wl_display_create_queue(display);
    if (!queue)
        return;
    // Lives on the stack and points to the caller's setUp, so the registry that holds its address
    // is destroyed before this returns.
    Binding binding{interface, maxVersion, &setUp, {}};
    if (auto *wrapper = static_cast<wl_display *>(wl_proxy_create_wrapper(display))) {
        // Set before the registry is made: the registry inherits this queue and the bound proxies
        // inherit the registry's, so the round trips dispatch nothing of Qt's.
        wl_proxy_set_queue(reinterpret_cast<wl_proxy *>(wrapper), queue);
        wl_registry *registry = wl_display_get_registry(wrapper);
        wl_proxy_wrapper_destroy(wrapper);
        wl_registry_add_listener(registry, &kListener, &binding);
        // The first round trip lists the globals; the second brings the
        // events a global sends as it is bound.
        wl_display_roundtrip_queue(display, queue);
        if (!binding.proxies.empty())
            wl_display_roundtrip_queue(display, queue);
        wl_registry_destroy(registry);
    }
    // Null selects the default queue.
    for (wl_proxy *proxy : binding.proxies)
        wl_proxy_set_queue(proxy, nullptr);
    wl_event_queue_destroy(queue);
}

} // namespace WaylandRegistry
