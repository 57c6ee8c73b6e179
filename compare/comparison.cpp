// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#include "compare/comparison.h"

#include "controls/bitmap.h"
#include "controls/button.h"
#include "clipboard/clipboard.h"
#include "controls/imageview.h"

Comparison::Comparison(TImage *slotA, TImage *slotB, TImage *mainView, TButton *swapButton)
    : m_slotA(slotA), m_slotB(slotB), m_main(mainView), m_swap(swapButton)
{
}

void Comparison::PasteA()
{
    Paste(m_slotA, SwapA);
}

void Comparison::PasteB()
{
    Paste(m_slotB, SwapB);
}

void Comparison::Paste(TImage *slot, const QString &caption)
{
    slot->Picture()->Bitmap()->Assign(Clipboard());
    Show(slot, caption);
}

void Comparison::Swap()
{
    if (m_swap->Caption() == SwapA)
        Show(m_slotB, SwapB);
    else
        Show(m_slotA, SwapA);
}

void Comparison::Show(TImage *slot, const QString &caption)
{
    // Shares the slot's pixels: flipping copies nothing.
    m_main->Picture()->Bitmap()->Assign(*slot->Picture()->Bitmap());
    m_swap->SetCaption(caption);
}

void Comparison::Copy()
{
    Clipboard()->Assign(m_main->Picture()->Bitmap());
}
