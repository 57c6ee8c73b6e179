// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#include "compare/comparison.h"

#include "controls/bitmap.h"
#include "controls/button.h"
#include "clipboard/clipboard.h"
#include "controls/imageview.h"

// Pastes clipboard pictures into either of two slots and puts one slot's picture in the main view.
// Pasting and swapping both end in show(), which sets picture and caption together, so the caption
// that swap() reads next tells which slot is on view.
Comparison::Comparison(TImage *slotA, TImage *slotB, TImage *mainView, TButton *swapButton)
    : m_slotA(slotA), m_slotB(slotB), m_main(mainView), m_swap(swapButton)
{
}

void Comparison::pasteA()
{
    paste(m_slotA, kSwapA);
}

void Comparison::pasteB()
{
    paste(m_slotB, kSwapB);
}

void Comparison::paste(TImage *slot, const QString &caption)
{
    slot->Picture()->Bitmap()->Assign(Clipboard());
    show(slot, caption);
}

void Comparison::swap()
{
    // A caption other than kSwapA, whatever it is, leads to slot A.
    if (m_swap->Caption() == kSwapA)
        show(m_slotB, kSwapB);
    else
        show(m_slotA, kSwapA);
}

void Comparison::show(TImage *slot, const QString &caption)
{
    // Shares the slot's pixels: flipping copies nothing.
    m_main->Picture()->Bitmap()->Assign(*slot->Picture()->Bitmap());
    m_swap->SetCaption(caption);
}

void Comparison::copy()
{
    Clipboard()->Assign(m_main->Picture()->Bitmap());
}
