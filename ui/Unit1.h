// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#pragma once

#include "toolkit/form.h"

#include <memory>

class TButton;
class TImage;
class TPanel;
class Comparison;

// The program's one window: the main view, the column with the two
// thumbnails and the four commands. Its layout is declared in Unit1.ui.
class TForm1 : public TForm
{
    Q_OBJECT

public:
    explicit TForm1(QWidget *owner = nullptr);
    ~TForm1() override;

    TImage *imC = nullptr;
    TPanel *Panel1 = nullptr;
    TButton *btnPasteA = nullptr;
    TButton *btnPasteB = nullptr;
    TButton *btnSwap = nullptr;
    TPanel *Panel2 = nullptr;
    TImage *imA = nullptr;
    TPanel *Panel3 = nullptr;
    TImage *imB = nullptr;
    TButton *btnCopy = nullptr;

public slots:
    void FormActivate();
    void btnPasteAClick();
    void btnPasteBClick();
    void btnSwapClick();
    void btnCopyClick();

private:
    std::unique_ptr<Comparison> m_comparison;
};

extern TForm1 *Form1;
