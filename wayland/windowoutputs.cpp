// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#include "wayland/windowoutputs.h"

#include "wayland/outputs.h"
#include "wayland/ownentries.h"
#include "wayland/registry.h"

#include <QGuiApplication>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWindow>
#include <qpa/qplatformnativeinterface.h>

#include <wayland-client.h>

#include <unistd.h>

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

// The title of the program's top-level window drawn on this surface.
QString titleOf(const void *surface)
{
    QPlatformNativeInterface *native = QGuiApplication::platformNativeInterface();
    if (!native || !surface)
        return {};
    for (QWindow *window : QGuiApplication::topLevelWindows())
        if (window->handle() && native->nativeResourceForWindow("surface", window) == surface)
            return window->title();
    return {};
}

struct List
{
    // Each behind a pointer of its own: the handle's listener keeps it.
    std::vector<std::unique_ptr<Toplevel>> toplevels;
    std::vector<Watcher> watchers;
    bool notifyPending = false;
    // Kept for as long as the list: libwayland holds them only by their id.
    wl_proxy *manager = nullptr;
    std::vector<wl_seat *> seats;
    wl_keyboard *keyboard = nullptr;
    WaylandOwnEntries own{titleOf};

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
    if (Toplevel *t = find(data, handle)) {
        t->title = QString::fromUtf8(title);
        static_cast<List *>(data)->own.title(t, t->title);
    }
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
    auto *list = static_cast<List *>(data);
    list->own.activated(t, activated);
    if (activated != t->activated) {
        t->activated = activated;
        list->changed();
    }
}

void onDone(void *data, zwlr_foreign_toplevel_handle_v1 *)
{
    auto *list = static_cast<List *>(data);
    if (list->own.done())
        list->changed();
}

void onClosed(void *data, zwlr_foreign_toplevel_handle_v1 *handle)
{
    auto *list = static_cast<List *>(data);
    auto *proxy = reinterpret_cast<wl_proxy *>(handle);
    wl_proxy_marshal_flags(proxy, kHandleDestroy, nullptr, wl_proxy_get_version(proxy), WL_MARSHAL_FLAG_DESTROY);
    list->own.closed(find(data, handle));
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

void onKeymap(void *, wl_keyboard *, uint32_t, int32_t fd, uint32_t)
{
    close(fd);
}

void onEnter(void *data, wl_keyboard *, uint32_t, wl_surface *surface, wl_array *)
{
    static_cast<List *>(data)->own.entered(surface);
}

void onLeave(void *data, wl_keyboard *, uint32_t, wl_surface *)
{
    static_cast<List *>(data)->own.left();
}

void onKey(void *, wl_keyboard *, uint32_t, uint32_t, uint32_t, uint32_t) {}
void onModifiers(void *, wl_keyboard *, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}
void onRepeatInfo(void *, wl_keyboard *, int32_t, int32_t) {}

const wl_keyboard_listener kKeyboardListener = {onKeymap, onEnter, onLeave, onKey, onModifiers, onRepeatInfo};

void releaseKeyboard(List &list)
{
    if (!list.keyboard)
        return;
    if (wl_keyboard_get_version(list.keyboard) >= WL_KEYBOARD_RELEASE_SINCE_VERSION)
        wl_keyboard_release(list.keyboard);
    else
        wl_keyboard_destroy(list.keyboard);
    list.keyboard = nullptr;
    list.own.left();
}

// A keyboard of our own beside Qt's, whose listener is Qt's alone: the
// compositor tells each of the client's keyboards of the focus.
void onCapabilities(void *data, wl_seat *seat, uint32_t capabilities)
{
    auto *list = static_cast<List *>(data);
    const bool keyboard = (capabilities & WL_SEAT_CAPABILITY_KEYBOARD) && list->seats.size() == 1;
    if (keyboard && !list->keyboard) {
        // Made on the queue the list's events are dispatched from, so that
        // both keep the compositor's order, even while the seat is still
        // being bound on a queue of its own.
        auto *wrapper = static_cast<wl_seat *>(wl_proxy_create_wrapper(seat));
        if (!wrapper)
            return;
        wl_proxy_set_queue(reinterpret_cast<wl_proxy *>(wrapper), nullptr);
        list->keyboard = wl_seat_get_keyboard(wrapper);
        wl_proxy_wrapper_destroy(wrapper);
        wl_keyboard_add_listener(list->keyboard, &kKeyboardListener, list);
    } else if (!keyboard) {
        releaseKeyboard(*list);
    }
}

void onSeatName(void *, wl_seat *, const char *) {}

const wl_seat_listener kSeatListener = {onCapabilities, onSeatName};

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
    // With several seats, the list's activated entries follow any of them,
    // so ours says nothing: its keyboard is made only where it is the one.
    WaylandRegistry::bindAll(display, &wl_seat_interface, WL_SEAT_RELEASE_SINCE_VERSION, [&](void *proxy, unsigned) {
        result->seats.push_back(static_cast<wl_seat *>(proxy));
        if (result->seats.size() == 1)
            wl_seat_add_listener(static_cast<wl_seat *>(proxy), &kSeatListener, result);
        else
            releaseKeyboard(*result);
    });
    bound = result;
    return bound;
}

} // namespace

namespace WaylandWindowOutputs {

std::optional<QStringList> outputsOf(QWindow *window, const QString &output)
{
    const List *l = list();
    if (!l || !window)
        return std::nullopt;
    if (QPlatformNativeInterface *native = QGuiApplication::platformNativeInterface())
        if (const auto *own = static_cast<const Toplevel *>(
                l->own.entryOf(native->nativeResourceForWindow("surface", window))))
            return own->outputs;
    const QString title = window->title();
    if (title.isEmpty())
        return std::nullopt;
    // The window's own entry lies on the output Qt names, as both are told
    // of it in the same events; of several there, the focused one is its
    // own while it has the focus.
    const bool active = window->isActive();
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
