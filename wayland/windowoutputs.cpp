// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#include "wayland/windowoutputs.h"

#include "wayland/outputs.h"
#include "wayland/registry.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <wayland-client.h>

#include <algorithm>
#include <vector>

// Like the viewporter, this extension is described by no header libwayland
// installs; version 1 of its two interfaces, as the protocol defines them.
struct zwlr_foreign_toplevel_manager_v1;
struct zwlr_foreign_toplevel_handle_v1;

namespace {

extern const wl_interface kHandleInterface;

const wl_interface *kNoTypes[] = {nullptr, nullptr, nullptr, nullptr, nullptr};
const wl_interface *kToplevelTypes[] = {&kHandleInterface};
const wl_interface *kOutputTypes[] = {&wl_output_interface};
const wl_interface *kSeatTypes[] = {&wl_seat_interface};
const wl_interface *kRectangleTypes[] = {&wl_surface_interface, nullptr, nullptr, nullptr, nullptr};

const wl_message kManagerRequests[] = {{"stop", "", kNoTypes}};
const wl_message kManagerEvents[] = {{"toplevel", "n", kToplevelTypes}, {"finished", "", kNoTypes}};
const wl_interface kManagerInterface = {"zwlr_foreign_toplevel_manager_v1", 1, 1, kManagerRequests, 2, kManagerEvents};

const wl_message kHandleRequests[] = {
    {"set_maximized", "", kNoTypes},   {"unset_maximized", "", kNoTypes},      {"set_minimized", "", kNoTypes},
    {"unset_minimized", "", kNoTypes}, {"activate", "o", kSeatTypes},          {"close", "", kNoTypes},
    {"set_rectangle", "oiiii", kRectangleTypes}, {"destroy", "", kNoTypes},
};
const wl_message kHandleEvents[] = {
    {"title", "s", kNoTypes},         {"app_id", "s", kNoTypes}, {"output_enter", "o", kOutputTypes},
    {"output_leave", "o", kOutputTypes}, {"state", "a", kNoTypes}, {"done", "", kNoTypes},
    {"closed", "", kNoTypes},
};
const wl_interface kHandleInterface = {"zwlr_foreign_toplevel_handle_v1", 1, 8, kHandleRequests, 7, kHandleEvents};

enum : uint32_t { kHandleDestroy = 7 };

// One window of the session, as the list describes it.
struct Toplevel
{
    zwlr_foreign_toplevel_handle_v1 *handle = nullptr;
    QString title;
    QStringList outputs;
    bool activated = false;
};

struct Watcher
{
    QPointer<QObject> receiver;
    std::function<void()> changed;
};

struct List
{
    // Each behind a pointer of its own: the handle's listener keeps it.
    std::vector<std::unique_ptr<Toplevel>> toplevels;
    std::vector<Watcher> watchers;
    bool notifyPending = false;
    // Kept for as long as the list: libwayland holds it only by its id.
    wl_proxy *manager = nullptr;

