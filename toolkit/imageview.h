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

    // Where the picture lands at the next paint: the view's top-left corner
    // and the drawn size; empty when there is nothing to draw.
    QRect TargetRect() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void pictureChanged();

    TPicture m_picture;
    bool m_proportional = false;
};
