// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QPushButton>

#include <functional>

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
