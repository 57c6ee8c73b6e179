#include "toolkit/errorbox.h"

#include "toolkit/windowframe.h"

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
    centre(m_frame);
}

bool ErrorBox::event(QEvent *event)
{
    const bool result = QMessageBox::event(event);
    if (event->type() == QEvent::WindowActivate && !m_checked) {
        m_checked = true;
        const QMargins actual = frameOf(this);
        if (actual != m_frame)
            centre(actual);
    }
    return result;
}

void ErrorBox::centre(const QMargins &frame)
{
    if (!m_screen)
        return;
    QRect outer(QPoint(0, 0), size().grownBy(frame));
    outer.moveCenter(m_screen->geometry().center());
    moveFrameTo(this, outer.topLeft(), frame);
}
