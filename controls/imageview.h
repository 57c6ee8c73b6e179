// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#pragma once

#include "controls/picture.h"

#include <QWidget>

#include <memory>
#include <optional>

class QScreen;
class WaylandViewSurface;

// Draws one picture: at natural size from the top-left, or, when
// Proportional, shrunk to fit. Never scaled up, never centred, never smoothed.
class TImage : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(bool Proportional READ Proportional WRITE SetProportional)

public:
    explicit TImage(QWidget *parent = nullptr);
    ~TImage() override;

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
    // pixels that stay at least one screen pixel, unless the view is drawn
    // on a surface of its own, below.)
    QRect TargetRect() const;
    // The view's size in whole picture pixels at natural size.
    QSize PictureArea() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Scale
    {
        int num = 1;
        int den = 1;
    };
    void pictureChanged();
    qreal pictureRatio() const;
    qreal approximateRatio() const;
    // The screens the window lies on when the compositor tells them, which
    // can be more than Qt's one.
    QList<QScreen *> windowScreens() const;
    // The output's scale as num/den when the view can be drawn at it exactly.
    std::optional<Scale> exactScale() const;
    bool paintOnOwnSurface(const Scale &scale);
    // Where the own surface goes, in the window's layout pixels.
    QRect ownSurfaceRect(const Scale &scale) const;
    void followGeometry();
    void paintPicture(QPainter &painter, const QRect &target, const QRect &shown) const;

    // What the own surface shows now, so that a repaint of the window that
    // changes none of it does not draw it again.
    struct Shown
    {
        qint64 image = 0;
        QRect target;
        QRect rect;
        QSize pixels;
        QPoint from;
        bool operator==(const Shown &o) const
        {
            return image == o.image && target == o.target && rect == o.rect && pixels == o.pixels && from == o.from;
        }
    };

    TPicture m_picture;
    bool m_proportional = false;
    std::unique_ptr<WaylandViewSurface> m_surface;
    Shown m_shown;
};
