// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#include "wayland/viewsurface.h"

#include "wayland/registry.h"

#include <QEvent>
#include <QGuiApplication>
#include <QImage>
#include <QPlatformSurfaceEvent>
#include <QWindow>
#include <qpa/qplatformnativeinterface.h>

#include <wayland-client.h>

#include <algorithm>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

// The viewporter and the fractional scale are extensions that libwayland's
// own headers do not describe; their interfaces, as the protocols define
// them, are small enough to declare here.
struct wp_viewporter;
struct wp_fractional_scale_manager_v1;
struct wp_fractional_scale_v1;

namespace {

extern const wl_interface kViewportInterface;
extern const wl_interface kFractionalScaleInterface;

const wl_interface *kNoTypes[] = {nullptr, nullptr, nullptr, nullptr};
const wl_interface *kGetViewportTypes[] = {&kViewportInterface, &wl_surface_interface};

const wl_message kViewporterRequests[] = {
    {"destroy", "", kNoTypes},
    {"get_viewport", "no", kGetViewportTypes},
};
const wl_interface kViewporterInterface = {"wp_viewporter", 1, 2, kViewporterRequests, 0, nullptr};

const wl_message kViewportRequests[] = {
    {"destroy", "", kNoTypes},
    {"set_source", "ffff", kNoTypes},
    {"set_destination", "ii", kNoTypes},
};
const wl_interface kViewportInterface = {"wp_viewport", 1, 3, kViewportRequests, 0, nullptr};

const wl_interface *kGetFractionalScaleTypes[] = {&kFractionalScaleInterface, &wl_surface_interface};

const wl_message kFractionalScaleManagerRequests[] = {
    {"destroy", "", kNoTypes},
    {"get_fractional_scale", "no", kGetFractionalScaleTypes},
};
const wl_interface kFractionalScaleManagerInterface = {"wp_fractional_scale_manager_v1", 1, 2,
                                                       kFractionalScaleManagerRequests, 0, nullptr};

const wl_message kFractionalScaleRequests[] = {{"destroy", "", kNoTypes}};
const wl_message kFractionalScaleEvents[] = {{"preferred_scale", "u", kNoTypes}};
const wl_interface kFractionalScaleInterface = {"wp_fractional_scale_v1", 1, 1, kFractionalScaleRequests,
                                                1, kFractionalScaleEvents};

enum : uint32_t { kGetViewport = 1 };
enum : uint32_t { kGetFractionalScale = 1 };
enum : uint32_t { kFractionalScaleDestroy = 0 };
enum : uint32_t { kViewportDestroy = 0, kSetDestination = 2 };

wp_viewport *getViewport(wp_viewporter *viewporter, wl_surface *surface)
{
    auto *proxy = reinterpret_cast<wl_proxy *>(viewporter);
    return reinterpret_cast<wp_viewport *>(wl_proxy_marshal_flags(
        proxy, kGetViewport, &kViewportInterface, wl_proxy_get_version(proxy), 0, nullptr, surface));
}

void setDestination(wp_viewport *viewport, int width, int height)
{
    auto *proxy = reinterpret_cast<wl_proxy *>(viewport);
    wl_proxy_marshal_flags(proxy, kSetDestination, nullptr, wl_proxy_get_version(proxy), 0, width, height);
}

void destroyViewport(wp_viewport *viewport)
{
    auto *proxy = reinterpret_cast<wl_proxy *>(viewport);
    wl_proxy_marshal_flags(proxy, kViewportDestroy, nullptr, wl_proxy_get_version(proxy), WL_MARSHAL_FLAG_DESTROY);
}

// The compositor's globals this surface is made from, bound once on Qt's
// connection and kept as long as it lasts.
struct Globals
{
    wl_compositor *compositor = nullptr;
    wl_subcompositor *subcompositor = nullptr;
    wl_shm *shm = nullptr;
    wp_viewporter *viewporter = nullptr;
    // Optional: without it the scale is found from the outputs' sizes.
    wp_fractional_scale_manager_v1 *fractionalScale = nullptr;

