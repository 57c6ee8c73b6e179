// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

// The arithmetic behind the window's placement, scaling, scrolling and
// thumbnails, kept free of widgets so that it can be checked exactly.
namespace Metrics {

// a * b / c rounded to the nearest integer, halves away from zero.
int mulDiv(int a, int b, int c);

// The window font's height after load-time scaling (heights are negative
// character heights in pixels). The font is only rescaled when the screen
// differs from the design resolution and the default 8-point font would
// differ from the declared one there.
int scaledFontHeight(int declaredHeight, int screenDpi, int designDpi = 96);

// A control's bounds scaled by num/den: every edge rounded on its own so that
// touching controls keep touching.
QRect scaleBounds(const QRect &bounds, int num, int den);

// Top-left of a window of the given outer size centred on the whole desktop,
// relative to the primary monitor's origin; never negative.
QPoint desktopCentre(const QSize &desktop, const QSize &window);

// The size a picture of size w x h is drawn at in a proportional view of
// client size cw x ch: natural size when it fits, otherwise shrunk keeping
// its aspect, truncating.
QSize thumbnailFit(int w, int h, int cw, int ch);

// How far a horizontally scrolled area must be scrolled so that a control at
// [left, left + width) in scrolled coordinates shows in a client area of the
// given width; a control wider than the client shows its left edge.
int scrollIntoView(int position, int clientWidth, int left, int width);

} // namespace Metrics
