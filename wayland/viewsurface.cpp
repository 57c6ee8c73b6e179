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

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

// The viewporter is an extension that libwayland's own headers do not
// describe; its two interfaces, as the protocol defines them, are small
// enough to declare here.
struct wp_viewporter;

namespace {

extern const wl_interface kViewportInterface;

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

enum : uint32_t { kGetViewport = 1 };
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

wl_surface *windowSurface(QWindow *window)
{
    QPlatformNativeInterface *native = QGuiApplication::platformNativeInterface();
    if (!native || !window || !window->handle())
        return nullptr;
    return static_cast<wl_surface *>(native->nativeResourceForWindow("surface", window));
}

} // namespace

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
    if (watched == m_window
        && (event->type() == QEvent::Hide
            || (event->type() == QEvent::PlatformSurface
                && static_cast<QPlatformSurfaceEvent *>(event)->surfaceEventType()
                       == QPlatformSurfaceEvent::SurfaceAboutToBeDestroyed)))
        hide();
    return false;
}
