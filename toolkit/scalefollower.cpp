// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#include "toolkit/scalefollower.h"

#include "controls/imageview.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <cmath>

namespace {

bool onWayland()
{
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

} // namespace

ScaleFollower::ScaleFollower(QWidget *window) : QObject(window), m_window(window)
{
    // The native window comes and goes (shown, made again); the filter sees
    // each new one.
    window->installEventFilter(this);
}

qreal ScaleFollower::bufferRatio(const QWidget *widget)
{
    const QWindow *handle = widget->window()->windowHandle();
    if (handle && handle->handle() && onWayland())
        return handle->devicePixelRatio();
    return widget->devicePixelRatioF();
}

bool ScaleFollower::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window && event->type() == QEvent::Show) {
        if (QWindow *handle = m_window->windowHandle()) {
            // One connection a native window: Qt drops it with the window.
            if (m_handle != handle) {
                m_handle = handle;
                connect(handle, &QWindow::screenChanged, this, [this](QScreen *screen) {
                    watch(screen);
                    screenChanged();
                });
            }
            watch(handle->screen());
        }
    }
    return false;
}

void ScaleFollower::watch(QScreen *screen)
{
    if (m_screen == screen)
        return;
    if (m_screen)
        disconnect(m_screen, nullptr, this, nullptr);
    m_screen = screen;
    if (!screen)
        return;
    // A new scale reaches Qt as a new logical size of the output (and, on
    // X11, a new resolution); either way the views must draw again.
    connect(screen, &QScreen::geometryChanged, this, &ScaleFollower::screenChanged);
    connect(screen, &QScreen::logicalDotsPerInchChanged, this, &ScaleFollower::screenChanged);
    connect(screen, &QScreen::physicalDotsPerInchChanged, this, &ScaleFollower::screenChanged);
}

void ScaleFollower::screenChanged()
{
    for (TImage *view : m_window->findChildren<TImage *>())
        view->update();
    if (!onWayland() || m_recreatePending || !m_window->isVisible() || !m_screen)
        return;
    if (std::abs(bufferRatio(m_window) - m_screen->devicePixelRatio()) < 0.01)
        return;
    // Made again once the change has settled: an output's description comes
    // in several events.
    m_recreatePending = true;
    QTimer::singleShot(0, this, &ScaleFollower::recreate);
}

void ScaleFollower::recreate()
{
    m_recreatePending = false;
    if (!m_window->isVisible() || !m_screen
        || std::abs(bufferRatio(m_window) - m_screen->devicePixelRatio()) < 0.01)
        return;
    QPointer<QWidget> focus = m_window->focusWidget();
    const bool active = m_window->isActiveWindow();
    // The platform's window takes its scale when it is made: a new one, for
    // the same window and widgets, takes the screen's present scale. The
    // widgets and everything they hold stay as they are.
    m_window->hide();
    if (QWindow *handle = m_window->windowHandle())
        handle->destroy();
    m_window->show();
    if (focus)
        focus->setFocus(Qt::OtherFocusReason);
    if (active)
        m_window->activateWindow();
}
