// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#include "toolkit/errorbox.h"

#include "toolkit/windowframe.h"
#include "x11/x11.h"

#include <QEvent>
#include <QScreen>

ErrorBox::ErrorBox(const QString &title, const QString &text, QScreen *screen, const QMargins &frame)
    : QMessageBox(QMessageBox::Critical, title, text, QMessageBox::Ok), m_screen(screen), m_frame(frame)
{
    setWindowModality(Qt::ApplicationModal);
}

void ErrorBox::showEvent(QShowEvent *event)
{
    QMessageBox::showEvent(event);
    m_size = size();
    centre(m_frame);
    m_placed = true;
}

bool ErrorBox::event(QEvent *event)
{
    const bool result = QMessageBox::event(event);
    switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::WindowActivate:
        if (m_placed && !m_settled)
            settle();
        break;
    default:
        break;
    }
    return result;
}

void ErrorBox::settle()
{
    // The native window is made at a default size before the box has its
    // own, and a configure event may still report that size for a moment.
    if (size() != m_size)
        return;
    const std::optional<QMargins> actual = knownFrame();
    if (!actual)
        return;
    m_settled = true;
    if (*actual != m_frame)
        centre(*actual);
}

std::optional<QMargins> ErrorBox::knownFrame() const
{
    // The window manager announces the frame before it maps the box; Qt
    // takes notice only with a later configure event, which on a busy
    // machine can come after activation, and may meanwhile pair a stale
    // client size with the new frame.
    if (const auto announced = X11::frameExtents(this))
        return announced;
    // Without the announcement Qt's own reading is all there is; until it
    // has one, a frame geometry equal to the client's means "not known yet".
    const QMargins frame = frameOf(this);
    if (frame.isNull() || frame.left() < 0 || frame.top() < 0 || frame.right() < 0 || frame.bottom() < 0)
        return std::nullopt;
    return frame;
}

void ErrorBox::centre(const QMargins &frame)
{
    if (!m_screen)
        return;
    QRect outer(QPoint(0, 0), m_size.grownBy(frame));
    outer.moveCenter(m_screen->geometry().center());
    // The client's own rectangle, so that what Qt believes of the frame at
    // this moment does not matter.
    setGeometry(outer.marginsRemoved(frame));
}
