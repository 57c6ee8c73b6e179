// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QPoint>
#include <QSize>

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

private:
    struct Output
    {
        wl_output *proxy = nullptr;
        QPoint position;
        QSize mode;
        bool sideways = false;
    };

    static WaylandOutputs *instance();
    WaylandOutputs() = default;

    std::vector<Output> m_outputs;

    friend struct WaylandOutputCallbacks;
};
