// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#include "toolkit/keyboardrules.h"

#include "controls/alignment.h"
#include "controls/button.h"
#include "controls/panel.h"

#include <QKeyEvent>

#include <algorithm>

namespace KeyboardRules {
namespace {

// Controls that can hold the focus, in declared tab order.
QList<QWidget *> windowedChildren(const QWidget *parent)
{
    QList<QWidget *> result;
    for (QWidget *child : parent->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
        // A negative tab order takes a control, and with it everything inside it, out of keyboard
        // navigation.
        if ((qobject_cast<TPanel *>(child) || qobject_cast<TButton *>(child)) && tabOrderOf(child) >= 0)
            result.append(child);
    }
    // Equal orders keep their child order: 2, 0, 0 becomes the two zeros as they stood, then the
    // 2.
    std::stable_sort(result.begin(), result.end(),
                     [](QWidget *a, QWidget *b) { return tabOrderOf(a) < tabOrderOf(b); });
    return result;
}

void collectTabSequence(const QWidget *parent, QList<QWidget *> &out)
{
    // Depth first, each parent ahead of its contents: panel P with buttons a and b, then panel Q
    // with c, gives P, a, b, Q, c.
    for (QWidget *child : windowedChildren(parent)) {
        out.append(child);
        collectTabSequence(child, out);
    }
}

bool canFocus(const QWidget *w)
{
    // Visibility is judged relative to the window, so it also holds before the window is shown; a
    // hidden panel still rules out its contents.
    return w->isVisibleTo(w->window()) && w->isEnabled();
}

// The next control after `from` in the ring that may take the focus.
QWidget *step(const QList<QWidget *> &ring, const QWidget *from, bool forward,
              bool (*eligible)(const QWidget *) = nullptr)
{
    if (ring.isEmpty())
        return nullptr;
    const qsizetype n = ring.size();
    qsizetype index = ring.indexOf(const_cast<QWidget *>(from));
    // Without a starting point, begin just outside the ring's end, so that the first candidate is
    // the first control going forward and the last going back.
    if (index < 0)
        index = forward ? n - 1 : 0;
    // Running up to n tries the starting control last, so a lone eligible control gets itself
    // back.
    for (qsizetype i = 1; i <= n; ++i) {
        // The remainder of a negative number is negative in C++, hence the second step: going back
        // from 0 in a ring of 5, -1 becomes 4.
        QWidget *candidate = ring.at(((index + (forward ? i : -i)) % n + n) % n);
        if (canFocus(candidate) && (!eligible || eligible(candidate)))
            return candidate;
    }
    return nullptr;
}

bool isLetter(const QKeyEvent *key)
{
    return key->key() >= Qt::Key_A && key->key() <= Qt::Key_Z;
}

} // namespace

QList<QWidget *> tabSequence(const QWidget *form)
{
    QList<QWidget *> sequence;
    collectTabSequence(form, sequence);
    return sequence;
}

bool isTabStop(const QWidget *control)
{
    return qobject_cast<const TButton *>(control) != nullptr;
}

bool claims(const QKeyEvent *key)
{
    // Must name the same keys for which handle returns true. Letters count with or without Alt,
    // while Ctrl with a letter is left to shortcuts.
    switch (key->key()) {
    case Qt::Key_Tab: case Qt::Key_Backtab:
    case Qt::Key_Left: case Qt::Key_Right: case Qt::Key_Up: case Qt::Key_Down:
    case Qt::Key_Return: case Qt::Key_Enter: case Qt::Key_Escape:
        return true;
    default:
        return isLetter(key) && !(key->modifiers() & Qt::ControlModifier);
    }
}

bool handle(QWidget *form, const QKeyEvent *key)
{
    // Keypad Enter carries the keypad flag, which would otherwise fail the test for no modifiers
    // below.
    const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
    const bool alt = mods & Qt::AltModifier;
    const bool ctrl = mods & Qt::ControlModifier;
    const bool shift = mods & Qt::ShiftModifier;
    QWidget *focused = form->focusWidget();
    // Focus on the form itself counts as no focus.
    if (focused && !form->isAncestorOf(focused))
        focused = nullptr;

    switch (key->key()) {
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        if (!alt && !ctrl) {
            const bool forward = key->key() == Qt::Key_Tab && !shift;
            // Stepping through the whole sequence, frames included, so that
            // Tab from a frame goes on from where the frame stands.
            if (QWidget *next = step(tabSequence(form), focused, forward, isTabStop))
                next->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
        }
        return true;
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
        if (!alt && focused) {
            const bool forward = key->key() == Qt::Key_Right || key->key() == Qt::Key_Down;
            // Arrows stay among the siblings of the focused control, panels included, and wrap
            // around at the ends.
            if (QWidget *next = step(windowedChildren(focused->parentWidget()), focused, forward))
                next->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
        }
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (mods == Qt::NoModifier) {
            // The cast gives null for a panel or for no focus, and the key is then swallowed
            // without effect.
            if (auto *button = qobject_cast<TButton *>(focused); button && button->isEnabled())
                button->click();
        }
        return true;
    case Qt::Key_Escape:
        return true;
    default:
        break;
    }

    if (!isLetter(key) || ctrl)
        return false;
    // Key_C lies 2 past Key_A and gives 'C', so an access key matches only in upper case, whatever
    // Shift says.
    const QChar letter = QChar(u'A' + (key->key() - Qt::Key_A));
    for (TButton *button : form->findChildren<TButton *>()) {
        // Hidden or disabled buttons are passed over, so buttons may share a letter if just one of
        // them is usable at a time.
        if (button->AccessKey() == letter && canFocus(button)) {
            button->click();
            break;
        }
    }
    // Letters without a matching button are consumed too.
    return true;
}

} // namespace KeyboardRules
