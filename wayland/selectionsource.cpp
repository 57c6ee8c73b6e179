// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#include "wayland/selectionsource.h"

#include "wayland/registry.h"

#include "base/pendingformats.h"

#include <QCoreApplication>
#include <QMimeData>
#include <QSocketNotifier>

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

} // namespace

struct WaylandClipboard::Transfer
{
    quint64 id = 0;
    int fd = -1;
    // Until the format is ready: the offer it is made by, and the format.
    std::shared_ptr<QMimeData> offer;
    QString format;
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

    static void dataOffer(void *data, wl_data_device *device, wl_data_offer *offer)
    {
        self(data)->dataOffer(device, offer);
    }
    static void enter(void *, wl_data_device *, uint32_t, wl_surface *, wl_fixed_t, wl_fixed_t, wl_data_offer *) {}
    static void leave(void *data, wl_data_device *device)
    {
        if (device == self(data)->m_device)
            self(data)->dropOffers();
    }
    static void motion(void *, wl_data_device *, uint32_t, wl_fixed_t, wl_fixed_t) {}
    static void drop(void *, wl_data_device *) {}
    static void selection(void *data, wl_data_device *device, wl_data_offer *offer)
    {
        if (device == self(data)->m_device)
            self(data)->selectionOffer(offer);
    }

    static void released(void *data, wl_callback *callback, uint32_t) { self(data)->released(callback); }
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

const wl_callback_listener kReleasedListener = {WaylandCallbacks::released};

} // namespace

WaylandClipboard *WaylandClipboard::instance()
{
    static bool tried = false;
    static WaylandClipboard *clipboard = nullptr;
    if (tried)
        return clipboard;
    tried = true;
    wl_display *display = WaylandRegistry::display();
    auto *seat = static_cast<wl_seat *>(WaylandRegistry::qtResource("wl_seat"));
    if (!display || !seat)
        return nullptr;
    wl_data_device_manager *manager = nullptr;
    unsigned version = 0;
    WaylandRegistry::bindAll(display, &wl_data_device_manager_interface, 3, [&](void *proxy, unsigned bound) {
        if (!manager) {
            manager = static_cast<wl_data_device_manager *>(proxy);
            version = bound;
        }
    });
    if (!manager)
        return nullptr;
    clipboard = new WaylandClipboard(display, manager, version, seat);
    return clipboard;
}

WaylandClipboard::WaylandClipboard(wl_display *display, wl_data_device_manager *manager, unsigned version,
                                   wl_seat *seat)
    : m_display(display), m_manager(manager), m_managerVersion(version), m_seat(seat)
{
    // A reader that goes away mid-transfer must cost an EPIPE, not the
    // program; nothing else here relies on SIGPIPE.
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
    // Requests still being answered when the program ends are cut short,
    // while the loop's notifiers still exist.
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] {
        while (!m_transfers.empty())
            finish(m_transfers.back().get());
    });
}

bool WaylandClipboard::setSelection(std::unique_ptr<QMimeData> offer)
{
    const auto serial = uint32_t(reinterpret_cast<quintptr>(WaylandRegistry::qtResource("serial")));
    if (serial == 0)
        return false;
    // The device exists only while the selection is ours: every data device
    // of the focused client is sent each other program's whole list of
    // types at every focus change, and Qt's own device already is one.
    if (!m_device) {
        m_device = wl_data_device_manager_get_data_device(m_manager, m_seat);
        if (!m_device)
            return false;
        wl_data_device_add_listener(m_device, &kDeviceListener, this);
    }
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
    if (source != m_source || !m_offer) {
        ::close(fd);
        return;
    }
    const QString format = QString::fromUtf8(mimeType);
    auto *pending = dynamic_cast<PendingFormats *>(m_offer.get());
    const bool ready = !pending || pending->isReady(format);
    QByteArray bytes;
    if (ready) {
        bytes = m_offer->data(format);
        if (bytes.isEmpty()) {
            ::close(fd);
            return;
        }
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
        ::close(fd);
        return;
    }
    fcntl(fd, F_SETPIPE_SZ, kPipeSize);

    auto transfer = std::make_unique<Transfer>();
    transfer->id = ++m_lastTransfer;
    transfer->fd = fd;
    transfer->bytes = bytes;
    transfer->notifier = new QSocketNotifier(fd, QSocketNotifier::Write, this);
    transfer->notifier->setEnabled(false);
    Transfer *raw = transfer.get();
    connect(transfer->notifier, &QSocketNotifier::activated, this, [this, raw] { pump(raw); });
    m_transfers.push_back(std::move(transfer));
    if (ready) {
        pump(raw);
        return;
    }
    // The reader waits on its pipe meanwhile; the loop goes on.
    raw->offer = m_offer;
    raw->format = format;
    const quint64 id = raw->id;
    pending->whenReady(format, this, [this, id] { filled(id); });
}

// A format this transfer waited for is ready, unless the transfer was
// cut short meanwhile.
void WaylandClipboard::filled(quint64 id)
{
    const auto it =
        std::find_if(m_transfers.begin(), m_transfers.end(), [id](const auto &t) { return t->id == id; });
    if (it == m_transfers.end())
        return;
    Transfer *transfer = it->get();
    transfer->bytes = transfer->offer->data(transfer->format);
    transfer->offer.reset();
    if (transfer->bytes.isEmpty())
        finish(transfer);
    else
        pump(transfer);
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
    releaseDevice();
}

// The compositor may already be sending this device an offer when it is
// released (a focus change sends the selection to every data device of the
// focused client), and libwayland (1.21) drops an event that comes for a
// destroyed proxy without taking the id of the object it makes: every
// later object the compositor makes would then have an id out of step, a
// fatal error. So the proxy stays alive, its events taken and let go,
// until the compositor has let the device go: a sync's answer comes after
// the compositor's delete_id, and after every event it sent the device
// before, all on this queue.
void WaylandClipboard::releaseDevice()
{
    if (!m_device)
        return;
    if (m_selectionOffer)
        wl_data_offer_destroy(m_selectionOffer);
    m_selectionOffer = nullptr;
    dropOffers();
    // Without a release request the compositor never lets the device go,
    // and would go on sending to a destroyed proxy: it is kept instead.
    if (m_managerVersion < WL_DATA_DEVICE_RELEASE_SINCE_VERSION)
        return;
    auto *device = reinterpret_cast<wl_proxy *>(m_device);
    wl_proxy_marshal_flags(device, WL_DATA_DEVICE_RELEASE, nullptr, wl_proxy_get_version(device), 0);
    // Asked after the release, so answered after it.
    if (wl_callback *released = wl_display_sync(m_display)) {
        wl_callback_add_listener(released, &kReleasedListener, this);
        m_releasing.emplace_back(released, m_device);
    } else {
        wl_proxy_destroy(device);
    }
    m_device = nullptr;
    wl_display_flush(m_display);
}

void WaylandClipboard::released(wl_callback *callback)
{
    wl_callback_destroy(callback);
    const auto it = std::find_if(m_releasing.begin(), m_releasing.end(),
                                 [callback](const auto &pending) { return pending.first == callback; });
    if (it == m_releasing.end())
        return;
    wl_proxy_destroy(reinterpret_cast<wl_proxy *>(it->second));
    m_releasing.erase(it);
}

void WaylandClipboard::dataOffer(wl_data_device *device, wl_data_offer *offer)
{
    // The compositor describes every selection and drag to each data device;
    // this one only sets the selection, so the offers are merely let go.
    if (device != m_device) {
        wl_data_offer_destroy(offer);
        return;
    }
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
