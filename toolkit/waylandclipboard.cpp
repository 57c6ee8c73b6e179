#include "toolkit/waylandclipboard.h"

#include <QGuiApplication>
#include <QMimeData>
#include <QSocketNotifier>
#include <qpa/qplatformnativeinterface.h>

#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Written per wake-up before the loop gets its turn again, so that a fast
// reader of a big picture does not hold up the window either.
constexpr qsizetype kChunk = qsizetype(4) << 20;
// A larger pipe means fewer wake-ups; the kernel caps what a user may ask.
constexpr int kPipeSize = 1 << 20;

void *qtResource(const char *name)
{
    QPlatformNativeInterface *native = QGuiApplication::platformNativeInterface();
    return native ? native->nativeResourceForIntegration(name) : nullptr;
}

struct Globals
{
    wl_data_device_manager *manager = nullptr;
};

void registryGlobal(void *data, wl_registry *registry, uint32_t name, const char *interface, uint32_t version)
{
    auto *globals = static_cast<Globals *>(data);
    if (!globals->manager && std::strcmp(interface, wl_data_device_manager_interface.name) == 0)
        globals->manager = static_cast<wl_data_device_manager *>(
            wl_registry_bind(registry, name, &wl_data_device_manager_interface, std::min(version, 3u)));
}

void registryGlobalRemove(void *, wl_registry *, uint32_t) {}

const wl_registry_listener kRegistryListener = {registryGlobal, registryGlobalRemove};

// Binds the data device manager through a queue of our own, so that the
// round trip dispatches nothing of Qt's; the manager then moves to the
// default queue, which Qt dispatches on the GUI thread, and everything made
// from it follows it there.
wl_data_device_manager *bindManager(wl_display *display)
{
    wl_event_queue *queue = wl_display_create_queue(display);
    if (!queue)
        return nullptr;
    auto *wrapper = static_cast<wl_display *>(wl_proxy_create_wrapper(display));
    Globals globals;
    if (wrapper) {
        wl_proxy_set_queue(reinterpret_cast<wl_proxy *>(wrapper), queue);
        wl_registry *registry = wl_display_get_registry(wrapper);
        wl_proxy_wrapper_destroy(wrapper);
        wl_registry_add_listener(registry, &kRegistryListener, &globals);
        wl_display_roundtrip_queue(display, queue);
        wl_registry_destroy(registry);
    }
    if (globals.manager)
        wl_proxy_set_queue(reinterpret_cast<wl_proxy *>(globals.manager), nullptr);
    wl_event_queue_destroy(queue);
    return globals.manager;
}

} // namespace

struct WaylandClipboard::Transfer
{
    int fd = -1;
    QByteArray bytes;
    qsizetype written = 0;
    QSocketNotifier *notifier = nullptr;
};

// The listeners libwayland calls, from Qt's dispatch on the GUI thread.
// Nothing may unwind through them into C.
struct WaylandCallbacks
{
    static WaylandClipboard *self(void *data) { return static_cast<WaylandClipboard *>(data); }

    static void target(void *, wl_data_source *, const char *) {}
    static void send(void *data, wl_data_source *source, const char *mimeType, int32_t fd)
    {
        try {
            self(data)->send(source, mimeType, fd);
        } catch (...) {
            ::close(fd);
        }
    }
    static void cancelled(void *data, wl_data_source *source) { self(data)->cancelled(source); }
    static void dndDropPerformed(void *, wl_data_source *) {}
    static void dndFinished(void *, wl_data_source *) {}
    static void action(void *, wl_data_source *, uint32_t) {}

    static void dataOffer(void *data, wl_data_device *, wl_data_offer *offer) { self(data)->dataOffer(offer); }
    static void enter(void *, wl_data_device *, uint32_t, wl_surface *, wl_fixed_t, wl_fixed_t, wl_data_offer *) {}
    static void leave(void *data, wl_data_device *) { self(data)->dropOffers(); }
    static void motion(void *, wl_data_device *, uint32_t, wl_fixed_t, wl_fixed_t) {}
    static void drop(void *, wl_data_device *) {}
    static void selection(void *data, wl_data_device *, wl_data_offer *offer) { self(data)->selectionOffer(offer); }
};

namespace {

const wl_data_source_listener kSourceListener = {
    WaylandCallbacks::target,           WaylandCallbacks::send,        WaylandCallbacks::cancelled,
    WaylandCallbacks::dndDropPerformed, WaylandCallbacks::dndFinished, WaylandCallbacks::action,
};

const wl_data_device_listener kDeviceListener = {
    WaylandCallbacks::dataOffer, WaylandCallbacks::enter, WaylandCallbacks::leave,
    WaylandCallbacks::motion,    WaylandCallbacks::drop,  WaylandCallbacks::selection,
};

} // namespace

