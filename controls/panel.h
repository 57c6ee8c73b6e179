// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QColor>
#include <QWidget>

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
