// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#include "toolkit/windowframe.h"

#include <QWidget>

// Measures a window's frame as the gaps between its outer and client rectangles, and places a
// window by its frame's corner.
QMargins frameOf(const QWidget *window)
{
    const QRect outer = window->frameGeometry();
    const QRect client = window->geometry();
    return QMargins(client.left() - outer.left(), client.top() - outer.top(),
                    outer.right() - client.right(), outer.bottom() - client.bottom());
}

void moveFrameTo(QWidget *window, const QPoint &corner, const QMargins &expectedFrame)
{
    // Equal rectangles count as a frame not yet known: corner (100, 100) with an expected frame of
    // 4 left and 30 top gives move(104, 130).
    if (window->frameGeometry() != window->geometry())
        window->move(corner);
    else
        window->move(corner + QPoint(expectedFrame.left(), expectedFrame.top()));
}
