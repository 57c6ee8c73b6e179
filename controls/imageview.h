// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#pragma once

#include "controls/picture.h"

#include <QWidget>

// Draws one picture: at natural size from the top-left, or, when
// Proportional, shrunk to fit. Never scaled up, never centred, never smoothed.
class TImage : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(bool Proportional READ Proportional WRITE SetProportional)

public:
    explicit TImage(QWidget *parent = nullptr);

    TPicture *Picture() { return &m_picture; }
    const TPicture *Picture() const { return &m_picture; }
    bool Proportional() const { return m_proportional; }
    void SetProportional(bool proportional);

    // Where the picture lands at the next paint, in picture pixels at natural
    // size: the view's top-left corner and the drawn size; empty when there
    // is nothing to draw. A picture pixel at natural size is one device
    // pixel, so on a screen scaled by 2 a thumbnail view of 105 x 106 holds
    // 210 x 212 of them; unscaled, they are the view's own coordinates. (On
    // a Wayland output at a fractional scale it is the fewest whole device
    // pixels that stay at least one screen pixel.)
    QRect TargetRect() const;
    // The view's size in whole picture pixels at natural size.
    QSize PictureArea() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void pictureChanged();
    qreal pictureRatio() const;

    TPicture m_picture;
    bool m_proportional = false;
};