    bool complete() const { return compositor && subcompositor && shm && viewporter; }
};

template <class T>
void bindFirst(wl_display *display, const wl_interface *interface, unsigned minVersion, unsigned maxVersion, T *&into)
{
    WaylandRegistry::bindAll(display, interface, maxVersion, [&](void *proxy, unsigned version) {
        // One is enough; a second of the same kind, or one too old, is let go.
        if (into || version < minVersion)
            wl_proxy_destroy(static_cast<wl_proxy *>(proxy));
        else
            into = static_cast<T *>(proxy);
    });
}

const Globals &globals()
{
    static const Globals bound = [] {
        Globals g;
        wl_display *display = WaylandRegistry::display();
        if (!display)
            return g;
        // Version 4 of the compositor's surfaces takes damage in buffer pixels.
        bindFirst(display, &wl_compositor_interface, 4, 4, g.compositor);
        bindFirst(display, &wl_subcompositor_interface, 1, 1, g.subcompositor);
        bindFirst(display, &wl_shm_interface, 1, 1, g.shm);
        bindFirst(display, &kViewporterInterface, 1, 1, g.viewporter);
        bindFirst(display, &kFractionalScaleManagerInterface, 1, 1, g.fractionalScale);
        return g;
    }();
    return bound;
}

struct ShmBuffer;

// The buffers the compositor holds, each until it lets go of it. The program
// may end while it holds some, with the connection they belong to: kept
// from here meanwhile, they are not lost.
std::vector<ShmBuffer *> &held()
{
    static auto *buffers = new std::vector<ShmBuffer *>;
    return *buffers;
}

// One buffer in shared memory, handed to the compositor once and freed when
// it lets go of it.
struct ShmBuffer
{
    wl_buffer *buffer = nullptr;
    void *data = MAP_FAILED;
    size_t size = 0;

    ~ShmBuffer()
    {
        if (buffer)
            wl_buffer_destroy(buffer);
        if (data != MAP_FAILED)
            munmap(data, size);
    }

    static ShmBuffer *make(wl_shm *shm, const QSize &pixels)
    {
        const size_t stride = size_t(pixels.width()) * 4;
        const size_t size = stride * size_t(pixels.height());
        if (size == 0 || size > size_t(INT32_MAX))
            return nullptr;
        const int fd = memfd_create("kolvatra-view", MFD_CLOEXEC);
        if (fd < 0)
            return nullptr;
        auto *result = new ShmBuffer;
        result->size = size;
        if (ftruncate(fd, off_t(size)) == 0)
            result->data = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (result->data != MAP_FAILED) {
            wl_shm_pool *pool = wl_shm_create_pool(shm, fd, int32_t(size));
            result->buffer = wl_shm_pool_create_buffer(pool, 0, pixels.width(), pixels.height(), int32_t(stride),
                                                       WL_SHM_FORMAT_ARGB8888);
            wl_shm_pool_destroy(pool);
        }
        close(fd);
        if (!result->buffer) {
            delete result;
            return nullptr;
        }
        static const wl_buffer_listener listener = {[](void *data, wl_buffer *) {
            auto *released = static_cast<ShmBuffer *>(data);
            held().erase(std::remove(held().begin(), held().end(), released), held().end());
            delete released;
        }};
        wl_buffer_add_listener(result->buffer, &listener, result);
        held().push_back(result);
        return result;
    }
};

struct Watcher
{
    QPointer<QObject> receiver;
    std::function<void()> changed;
};

// Whether an event to a window means its surface is about to go: what
// was made on that surface must go first.
bool windowSurfaceGoes(const QEvent *event)
{
    return event->type() == QEvent::Hide
        || (event->type() == QEvent::PlatformSurface
            && static_cast<const QPlatformSurfaceEvent *>(event)->surfaceEventType()
                   == QPlatformSurfaceEvent::SurfaceAboutToBeDestroyed);
}

wl_surface *windowSurface(QWindow *window)
{
    QPlatformNativeInterface *native = QGuiApplication::platformNativeInterface();
    if (!native || !window || !window->handle())
        return nullptr;
    return static_cast<wl_surface *>(native->nativeResourceForWindow("surface", window));
}

// Listens to the compositor's preferred scale for the views over one window.
// A surface of the views' own, a sub-surface of the window's that is never
// given a buffer and so never shows: the compositor gives a sub-surface the
// scale it prefers for the window (KWin does), and one is there to ask
// whether or not a view is drawn on a surface of its own at the time. Qt's
// window surface is not asked: a later Qt asks it itself, and a surface may
// have only one such listener.
class ScaleListener : public QObject
{
public:
    static ScaleListener *of(QWindow *window)
    {
        for (ScaleListener *l : listeners())
            if (l->m_window == window)
                return l;
        auto *made = new ScaleListener(window);
        listeners().push_back(made);
        return made;
    }

