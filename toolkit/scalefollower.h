// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QObject>
#include <QPointer>

class QScreen;
class QWidget;
class QWindow;

// Keeps a top-level window's drawing true to its screen's scale while the
// program runs. Qt 6.4 on Wayland takes an output's scale only as a window
// enters the output (shown there, or moved there from another): after the
// user changes the scale of the output it is on, the window's buffer keeps
// the old one while the widgets already report the new one, and pictures
// drawn for the one into the other lose rows and columns. Whenever the two
// part, the native window is made again, which takes the new scale; the
// views are redrawn at every change of the screen.
class ScaleFollower : public QObject
{
public:
    explicit ScaleFollower(QWidget *window);

    // The device pixels per layout pixel of the buffer the window is drawn
    // into now, which on Wayland can lag behind the screen's.
    static qreal bufferRatio(const QWidget *widget);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void watch(QScreen *screen);
    void screenChanged();
    void recreate();

    QWidget *m_window;
    QPointer<QWindow> m_handle;
    QPointer<QScreen> m_screen;
    bool m_recreatePending = false;
};
