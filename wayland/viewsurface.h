// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QObject>
#include <QPointer>
#include <QRect>

#include <functional>

class QImage;
class QWindow;
struct wl_surface;
struct wl_subsurface;
struct wp_viewport;

// A surface of the program's own, laid over a window's on Qt's Wayland
// connection, whose buffer is in the output's device pixels and whose size
// on screen is set through the compositor's viewporter. Qt 6.4 draws a
// window only at a whole scale, which the compositor then resamples to a
// fractional one (2 to 1.5); this surface is shown as it is drawn, one
// buffer pixel to one screen pixel, as long as its size on screen times the
// scale is a whole number of device pixels.
//
// It takes no input (pointer and keys go to the window below it) and is not
// clipped by the window: whoever shows it keeps it inside what is visible.
class WaylandViewSurface : public QObject
{
public:
    WaylandViewSurface();
    ~WaylandViewSurface() override;

    // Whether the compositor offers all this surface needs; false off Wayland.
    static bool available();

    // The scale the compositor prefers for the views' surfaces over window,
    // in 120ths (180 for 1.5), as it says it for a surface of their own
    // (wp_fractional_scale_v1); 0 until it has said one, or where it offers
    // no such thing. The first call for a window starts listening; changed
    // is called whenever the scale of any window arrives or changes, for as
    // long as receiver lives.
    static unsigned preferredScale(QWindow *window);
    static void watchPreferredScale(QObject *receiver, const std::function<void()> &changed);

    // Shows a buffer of devicePixels, drawn by draw (onto transparency, in
    // premultiplied ARGB), over the window's surface with its top-left at
    // rect's and the size of rect on screen, both in the window's layout
    // pixels. No when it cannot be shown (no native window, nothing the
    // compositor needs), and nothing is shown then; Moved when the window's
    // surface must be committed again for the new place to take effect.
    enum class Shown { No, Yes, Moved };
    Shown show(QWindow *window, const QRect &rect, const QSize &devicePixels,
              const std::function<void(QImage &)> &draw);
    // Takes the surface off the screen; the next show makes it again.
    void hide();
    bool shown() const { return m_surface != nullptr; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool create(QWindow *window);

    QPointer<QWindow> m_window;
    wl_surface *m_parent = nullptr;
    wl_surface *m_surface = nullptr;
    wl_subsurface *m_subsurface = nullptr;
    wp_viewport *m_viewport = nullptr;
    QRect m_rect;
};
