// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#include "controls/panel.h"

#include "controls/alignment.h"

#include <QPainter>

TPanel::TPanel(QWidget *parent) : QWidget(parent)
{
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void TPanel::SetColor(const QColor &color)
{
    if (m_color == color)
        return;
    m_color = color;
    update();
}

void TPanel::SetBevelOuter(const QString &bevel)
{
    m_lowered = bevel == QLatin1String("bvLowered");
    update();
}

QRect TPanel::AlignArea() const
{
    return rect().adjusted(1, 1, -1, -1);
}

void TPanel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const QRect r = rect();
    p.fillRect(r, m_color);
    if (r.width() < 1 || r.height() < 1)
        return;
    const QColor highlight = palette().color(QPalette::Active, QPalette::Light);
    const QColor shadow = palette().color(QPalette::Active, QPalette::Dark);
    const QColor topLeft = m_lowered ? shadow : highlight;
    const QColor bottomRight = m_lowered ? highlight : shadow;
    // Top and left first, so that the bottom-left and top-right corners take
    // the bottom-right colour, as a one-pixel bevel is drawn on the desktop.
    p.fillRect(QRect(r.left(), r.top(), r.width(), 1), topLeft);
    p.fillRect(QRect(r.left(), r.top(), 1, r.height()), topLeft);
    p.fillRect(QRect(r.left(), r.bottom(), r.width(), 1), bottomRight);
    p.fillRect(QRect(r.right(), r.top(), 1, r.height()), bottomRight);
}

void TPanel::resizeEvent(QResizeEvent *)
{
    alignChildren(this, AlignArea());
}
