// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QObject>

#include <memory>
#include <utility>
#include <vector>

class QMimeData;
class QSocketNotifier;
struct wl_callback;
struct wl_data_device;
struct wl_data_device_manager;
struct wl_data_offer;
struct wl_data_source;
struct wl_display;
struct wl_seat;

// The clipboard's selection on Wayland, owned and served by the program
// itself, on Qt's connection. Qt 6.4's Wayland plugin answers another
// program's request with one blocking write on the GUI thread, so a reader
// that takes its time freezes the window until it has read everything.
// Here the bytes go out from the event loop whenever the reader's pipe has
// room, and a format still being made (PendingFormats) once it is ready.
class WaylandClipboard : public QObject
{
public:
    // The program's one instance, made on first use on Qt's Wayland plugin;
    // null on other platforms or when the compositor has no data devices.
    // It lives as long as the connection, which ends with the program.
    static WaylandClipboard *instance();

    // Makes this offer the selection: its formats are announced and a
    // request is answered with data(type), asked once per request. False
    // when the program has had no input yet, which the compositor requires
    // before a client may set the selection.
    bool setSelection(std::unique_ptr<QMimeData> offer);

    // The offer while it is the selection; null once another program has
    // taken the clipboard.
    const QMimeData *selection() const { return m_offer.get(); }

private:
    struct Transfer;

    WaylandClipboard(wl_display *display, wl_data_device_manager *manager, unsigned version, wl_seat *seat);

    void send(wl_data_source *source, const char *mimeType, int fd);
    void cancelled(wl_data_source *source);
    void dataOffer(wl_data_device *device, wl_data_offer *offer);
    void selectionOffer(wl_data_offer *offer);
    void dropOffers();
    void releaseDevice();
    void released(wl_callback *callback);
    void filled(quint64 id);
    void pump(Transfer *transfer);
    void finish(Transfer *transfer);

    wl_display *m_display;
    wl_data_device_manager *m_manager;
    unsigned m_managerVersion;
    wl_seat *m_seat;
    wl_data_device *m_device = nullptr;
    // Released devices whose proxies wait for the compositor to let them go.
    std::vector<std::pair<wl_callback *, wl_data_device *>> m_releasing;
    wl_data_source *m_source = nullptr;
    // Shared with the requests that wait for a format of it.
    std::shared_ptr<QMimeData> m_offer;
    wl_data_offer *m_selectionOffer = nullptr;
    std::vector<wl_data_offer *> m_offers;
    std::vector<std::unique_ptr<Transfer>> m_transfers;
    quint64 m_lastTransfer = 0;

    friend struct WaylandCallbacks;
};
