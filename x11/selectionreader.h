// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#pragma once

#include "base/selectionread.h"

#include <memory>

class QByteArray;

namespace X11 {

// Reads another program's CLIPBOARD selection on an X connection of its own,
// so that every wait has a bound of our choosing and the input arriving on
// Qt's connection meanwhile stays queued for the window.
//
// An owner encodes each request on its own main loop and answers nothing
// else meanwhile, so a format that is slow to come is not given up: the next
// format is asked for beside it. The best format that is accepted wins; a
// worse one that came first waits for the better ones to end, unless
// `mayTakeNow` says its bytes hold the picture as well. A better format
// still unanswered when the overall bound passes ends the read with
// NoAnswer: what came in its place is not taken on trust. Each request has
// a property of its own, so that a late answer is never taken for another
// request's.
class SelectionReader
{
public:
    using Timing = SelectionRead::Timing;
    using Outcome = SelectionRead::Outcome;
    using Ranking = SelectionRead::Ranking;
    using Choice = SelectionRead::Choice;
    using Acceptor = SelectionRead::Acceptor;
    using Observer = SelectionRead::Observer;
    using Idle = SelectionRead::Idle;

    SelectionReader();
    ~SelectionReader();
    SelectionReader(const SelectionReader &) = delete;
    SelectionReader &operator=(const SelectionReader &) = delete;

    // Called from within an Observer that keeps what it needs of the pieces
    // itself: the reader then keeps none of that format's data, and its
    // Acceptor gets empty bytes, so that a big transfer is never held twice.
    void dropObserved();

    // Connects on first use; false when no X server can be reached.
    bool connected();

    // `maxBytes` caps the data held for the whole read, whatever the owner
    // announces: a format whose announced or received size would pass it is
    // dropped, and when no other format is accepted the read throws
    // EOutOfMemory.
    Outcome read(const Ranking &rank, const Choice &mayTakeNow, const Acceptor &accept, const Timing &timing,
                 qint64 maxBytes, const Observer &observe = {}, const Idle &idle = {});

private:
    struct State;
    std::unique_ptr<State> d;
};

} // namespace X11