WaylandClipboard *WaylandClipboard::instance()
{
    static bool tried = false;
    static WaylandClipboard *clipboard = nullptr;
    if (tried)
        return clipboard;
    tried = true;
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance())
        || !QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        return nullptr;
    auto *display = static_cast<wl_display *>(qtResource("wl_display"));
    auto *seat = static_cast<wl_seat *>(qtResource("wl_seat"));
    if (!display || !seat)
        return nullptr;
    wl_data_device_manager *manager = bindManager(display);
    if (!manager)
        return nullptr;
    wl_data_device *device = wl_data_device_manager_get_data_device(manager, seat);
    clipboard = new WaylandClipboard(display, manager, device);
    return clipboard;
}

WaylandClipboard::WaylandClipboard(wl_display *display, wl_data_device_manager *manager, wl_data_device *device)
    : m_display(display), m_manager(manager), m_device(device)
{
    // A reader that goes away mid-transfer must cost an EPIPE, not the
    // program; nothing else here relies on SIGPIPE.
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
    wl_data_device_add_listener(m_device, &kDeviceListener, this);
    // Requests still being answered when the program ends are cut short,
    // while the loop's notifiers still exist.
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] {
        while (!m_transfers.empty())
            finish(m_transfers.back().get());
    });
}

bool WaylandClipboard::setSelection(std::unique_ptr<QMimeData> offer)
{
    const auto serial = uint32_t(reinterpret_cast<quintptr>(qtResource("serial")));
    if (serial == 0)
        return false;
    wl_data_source *source = wl_data_device_manager_create_data_source(m_manager);
    if (!source)
        return false;
    wl_data_source_add_listener(source, &kSourceListener, this);
    for (const QString &format : offer->formats())
        wl_data_source_offer(source, format.toUtf8().constData());
    wl_data_device_set_selection(m_device, source, serial);
    // The old source's pending requests keep their bytes; it needs no
    // cancellation from the compositor to be done with.
    if (m_source)
        wl_data_source_destroy(m_source);
    m_source = source;
    m_offer = std::move(offer);
    wl_display_flush(m_display);
    return true;
}

void WaylandClipboard::send(wl_data_source *source, const char *mimeType, int fd)
{
    QByteArray bytes;
    if (source == m_source && m_offer)
        bytes = m_offer->data(QString::fromUtf8(mimeType));
    if (bytes.isEmpty()) {
        ::close(fd);
        return;
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
        ::close(fd);
        return;
    }
    fcntl(fd, F_SETPIPE_SZ, kPipeSize);

    auto transfer = std::make_unique<Transfer>();
    transfer->fd = fd;
    transfer->bytes = bytes;
    transfer->notifier = new QSocketNotifier(fd, QSocketNotifier::Write, this);
    transfer->notifier->setEnabled(false);
    Transfer *raw = transfer.get();
    connect(transfer->notifier, &QSocketNotifier::activated, this, [this, raw] { pump(raw); });
    m_transfers.push_back(std::move(transfer));
    pump(raw);
}

void WaylandClipboard::pump(Transfer *transfer)
{
    transfer->notifier->setEnabled(false);
    const qsizetype stop = std::min(transfer->bytes.size(), transfer->written + kChunk);
    while (transfer->written < stop) {
        const ssize_t n = ::write(transfer->fd, transfer->bytes.constData() + transfer->written,
                                  size_t(stop - transfer->written));
        if (n > 0) {
            transfer->written += n;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            transfer->notifier->setEnabled(true);
            return;
        } else {
            // The reader has gone (EPIPE) or the pipe is broken.
            finish(transfer);
            return;
        }
    }
    if (transfer->written < transfer->bytes.size())
        transfer->notifier->setEnabled(true);
    else
        finish(transfer);
}

void WaylandClipboard::finish(Transfer *transfer)
{
    ::close(transfer->fd);
    auto it = std::find_if(m_transfers.begin(), m_transfers.end(),
                           [transfer](const auto &t) { return t.get() == transfer; });
    if (it == m_transfers.end())
        return;
    // Called from the notifier's own signal: it may only go once that returns.
    transfer->notifier->setEnabled(false);
    transfer->notifier->deleteLater();
    m_transfers.erase(it);
}

void WaylandClipboard::cancelled(wl_data_source *source)
{
    wl_data_source_destroy(source);
    if (source != m_source)
        return;
    m_source = nullptr;
    m_offer.reset();
}

void WaylandClipboard::dataOffer(wl_data_offer *offer)
{
    // The compositor describes every selection and drag to each data device;
    // this one only sets the selection, so the offers are merely let go.
    m_offers.push_back(offer);
}

void WaylandClipboard::selectionOffer(wl_data_offer *offer)
{
    if (m_selectionOffer && m_selectionOffer != offer)
        wl_data_offer_destroy(m_selectionOffer);
    m_selectionOffer = offer;
    m_offers.erase(std::remove(m_offers.begin(), m_offers.end(), offer), m_offers.end());
    dropOffers();
}

void WaylandClipboard::dropOffers()
{
    for (wl_data_offer *offer : m_offers)
        wl_data_offer_destroy(offer);
    m_offers.clear();
}
