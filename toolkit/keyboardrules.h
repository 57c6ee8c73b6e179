// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QList>

class QKeyEvent;
class QWidget;

// How a form moves the focus and presses its buttons from the keyboard, by
// the rules of a desktop dialog: Tab and Shift+Tab among the buttons, arrows
// among a frame's controls, Enter on the focused button, and a button's
// access letter (with or without Alt) pressing it without moving the focus.
namespace KeyboardRules {

// Every control that can hold the focus, depth first in declared tab order,
// frames included.
QList<QWidget *> tabSequence(const QWidget *form);

// Whether Tab stops at this control: only buttons take the focus from it.
bool isTabStop(const QWidget *control);

// Whether the form handles this key itself, so that no shortcut elsewhere
// may take it first.
bool claims(const QKeyEvent *key);

// Acts on a key press that reached the form or one of its controls; true
// when the key was the form's to handle.
bool handle(QWidget *form, const QKeyEvent *key);

} // namespace KeyboardRules
