#pragma once

#include <QMessageBox>
#include <QPointer>

class QScreen;

// The error display's box, centred on a monitor. QMessageBox settles its
// size only as it shows, and the window manager's frame is known only once
// it is mapped, so the box is placed as it shows, taking the frame to be the
// one around the window that was active, and put right once it is active.
class ErrorBox : public QMessageBox
{
public:
    ErrorBox(const QString &title, const QString &text, QScreen *screen, const QMargins &frame);

protected:
    void showEvent(QShowEvent *event) override;
    bool event(QEvent *event) override;

private:
    void centre(const QMargins &frame);

    QPointer<QScreen> m_screen;
    QMargins m_frame;
    bool m_checked = false;
};
