// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#include "ui/Unit1.h"

#include "compare/comparison.h"
#include "controls/button.h"
#include "controls/imageview.h"
#include "controls/panel.h"

// Loads the form's layout, finds its controls by name and gives the three images and the swap
// button to a Comparison, which carries out the paste, swap and copy clicks.
TForm1 *Form1 = nullptr;

TForm1::TForm1(QWidget *owner) : TForm(owner)
{
    LoadLayout(QStringLiteral(":/kolvatra/Unit1.ui"));
    imC = FindControl<TImage>("imC");
    Panel1 = FindControl<TPanel>("Panel1");
    btnPasteA = FindControl<TButton>("btnPasteA");
    btnPasteB = FindControl<TButton>("btnPasteB");
    btnSwap = FindControl<TButton>("btnSwap");
    Panel2 = FindControl<TPanel>("Panel2");
    imA = FindControl<TImage>("imA");
    Panel3 = FindControl<TPanel>("Panel3");
    imB = FindControl<TImage>("imB");
    btnCopy = FindControl<TButton>("btnCopy");
    // Must follow the lookups, whose pointers it takes.
    m_comparison = std::make_unique<Comparison>(imA, imB, imC, btnSwap);
}

// Defined here because unique_ptr needs the complete Comparison to delete it.
TForm1::~TForm1() = default;

void TForm1::FormActivate()
{
    // Goes through the global, which must be set before activation.
    Form1->SetDoubleBuffered(true);
}

void TForm1::btnPasteAClick()
{
    m_comparison->pasteA();
}

void TForm1::btnPasteBClick()
{
    m_comparison->pasteB();
}

void TForm1::btnSwapClick()
{
    m_comparison->swap();
}

void TForm1::btnCopyClick()
{
    m_comparison->copy();
}
