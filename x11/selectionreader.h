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
// Formats are asked for and judged as base/readschedule.h says. Each
// request has a property of its own, so that a late answer is never taken
// for another request's.
class SelectionReader : public SelectionRead::Types
{
public:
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
    Outcome read(const Ranking &rank, const Choice &mayTakeNow, const CutShort &cutShort, const Acceptor &accept,
                 const Timing &timing, qint64 maxBytes, const Observer &observe = {}, const Idle &idle = {});

private:
    struct State;
    std::unique_ptr<State> d;
};

} // namespace X11
