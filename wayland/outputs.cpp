// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#include "wayland/outputs.h"

#include "wayland/registry.h"

#include <QScreen>

#include <algorithm>
#include <limits>
#include <numeric>
#include <utility>

#include <wayland-client.h>

struct WaylandOutputCallbacks
{
    static WaylandOutputs::Output *output(void *data, wl_output *proxy)
    {
        for (WaylandOutputs::Output &o : static_cast<WaylandOutputs *>(data)->m_outputs)
            if (o.proxy == proxy)
                return &o;
        return nullptr;
    }
    static void geometry(void *data, wl_output *proxy, int32_t x, int32_t y, int32_t, int32_t, int32_t,
                         const char *, const char *, int32_t transform)
    {
        if (WaylandOutputs::Output *o = output(data, proxy)) {
            o->position = QPoint(x, y);
            o->sideways = transform % 2 == 1;
        }
    }
    static void mode(void *data, wl_output *proxy, uint32_t flags, int32_t width, int32_t height, int32_t)
    {
        if (WaylandOutputs::Output *o = output(data, proxy); o && (flags & WL_OUTPUT_MODE_CURRENT))
            o->mode = QSize(width, height);
    }
    static void done(void *, wl_output *) {}
    static void scale(void *, wl_output *, int32_t) {}
    static void name(void *data, wl_output *proxy, const char *name)
    {
        if (WaylandOutputs::Output *o = output(data, proxy))
            o->name = QString::fromUtf8(name);
    }
    static void description(void *, wl_output *, const char *) {}
};

namespace {

// Version 4 adds the output's name, the one Qt gives its screen; an older
// compositor's outputs are told apart by their place alone.
const wl_output_listener kListener = {WaylandOutputCallbacks::geometry, WaylandOutputCallbacks::mode,
                                      WaylandOutputCallbacks::done,     WaylandOutputCallbacks::scale,
                                      WaylandOutputCallbacks::name,     WaylandOutputCallbacks::description};

} // namespace

WaylandOutputs *WaylandOutputs::instance()
{
    static bool tried = false;
    static WaylandOutputs *outputs = nullptr;
    if (tried)
        return outputs;
    tried = true;
    wl_display *display = WaylandRegistry::display();
    if (!display)
        return nullptr;
    // Lives as long as the connection, which ends with the program.
    outputs = new WaylandOutputs;
    WaylandRegistry::bindAll(display, &wl_output_interface, 4, [](void *proxy, unsigned) {
        auto *output = static_cast<wl_output *>(proxy);
        outputs->m_outputs.push_back(Output{output, {}, {}, {}, false});
        wl_output_add_listener(output, &kListener, outputs);
    });
    return outputs;
}

QSize WaylandOutputs::modeOf(const QScreen *screen)
{
    WaylandOutputs *outputs = screen ? instance() : nullptr;
    if (!outputs)
        return {};
    const QRect layout = screen->geometry();
    if (layout.isEmpty())
        return {};
    // wlroots places every output at 0, 0 in its own description (the
    // layout is in the xdg-output one, which Qt reads): with several
    // outputs only the name, which Qt gives the screen too, tells which is
    // the screen's. An output bound before version 4 has none.
    for (const Output &o : outputs->m_outputs) {
        const bool same = o.name.isEmpty() ? o.position == layout.topLeft() : o.name == screen->name();
        if (same && !o.mode.isEmpty())
            return o.sideways ? o.mode.transposed() : o.mode;
    }
    return {};
}

void WaylandOutputs::bind()
{
    instance();
}

QString WaylandOutputs::nameOf(const wl_output *proxy)
{
    if (WaylandOutputs *outputs = proxy ? instance() : nullptr)
        for (const Output &o : outputs->m_outputs)
            if (o.proxy == proxy)
                return o.name;
    return {};
}

qreal WaylandOutputs::scaleOf(const QScreen *screen)
{
    const QSize mode = modeOf(screen);
    return mode.isEmpty() ? 0 : qreal(mode.width()) / screen->geometry().width();
}

namespace {

// The interval of numerators over den for which an axis of m device pixels
// comes out l layout pixels. Compositors differ in how they make a whole
// number of layout pixels: sway truncates, KWin rounds (2560 at 1.5 is 1707
// there). num/den gives an axis of m device pixels l layout pixels
// truncated when m/(l+1) < num/den <= m/l, rounded when m/(l+1/2) < num/den
// <= m/(l-1/2); either, when m/(l+1) < num/den <= 2m/(2l-1).
std::pair<qint64, qint64> numerators(QSize mode, QSize layout, qint64 den)
{
    qint64 low = 0;
    qint64 high = std::numeric_limits<qint64>::max();
    for (const auto &[m, l] : {std::pair<qint64, qint64>(mode.width(), layout.width()),
                              std::pair<qint64, qint64>(mode.height(), layout.height())}) {
        low = std::max(low, m * den / (l + 1) + 1);
        high = std::min(high, 2 * m * den / (2 * l - 1));
    }
    return {low, high};
}

} // namespace

WaylandOutputs::Fraction WaylandOutputs::simplestScale(QSize mode, QSize layout, int maxDen)
{
    if (mode.isEmpty() || layout.isEmpty())
        return {};
    for (qint64 den = 1; den <= maxDen; ++den)
        if (const auto [low, high] = numerators(mode, layout, den); low <= high)
            return {int(low), int(den)};
    return {};
}

WaylandOutputs::Fraction WaylandOutputs::scaleFor(QSize mode, QSize layout, unsigned preferred)
{
    // Guessed from the sizes, a larger denominator would fit scales the
    // compositor does not use; and the exact part of a view is a whole
    // multiple of den layout pixels, the rest left grey.
    constexpr int kMaxGuessedDen = 8;
    // Told by the compositor, a scale in steps of 5 % (1.15 is 23/20) is
    // exact and leaves at most 19 layout pixels of a view grey; finer steps
    // would leave a thumbnail (105 layout pixels) mostly grey, or empty.
    constexpr int kMaxPreferredDen = 20;
    if (mode.isEmpty() || layout.isEmpty())
        return {};
    if (preferred > 0 && preferred <= unsigned(std::numeric_limits<int>::max())) {
        const int divisor = std::gcd(int(preferred), 120);
        const Fraction told{int(preferred) / divisor, 120 / divisor};
        if (told.den <= kMaxPreferredDen) {
            const auto [low, high] = numerators(mode, layout, told.den);
            if (low <= told.num && told.num <= high)
                return told;
        }
    }
    return simplestScale(mode, layout, kMaxGuessedDen);
}

WaylandOutputs::Fraction WaylandOutputs::fractionOf(const QScreen *screen, unsigned preferred)
{
    const QSize mode = modeOf(screen);
    return mode.isEmpty() ? Fraction{} : scaleFor(mode, screen->geometry().size(), preferred);
}