    void changed()
    {
        // Once the compositor's description of the move is complete: it
        // comes as a leave and an enter, or several enters.
        if (notifyPending)
            return;
        notifyPending = true;
        QTimer::singleShot(0, [this] {
            notifyPending = false;
            watchers.erase(std::remove_if(watchers.begin(), watchers.end(),
                                          [](const Watcher &w) { return w.receiver.isNull(); }),
                           watchers.end());
            const std::vector<Watcher> now = watchers;
            for (const Watcher &w : now)
                if (w.receiver)
                    w.changed();
        });
    }
};

Toplevel *find(void *data, zwlr_foreign_toplevel_handle_v1 *handle)
{
    for (const auto &t : static_cast<List *>(data)->toplevels)
        if (t->handle == handle)
            return t.get();
    return nullptr;
}

void onTitle(void *data, zwlr_foreign_toplevel_handle_v1 *handle, const char *title)
{
    if (Toplevel *t = find(data, handle))
        t->title = QString::fromUtf8(title);
}

void onAppId(void *, zwlr_foreign_toplevel_handle_v1 *, const char *) {}

void onOutputEnter(void *data, zwlr_foreign_toplevel_handle_v1 *handle, wl_output *output)
{
    // Every binding of the output is told, Qt's as well as ours; only ours
    // have a name here.
    const QString name = WaylandOutputs::nameOf(output);
    Toplevel *t = find(data, handle);
    if (!t || name.isEmpty() || t->outputs.contains(name))
        return;
    t->outputs.append(name);
    static_cast<List *>(data)->changed();
}

void onOutputLeave(void *data, zwlr_foreign_toplevel_handle_v1 *handle, wl_output *output)
{
    Toplevel *t = find(data, handle);
    if (t && t->outputs.removeAll(WaylandOutputs::nameOf(output)) > 0)
        static_cast<List *>(data)->changed();
}

// The window with the keyboard focus: of several windows of one title, the
// focused one is the program's own while its window is the focused one.
constexpr uint32_t kActivated = 2;

void onState(void *data, zwlr_foreign_toplevel_handle_v1 *handle, wl_array *state)
{
    Toplevel *t = find(data, handle);
    if (!t)
        return;
    bool activated = false;
    const auto *states = static_cast<const uint32_t *>(state->data);
    for (size_t i = 0; i < state->size / sizeof(uint32_t); ++i)
        activated = activated || states[i] == kActivated;
    if (activated != t->activated) {
        t->activated = activated;
        static_cast<List *>(data)->changed();
    }
}
void onDone(void *, zwlr_foreign_toplevel_handle_v1 *) {}

void onClosed(void *data, zwlr_foreign_toplevel_handle_v1 *handle)
{
    auto *list = static_cast<List *>(data);
    auto *proxy = reinterpret_cast<wl_proxy *>(handle);
    wl_proxy_marshal_flags(proxy, kHandleDestroy, nullptr, wl_proxy_get_version(proxy), WL_MARSHAL_FLAG_DESTROY);
    list->toplevels.erase(std::remove_if(list->toplevels.begin(), list->toplevels.end(),
                                         [&](const auto &t) { return t->handle == handle; }),
                          list->toplevels.end());
    list->changed();
}

struct HandleListener
{
    decltype(&onTitle) title;
    decltype(&onAppId) appId;
    decltype(&onOutputEnter) outputEnter;
    decltype(&onOutputLeave) outputLeave;
    decltype(&onState) state;
    decltype(&onDone) done;
    decltype(&onClosed) closed;
};
const HandleListener kHandleListener = {onTitle, onAppId, onOutputEnter, onOutputLeave, onState, onDone, onClosed};

void onToplevel(void *data, zwlr_foreign_toplevel_manager_v1 *, zwlr_foreign_toplevel_handle_v1 *handle)
{
    auto *list = static_cast<List *>(data);
    list->toplevels.push_back(std::make_unique<Toplevel>(Toplevel{handle, {}, {}, false}));
    auto *proxy = reinterpret_cast<wl_proxy *>(handle);
    // Made while the manager is still on the queue it was bound on: its
    // events from now on go where Qt dispatches them.
    wl_proxy_set_queue(proxy, nullptr);
    wl_proxy_add_listener(proxy, reinterpret_cast<void (**)(void)>(const_cast<HandleListener *>(&kHandleListener)),
                          list);
}

void onFinished(void *, zwlr_foreign_toplevel_manager_v1 *) {}

struct ManagerListener
{
    decltype(&onToplevel) toplevel;
    decltype(&onFinished) finished;
};
const ManagerListener kManagerListener = {onToplevel, onFinished};

List *list()
{
    static bool tried = false;
    static List *bound = nullptr;
    if (tried)
        return bound;
    tried = true;
    wl_display *display = WaylandRegistry::display();
    if (!display)
        return nullptr;
    // Our own outputs first, so that the windows' first enters can name them.
    WaylandOutputs::bind();
    // Lives as long as the connection, which ends with the program.
    auto *result = new List;
    bool any = false;
    WaylandRegistry::bindAll(display, &kManagerInterface, 1, [&](void *proxy, unsigned) {
        if (any) {
            wl_proxy_destroy(static_cast<wl_proxy *>(proxy));
            return;
        }
        any = true;
        result->manager = static_cast<wl_proxy *>(proxy);
        wl_proxy_add_listener(static_cast<wl_proxy *>(proxy),
                              reinterpret_cast<void (**)(void)>(const_cast<ManagerListener *>(&kManagerListener)),
                              result);
    });
    if (!any) {
        delete result;
        return nullptr;
    }
    bound = result;
    return bound;
}

} // namespace

namespace WaylandWindowOutputs {

std::optional<QStringList> outputsOf(const QString &title, const QString &output, bool active)
{
    const List *l = list();
    if (!l || title.isEmpty())
        return std::nullopt;
    // The window's own entry lies on the output Qt names, as both are told
    // of it in the same events; of several there, the focused one is its
    // own while it has the focus.
    std::vector<const Toplevel *> there;
    for (const auto &t : l->toplevels)
        if (t->title == title && t->outputs.contains(output))
            there.push_back(t.get());
    if (there.size() > 1 && active)
        there.erase(std::remove_if(there.begin(), there.end(), [](const Toplevel *t) { return !t->activated; }),
                    there.end());
    if (there.size() != 1)
        return std::nullopt;
    return there.front()->outputs;
}

void watch(QObject *receiver, const std::function<void()> &changed)
{
    if (List *l = list())
        l->watchers.push_back(Watcher{receiver, changed});
}

} // namespace WaylandWindowOutputs
