// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#include "codecs/pngstream.h"

#include "base/pagebuffer.h"
#include "codecs/imagedecoding.h"
#include "codecs/pngdecoder.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// Pieces not yet decoded, at most: beyond this the transfer waits for the
// decoding rather than piling up beside the picture.
constexpr qsizetype kMaxQueued = qsizetype(8) << 20;

} // namespace

// The decoding runs on a thread of its own while the pieces come in, and
// has ended before the paste that started it returns.
struct PngStream::State
{
    enum Verdict { Undecided, Decoding, Kept };

    State(qint64 bytes, bool keep) : budget(bytes), keeps(keep), decoder(bytes) {}
    // Unfinished, the stream's picture is wanted no more (a paste let go of
    // a PNG cut short): what is still queued is not decoded, so that the
    // paste goes back to the transfers still under way at once.
    ~State()
    {
        abandoned = true;
        stop();
    }

    void run();
    void stop();
    void keepEarly()
    {
        for (const QByteArray &piece : early)
            kept.append(piece.constData(), piece.size());
        early.clear();
    }

    qint64 budget;
    bool keeps;
    PngDecoder decoder;
    // On the feeding thread: every piece, for as long as the decoder may yet
    // give up before it begins on the pixels (shared with the queue, not
    // copied); and once it gave up, the bytes for the ordinary decoding.
    std::vector<QByteArray> early;
    PageBuffer kept;
    std::atomic<int> verdict{Undecided};
    std::atomic<bool> abandoned{false};

    std::thread worker;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<QByteArray> pieces;
    qsizetype queued = 0;
    bool closed = false;
};

void PngStream::State::run()
{
    for (;;) {
        QByteArray piece;
        {
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait(lock, [this] { return closed || !pieces.empty(); });
            if (pieces.empty())
                return;
            piece = std::move(pieces.front());
            pieces.pop_front();
            queued -= piece.size();
        }
        changed.notify_all();
        if (verdict == Kept || abandoned)
            continue;
        const bool going = decoder.feed(piece.constData(), piece.size()); // never throws
        if (verdict == Undecided && decoder.started())
            verdict = Decoding;
        else if (verdict == Undecided && !going)
            verdict = Kept;
    }
}

void PngStream::State::stop()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        closed = true;
    }
    changed.notify_all();
    if (worker.joinable())
        worker.join();
}

PngStream::PngStream(qint64 budget, Keeping keeping) : d(std::make_unique<State>(budget, keeping == Keeping::Stream)) {}

PngStream::~PngStream() = default;

void PngStream::feed(const char *data, qsizetype size)
{
    State *s = d.get();
    if (size <= 0)
        return;
    if (s->verdict == State::Kept) {
        if (s->keeps) {
            s->keepEarly();
            s->kept.append(data, size);
        }
        return;
    }
    QByteArray piece(data, size);
    if (s->verdict == State::Decoding || !s->keeps)
        s->early.clear();
    else
        s->early.push_back(piece);
    {
        std::unique_lock<std::mutex> lock(s->mutex);
        s->changed.wait(lock, [s] { return s->queued < kMaxQueued || s->verdict == State::Kept; });
        s->queued += piece.size();
        s->pieces.push_back(std::move(piece));
    }
    s->changed.notify_all();
    if (!s->worker.joinable()) {
        try {
            s->worker = std::thread([s] { s->run(); });
        } catch (const std::system_error &) {
            // No thread to decode on: the bytes are kept, every one so far.
            s->verdict = State::Kept;
        }
    }
}

QImage PngStream::finish(const QString &type)
{
    State *s = d.get();
    s->stop();
    if (s->verdict == State::Decoding)
        return s->decoder.finish();
    s->keepEarly();
    const PageBuffer bytes = std::move(s->kept);
    return ImageDecoding::decode(QByteArray::fromRawData(bytes.data(), bytes.size()), type, s->budget);
}

QImage PngStream::finish(const QByteArray &)
{
    State *s = d.get();
    s->stop();
    return s->verdict == State::Decoding ? s->decoder.finish() : QImage();
}

bool PngStream::decodedInPieces() const
{
    return d->verdict == State::Decoding;
}
