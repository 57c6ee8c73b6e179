// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QByteArrayView>
#include <QList>
#include <QStringList>

#include <functional>
#include <memory>
#include <utility>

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
    struct Timing
    {
        int targetsMs;      // for the owner to list its formats
        int formatMs;       // before the next format is asked for beside a slow one
        int overallMs;      // for the whole read, whatever the owner does
        int stallMs = 4000; // a transfer with no byte for this long makes no progress
    };

    enum class Outcome {
        Accepted,     // `accept` took one format's bytes
        NoOwner,      // nobody owns the clipboard
        NoAnswer,     // the owner answered nothing usable in time
        NothingTaken, // the owner answered, and `accept` took none of it
        GivenUp,      // `idle` said to stop waiting
    };

    // Picks and orders the offered formats worth asking for.
    using Ranking = std::function<QStringList(const QStringList &offered)>;
    // Whether a format that came whole may be judged while better ones,
    // each given by its type and the bytes it has sent so far, are still on
    // their way. Without one, a worse format always waits.
    using Choice = std::function<bool(QByteArrayView whole, const QList<std::pair<QString, QByteArrayView>> &coming)>;
    // Whether these bytes, offered as that type, are the picture. They are
    // lent for the call only. May throw; the read then ends and the
    // exception passes on.
    using Acceptor = std::function<bool(const QString &type, const QByteArray &bytes)>;

    // Sees the pieces of a format sent in several (INCR), as they come,
    // before `accept` gets the whole bytes: decoding can then overlap the
    // transfer. `announced` is the size the owner announced for the whole.
    using Observer = std::function<void(const QString &type, qint64 announced, const char *piece, qsizetype size)>;

    // Called at least every 50 ms while the read waits on the owner, so that
    // the window can go on; false ends the read at once with GivenUp.
    using Idle = std::function<bool()>;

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
