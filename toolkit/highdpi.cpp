// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#include "toolkit/highdpi.h"

#include <QByteArray>
#include <QtGlobal>

void prepareHighDpi()
{
    // The window scales itself to the screen's resolution while it loads;
    // Qt's own high-dpi scaling would stack on top of that and stop pictures
    // being drawn one image pixel per screen pixel. This switch leaves a
    // Wayland output's scale alone: Qt draws the window at that many device
    // pixels per layout pixel (sharp chrome, the layout's size on screen),
    // and the image views place pictures in device pixels.
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    qunsetenv("QT_SCALE_FACTOR");
    qunsetenv("QT_SCREEN_SCALE_FACTORS");
    qunsetenv("QT_AUTO_SCREEN_SCALE_FACTOR");
}
