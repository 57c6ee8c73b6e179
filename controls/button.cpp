// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#include "controls/button.h"

#include <QFocusEvent>
#include <QKeySequence>

TButton::TButton(QWidget *parent) : QPushButton(parent)
{
    setAutoDefault(false);
    connect(this, &QPushButton::clicked, this, [this] {
        if (OnClick)
            OnClick();
    });
}

void TButton::SetCaption(const QString &caption)
{
    if (caption == text())
        return;
    setText(caption);
    // Qt would turn the "&" into an Alt shortcut that moves the focus and
    // clicks after a delay; the window dispatches access keys itself.
    setShortcut(QKeySequence());
}

QChar TButton::AccessKey() const
{
    const QString caption = text();
    for (qsizetype i = 0; i + 1 < caption.size(); ++i) {
        if (caption.at(i) != QLatin1Char('&'))
            continue;
        if (caption.at(i + 1) == QLatin1Char('&')) {
            ++i;
            continue;
        }
        return caption.at(i + 1).toUpper();
    }
    return QChar();
}

void TButton::focusInEvent(QFocusEvent *event)
{
    QPushButton::focusInEvent(event);
    setDefault(true);
}

void TButton::focusOutEvent(QFocusEvent *event)
{
    QPushButton::focusOutEvent(event);
    // Losing the focus to another program keeps the look: the button is
    // still the window's focused control.
    if (event->reason() != Qt::ActiveWindowFocusReason && event->reason() != Qt::PopupFocusReason)
        setDefault(false);
}
