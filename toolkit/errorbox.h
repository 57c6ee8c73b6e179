// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QMessageBox>
#include <QPointer>

#include <optional>

class QScreen;

// The error display's box, centred on a monitor. QMessageBox settles its
// size only as it shows, and the window manager's frame is known only once
// it is mapped, so the box is placed as it shows, taking the frame to be the
// one around the window that was active, and put right once its own frame is
// known. On a busy machine that can be after the box is already active.
class ErrorBox : public QMessageBox
{
public:
    ErrorBox(const QString &title, const QString &text, QScreen *screen, const QMargins &frame);

protected:
    void showEvent(QShowEvent *event) override;
    bool event(QEvent *event) override;

private:
    void centre(const QMargins &frame);
    void settle();
    std::optional<QMargins> knownFrame() const;

    QPointer<QScreen> m_screen;
    QMargins m_frame;
    QSize m_size;
    bool m_placed = false;
    bool m_settled = false;
};
