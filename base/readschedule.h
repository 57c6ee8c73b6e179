// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#pragma once

#include "base/exceptions.h"
#include "base/pagebuffer.h"
#include "base/selectionread.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <deque>
#include <optional>

namespace SelectionRead {

// One format asked of the owner, as far as the schedule is concerned; each
// platform's reader adds what it needs to ask and to receive.
struct Transfer
{
    enum Phase {
        Asked,    // waiting for the owner's answer or first byte
        Flowing,  // coming in pieces
        Complete, // all bytes here, not judged yet
        Refused,  // the owner said no, or the transfer broke
        Finished, // judged
        Again,    // judged cut short, to be asked for once more
    };

    QString type;
    Phase phase = Asked;
    bool askedAgain = false; // this is the second request for the type
    PageBuffer data;
    qint64 askedAt = 0;
    qint64 lastByteAt = 0;
};

// When the next format is asked for beside a slow one, when a transfer has
// stalled, which format that came may be judged and when the read is over:
// one policy, so that a paste waits alike on every platform. `Request` is
// the platform's Transfer.
//
// An owner encodes each request on its own main loop and may answer nothing
// else meanwhile, so a format that is slow to come is not given up: the
// next format is asked for beside it. The best format that is accepted
// wins; a worse one that came first waits for the better ones to end,
// unless `mayTakeNow` says its bytes hold the picture as well. A better
// format still unanswered when the overall bound passes ends the read with
// NoAnswer: what came in its place is not taken on trust. A format whose
// bytes came cut short is asked for once more, in its own place in the
// ranking, while the bound allows: what stops a transfer early as if it had
// ended (a bridge between two clipboards, when the reader falls behind) may
// not stop the next one.
template <class Request>
class Schedule
{
public:
    // Formats asked for at the same time, at most, from an owner that is
    // slow to answer each one: the best and one beside it. An owner encodes
    // every format it is asked for on its main loop, wanted or not, and Qt 5
    // does so between the pieces of the PNG: each format more asked for at
    // 6000 x 6000 holds the PNG up by a second or two.
    static constexpr int kMaxOutstanding = 2;

    void begin(const Timing &timing)
    {
        m_timing = timing;
        requests.clear();
        clock.start();
        anyData = false;
        overBudget = false;
    }

    std::deque<Request> requests; // in the order asked, which is the ranking's
    QElapsedTimer clock;          // from the read's start
    bool anyData = false;         // some format brought bytes to judge
    bool overBudget = false;      // a format was dropped for the memory it would take

    // The last time the owner sent a byte of any format, or was asked for one.
    qint64 lastProgressAt() const
    {
        qint64 last = 0;
        for (const Request &r : requests)
            last = std::max(last, r.lastByteAt);
        return last;
    }

    // Whether the owner is still working on this format: not begun yet (an
    // owner may take many seconds to encode), or sending while it makes
    // progress. An owner may write one format at a time, so a transfer
    // pauses while another format asked for beside it is encoded: only when
    // no byte of any format came for a while has it stalled.
    bool live(const Request &r) const
    {
        return r.phase == Transfer::Asked ||
               (r.phase == Transfer::Flowing && clock.elapsed() - lastProgressAt() < m_timing.stallMs);
    }

    int liveCount() const
    {
        return int(std::count_if(requests.begin(), requests.end(), [this](const Request &r) { return live(r); }));
    }

    // Whether the next format is to be asked for now: nothing is under way,
    // or the owner has not begun the newest request for a while.
    bool askNext() const
    {
        const int under = liveCount();
        if (under == 0)
            return true;
        // An owner that is sending a format is answering: one more asked
        // for now would only take its main loop away from that transfer.
        if (std::any_of(requests.begin(), requests.end(),
                        [this](const Request &r) { return r.phase == Transfer::Flowing && live(r); }))
            return false;
        const Request &newest = requests.back();
        return newest.phase == Transfer::Asked && clock.elapsed() - newest.askedAt >= m_timing.formatMs &&
               under < kMaxOutstanding;
    }

    // How long until the schedule changes with no event: a format to be
    // asked for beside a silent one, or a transfer that counts as stalled;
    // -1 when only an event or the bound can change it.
    qint64 wakeIn(bool moreToAsk) const
    {
        qint64 due = -1;
        const auto earliest = [&due](qint64 at) { due = due < 0 ? at : std::min(due, at); };
        if (moreToAsk && !requests.empty() && requests.back().phase == Transfer::Asked)
            earliest(requests.back().askedAt + m_timing.formatMs);
        for (const Request &r : requests)
            if (r.phase == Transfer::Flowing && live(r))
                earliest(lastProgressAt() + m_timing.stallMs);
        return due < 0 ? -1 : std::max<qint64>(0, due - clock.elapsed());
    }

