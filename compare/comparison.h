// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QString>

class TButton;
class TImage;

// The four commands over the window's three views. Which slot the main view
// shows is recorded only in the swap button's caption.
class Comparison
{
public:
    static inline const QString kSwapA = QStringLiteral("&Swap A");
    static inline const QString kSwapB = QStringLiteral("&Swap B");

    Comparison(TImage *slotA, TImage *slotB, TImage *mainView, TButton *swapButton);

    // Each stops at its first failure, leaving the rest of the steps undone.
    void pasteA();
    void pasteB();
    void swap();
    void copy();

private:
    void paste(TImage *slot, const QString &caption);
    void show(TImage *slot, const QString &caption);

    TImage *m_slotA;
    TImage *m_slotB;
    TImage *m_main;
    TButton *m_swap;
};
