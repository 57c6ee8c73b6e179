// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QMargins>

class QPoint;
class QWidget;

// The frame the window manager put around a window, as far as Qt knows it.
QMargins frameOf(const QWidget *window);

// Puts a window's frame corner at a point. Once Qt knows the frame, move()
// takes the frame's position; before, it takes the client's, and the frame
// the window will get has to be allowed for.
void moveFrameTo(QWidget *window, const QPoint &corner, const QMargins &expectedFrame);
