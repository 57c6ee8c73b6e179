#pragma once

#include "toolkit/Graphics.h"

#include <QColor>
#include <QPushButton>
#include <QWidget>

#include <functional>

// How a control follows its parent's size. Declared in the layout as the
// dynamic property "Align" ("alNone", "alLeft", "alRight", "alClient"...).
enum class TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient };

TAlign AlignOf(const QWidget *control);
// Declared tab order among siblings; -1 when the layout gives none.
int TabOrderOf(const QWidget *control);

// Lays out the aligned children of a container inside the given rectangle:
// top and bottom first, then left and right, and the client-aligned one takes
// what is left. Controls without alignment keep their place.
void AlignChildren(QWidget *container, const QRect &area);

// A frame around other controls, with a one-pixel bevel.
class TPanel : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(QColor Color READ Color WRITE SetColor)
    Q_PROPERTY(QString BevelOuter READ BevelOuter WRITE SetBevelOuter)

public:
    explicit TPanel(QWidget *parent = nullptr);

    QColor Color() const { return m_color; }
    void SetColor(const QColor &color);
    QString BevelOuter() const { return m_lowered ? QStringLiteral("bvLowered") : QStringLiteral("bvRaised"); }
    void SetBevelOuter(const QString &bevel);
    bool Lowered() const { return m_lowered; }

    // The rectangle aligned children share: the panel inset by its bevel.
    QRect AlignArea() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QColor m_color = QColor(50, 50, 50);
    bool m_lowered = false;
};

// A push button. Its caption's "&" marks the access key, which the window
// handles itself so that the key clicks without moving the focus.
class TButton : public QPushButton
{
    Q_OBJECT
    Q_PROPERTY(QString Caption READ Caption WRITE SetCaption)

public:
    explicit TButton(QWidget *parent = nullptr);

    QString Caption() const { return text(); }
    // Setting the text already shown changes nothing and repaints nothing.
    void SetCaption(const QString &caption);
    // The access key's character, upper case, or a null QChar.
    QChar AccessKey() const;

    std::function<void()> OnClick;

protected:
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
};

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
    void PictureChanged();

    TPicture m_picture;
    bool m_proportional = false;
};
