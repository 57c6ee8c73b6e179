// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QPoint>
#include <QSize>
#include <QString>

#include <vector>

class QScreen;
struct wl_output;

// The compositor's outputs as it describes them itself. Qt 6.4 knows only a
// whole scale per output: at a fractional one (1.5) the compositor tells it
// the next whole number (2) and shrinks what the program draws. The output's
// own pixel count against its size in layout pixels gives the real scale.
class WaylandOutputs
{
public:
    // The scale at which the screen shows layout pixels, 1.5 for an output
    // of 2400 pixels across that holds 1600 layout pixels; 0 when it is not
    // known (not on Wayland, or no output matches the screen).
    static qreal scaleOf(const QScreen *screen);

    // The same scale as a fraction of small whole numbers, 3/2 or 5/4, for
    // drawing at it exactly; den is 0 when it is not known or is no such
    // fraction. The compositor truncates or rounds the output's size in
    // layout pixels (2400 / 1.5 is 1600, but 1280 / 1.5 is 853, and 2560 /
    // 1.5 is 1706 or 1707), so the fraction taken is the simplest that
    // gives both the width and the height it reports.
    struct Fraction
    {
        int num = 0;
        int den = 0;
    };
    // preferred, when not 0, is the scale in 120ths the compositor prefers
    // for the window's surfaces (see scaleFor).
    static Fraction fractionOf(const QScreen *screen, unsigned preferred = 0);
    // The simplest num/den, den at most maxDen, for which an output of mode
    // device pixels (each axis) truncates or rounds to layout layout pixels.
    static Fraction simplestScale(QSize mode, QSize layout, int maxDen);
    // The scale to draw at on an output of mode device pixels and layout
    // layout pixels: the compositor's preferred scale (in 120ths) where it
    // gives that output's sizes, which is then known exactly and may have a
    // larger denominator (1.15 is 23/20); else the one found from the sizes
    // alone, as above. A preferred scale that does not fit is another
    // output's (a window across two is given one of their scales) or one
    // not yet applied.
    static Fraction scaleFor(QSize mode, QSize layout, unsigned preferred);

    // Binds the outputs now, where they would otherwise be bound on first use.
    static void bind();
    // The name of one of the outputs as bound here, as the compositor's
    // events about a window's outputs hand them; empty for Qt's own binding
    // of an output, or when it has no name.
    static QString nameOf(const wl_output *proxy);

private:
    struct Output
    {
        wl_output *proxy = nullptr;
        QString name;
        QPoint position;
        QSize mode;
        bool sideways = false;
    };

    static WaylandOutputs *instance();
    static QSize modeOf(const QScreen *screen);
    WaylandOutputs() = default;

    std::vector<Output> m_outputs;

    friend struct WaylandOutputCallbacks;
};