    unsigned scale()
    {
        // Made again once Qt has made the window's surface again.
        wl_surface *parent = windowSurface(m_window);
        if (parent != m_parent)
            destroy();
        if (!m_scale && parent)
            create(parent);
        return m_scale ? m_value : 0;
    }

    static std::vector<Watcher> &watchers()
    {
        static std::vector<Watcher> all;
        return all;
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_window && windowSurfaceGoes(event))
            destroy();
        return false;
    }

private:
    explicit ScaleListener(QWindow *window) : QObject(window), m_window(window)
    {
        window->installEventFilter(this);
    }

    ~ScaleListener() override
    {
        destroy();
        std::vector<ScaleListener *> &all = listeners();
        all.erase(std::remove(all.begin(), all.end(), this), all.end());
    }

    static std::vector<ScaleListener *> &listeners()
    {
        static std::vector<ScaleListener *> all;
        return all;
    }

    void create(wl_surface *parent)
    {
        const Globals &g = globals();
        if (!g.compositor || !g.subcompositor || !g.fractionalScale)
            return;
        m_parent = parent;
        m_surface = wl_compositor_create_surface(g.compositor);
        // A sub-surface first, so that the compositor's first word on the
        // scale is already the window's.
        m_subsurface = wl_subcompositor_get_subsurface(g.subcompositor, m_surface, parent);
        auto *manager = reinterpret_cast<wl_proxy *>(g.fractionalScale);
        m_scale = reinterpret_cast<wp_fractional_scale_v1 *>(
            wl_proxy_marshal_flags(manager, kGetFractionalScale, &kFractionalScaleInterface,
                                   wl_proxy_get_version(manager), 0, nullptr, m_surface));
        struct Listener
        {
            void (*preferredScale)(void *, wp_fractional_scale_v1 *, uint32_t);
        };
        static const Listener listener = {[](void *data, wp_fractional_scale_v1 *, uint32_t scale) {
            auto *self = static_cast<ScaleListener *>(data);
            if (self->m_value == scale)
                return;
            self->m_value = scale;
            std::vector<Watcher> &all = watchers();
            all.erase(std::remove_if(all.begin(), all.end(), [](const Watcher &w) { return w.receiver.isNull(); }),
                      all.end());
            const std::vector<Watcher> now = all;
            for (const Watcher &w : now)
                if (w.receiver)
                    w.changed();
        }};
        wl_proxy_add_listener(reinterpret_cast<wl_proxy *>(m_scale),
                              reinterpret_cast<void (**)(void)>(const_cast<Listener *>(&listener)), this);
        wl_display_flush(WaylandRegistry::display());
    }

    void destroy()
    {
        // Once Qt's connection is gone (the program ending), so is all of it.
        if (WaylandRegistry::display()) {
            if (m_scale) {
                auto *proxy = reinterpret_cast<wl_proxy *>(m_scale);
                wl_proxy_marshal_flags(proxy, kFractionalScaleDestroy, nullptr, wl_proxy_get_version(proxy),
                                       WL_MARSHAL_FLAG_DESTROY);
            }
            if (m_subsurface)
                wl_subsurface_destroy(m_subsurface);
            if (m_surface)
                wl_surface_destroy(m_surface);
        }
        m_scale = nullptr;
        m_subsurface = nullptr;
        m_surface = nullptr;
        m_parent = nullptr;
        // Said for the surface that is gone; the next one is told anew.
        m_value = 0;
    }

    QPointer<QWindow> m_window;
    wl_surface *m_parent = nullptr;
    wl_surface *m_surface = nullptr;
    wl_subsurface *m_subsurface = nullptr;
    wp_fractional_scale_v1 *m_scale = nullptr;
    unsigned m_value = 0;
};

} // namespace