    // Judges what came, best first. A worse format waits while a better one
    // has not ended, unless it provably holds the picture as the better one
    // would; a better one the owner never finished (stalled, or unanswered
    // at the bound) leaves the worse one untaken: it may be a copy with the
    // alpha or the colours cut down. `take(request)` is given each format
    // that may be judged now and answers whether it held bytes (nullopt
    // when not) and whether they were the picture; one that was not, but
    // `cutShort` says was cut on the way, is left to be asked for again
    // (Again), and the worse ones go on waiting for it.
    template <class Take>
    bool judge(const Choice &mayTakeNow, const CutShort &cutShort, Take &&take)
    {
        QList<std::pair<QString, QByteArrayView>> coming;
        for (Request &r : requests) {
            if (r.phase == Transfer::Asked || r.phase == Transfer::Flowing || r.phase == Transfer::Again) {
                coming.append({r.type, QByteArrayView(r.data.data(), r.data.size())});
                continue;
            }
            if (r.phase != Transfer::Complete ||
                (!coming.isEmpty() &&
                 !(mayTakeNow && mayTakeNow(QByteArrayView(r.data.data(), r.data.size()), coming))))
                continue;
            // Before `take`, which hands the bytes on.
            const bool cut = !r.askedAgain && cutShort && cutShort(QByteArrayView(r.data.data(), r.data.size()));
            r.phase = Transfer::Finished;
            const std::optional<bool> taken = take(r);
            if (!taken)
                continue;
            anyData = true;
            if (*taken)
                return true;
            if (cut) {
                r.phase = Transfer::Again;
                coming.append({r.type, QByteArrayView()});
            }
        }
        return false;
    }

    // The request for a format that came cut short, made anew in its place:
    // asked for once more while the bound allows, or else given up.
    template <class Ask>
    void askAgain(Request &r, const QDeadlineTimer &overall, Ask &&ask)
    {
        if (overall.hasExpired()) {
            r.phase = Transfer::Finished;
            return;
        }
        Request fresh;
        fresh.type = r.type;
        fresh.askedAgain = true;
        r = std::move(fresh);
        ask(r);
    }

    // Asks for the ranked formats, several at a time where the owner is
    // slow, until one is accepted, all were judged, or `overall` is over.
    // `ask(request)` sends the request for `request.type`, a first or a
    // second time; `take` is as for judge(); `wait(until)` waits for the
    // owner until then and answers an outcome when the read must end.
    template <class Ask, class Take, class Wait>
    Outcome run(const QStringList &ranked, const QDeadlineTimer &overall, const Choice &mayTakeNow,
                const CutShort &cutShort, Ask &&ask, Take &&take, Wait &&wait)
    {
        qsizetype next = 0;
        for (;;) {
            while (next < ranked.size() && !overall.hasExpired() && askNext()) {
                requests.emplace_back();
                requests.back().type = ranked.at(next++);
                ask(requests.back());
            }
            if (judge(mayTakeNow, cutShort, take))
                return Outcome::Accepted;
            for (Request &r : requests)
                if (r.phase == Transfer::Again)
                    askAgain(r, overall, ask);
            if (liveCount() == 0 && next >= ranked.size()) {
                // Nothing more will come: all answered, or the rest stalled.
                if (overBudget)
                    throw EOutOfMemory();
                const bool stalled = std::any_of(requests.begin(), requests.end(),
                                                 [](const Request &r) { return r.phase == Transfer::Flowing; });
                return stalled && !anyData ? Outcome::NoAnswer : Outcome::NothingTaken;
            }
            // What did come was no picture, or the rest never came.
            if (overall.hasExpired())
                return anyData ? Outcome::NothingTaken : Outcome::NoAnswer;
            const qint64 due = wakeIn(next < ranked.size());
            const QDeadlineTimer until =
                due < 0 ? overall : QDeadlineTimer(std::min(due, std::max<qint64>(overall.remainingTime(), 0)));
            if (const std::optional<Outcome> ended = wait(until))
                return *ended;
        }
    }

private:
    Timing m_timing{0, 0, 0};
};

} // namespace SelectionRead
