#pragma once

#include "toolkit/picture.h"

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

    // Where the picture lands at the next paint, in device pixels: the
    // view's top-left corner and the drawn size; empty when there is nothing
    // to draw. A picture pixel is one device pixel at natural size, so on a
    // screen scaled by 2 a thumbnail view of 105 x 106 holds 210 x 212 of
    // them. Unscaled, device pixels are the view's own coordinates.
    QRect TargetRect() const;
    // The view's size in whole device pixels.
    QSize DeviceSize() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void pictureChanged();

    TPicture m_picture;
    bool m_proportional = false;
};