unsigned WaylandViewSurface::preferredScale(QWindow *window)
{
    if (!window || !WaylandRegistry::display() || !globals().fractionalScale)
        return 0;
    return ScaleListener::of(window)->scale();
}

void WaylandViewSurface::watchPreferredScale(QObject *receiver, const std::function<void()> &changed)
{
    ScaleListener::watchers().push_back(Watcher{receiver, changed});
}

WaylandViewSurface::WaylandViewSurface() = default;

WaylandViewSurface::~WaylandViewSurface()
{
    hide();
}

bool WaylandViewSurface::available()
{
    return WaylandRegistry::display() && globals().complete();
}

bool WaylandViewSurface::create(QWindow *window)
{
    const Globals &g = globals();
    wl_surface *parent = windowSurface(window);
    if (!g.complete() || !parent)
        return false;
    m_window = window;
    m_parent = parent;
    // The window's surface goes when the window is hidden or its native
    // window is made again; this one must go first.
    window->installEventFilter(this);
    m_surface = wl_compositor_create_surface(g.compositor);
    m_subsurface = wl_subcompositor_get_subsurface(g.subcompositor, m_surface, parent);
    // Each new buffer shows as soon as it is committed, not at the window's
    // next commit.
    wl_subsurface_set_desync(m_subsurface);
    m_viewport = getViewport(g.viewporter, m_surface);
    wl_region *none = wl_compositor_create_region(g.compositor);
    wl_surface_set_input_region(m_surface, none);
    wl_region_destroy(none);
    m_rect = QRect();
    return true;
}

void WaylandViewSurface::hide()
{
    if (m_window)
        m_window->removeEventFilter(this);
    // Once Qt's connection is gone (the program ending), so is all of it.
    wl_display *display = WaylandRegistry::display();
    if (!display) {
        m_viewport = nullptr;
        m_subsurface = nullptr;
        m_surface = nullptr;
    }
    if (m_viewport)
        destroyViewport(m_viewport);
    if (m_subsurface)
        wl_subsurface_destroy(m_subsurface);
    if (m_surface)
        wl_surface_destroy(m_surface);
    const bool had = m_surface != nullptr;
    m_viewport = nullptr;
    m_subsurface = nullptr;
    m_surface = nullptr;
    m_parent = nullptr;
    m_window = nullptr;
    m_rect = QRect();
    if (had && display)
        wl_display_flush(display);
}

WaylandViewSurface::Shown WaylandViewSurface::show(QWindow *window, const QRect &rect, const QSize &devicePixels,
                              const std::function<void(QImage &)> &draw)
{
    if (rect.isEmpty() || devicePixels.isEmpty()) {
        hide();
        return Shown::No;
    }
    if (m_surface && (m_window != window || windowSurface(window) != m_parent))
        hide();
    if (!m_surface && !create(window))
        return Shown::No;
    ShmBuffer *buffer = ShmBuffer::make(globals().shm, devicePixels);
    if (!buffer) {
        hide();
        return Shown::No;
    }
    QImage pixels(static_cast<uchar *>(buffer->data), devicePixels.width(), devicePixels.height(),
                  devicePixels.width() * 4, QImage::Format_ARGB32_Premultiplied);
    pixels.fill(Qt::transparent);
    draw(pixels);

    const bool moved = rect.topLeft() != m_rect.topLeft();
    if (moved) {
        // In the window surface's coordinates, which include any frame the
        // window draws itself. The compositor applies it with the window's
        // next commit.
        const QMargins frame = window->frameMargins();
        wl_subsurface_set_position(m_subsurface, rect.x() + frame.left(), rect.y() + frame.top());
    }
    if (rect.size() != m_rect.size())
        setDestination(m_viewport, rect.width(), rect.height());
    m_rect = rect;
    wl_surface_attach(m_surface, buffer->buffer, 0, 0);
    wl_surface_damage_buffer(m_surface, 0, 0, devicePixels.width(), devicePixels.height());
    wl_surface_commit(m_surface);
    wl_display_flush(WaylandRegistry::display());
    return moved ? Shown::Moved : Shown::Yes;
}

bool WaylandViewSurface::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window && windowSurfaceGoes(event))
        hide();
    return false;
}
