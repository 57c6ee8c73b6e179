// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#pragma once

class QRect;
class QWidget;

// How a control follows its parent's size. Declared in the layout as the
// dynamic property "Align" ("alNone", "alLeft", "alRight", "alClient"...).
enum class TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient };

TAlign alignOf(const QWidget *control);
// Declared tab order among siblings; -1 when the layout gives none.
int tabOrderOf(const QWidget *control);

// Lays out the aligned children of a container inside the given rectangle:
// top and bottom first, then left and right, and the client-aligned one takes
// what is left. Controls without alignment keep their place.
void alignChildren(QWidget *container, const QRect &area);
