// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#include "clipboard/clipboardoffer.h"

#include "clipboard/encoderlanes.h"
#include "codecs/writers/bmpwriter.h"
#include "codecs/writers/pngwriter.h"

#include <QHash>

#include <condition_variable>
#include <mutex>

namespace {

const QString kPng = QStringLiteral("image/png");
const QString kBmp = QStringLiteral("image/bmp");
// The lanes of the two encodings, and the one where an offer's memory goes
// back: the kernel takes its time over a big offer's pages (a third of a
// second for an 8000 x 8000 one, measured), which the window would
// otherwise stand still for.
constexpr int kDisposalLane = 2;

} // namespace

// Shared with the encoding jobs, which may outlive the offer.
struct ImageOffer::Encodings
{
    std::mutex mutex;
    std::condition_variable made;
    // Until every encoding has ended; dropped at once when the offer goes.
    QImage image;
    int underWay = 0;
    QHash<QString, QByteArray> bytes; // a format's entry once it has ended
    ImageOffer *offer = nullptr;      // told of each end while it exists
};

ImageOffer::ImageOffer(QImage image) : m_image(std::move(image))
{
    if (m_image.isNull())
        return;
    m_encodings = std::make_shared<Encodings>();
    m_encodings->image = m_image;
    m_encodings->offer = this;
    const QStringList made = formats();
    m_encodings->underWay = int(made.size());
    // A lane each: a reader that asks for the BMP first does not wait for
    // the PNG as well.
    for (int lane = 0; lane < made.size(); ++lane) {
        const QString format = made[lane];
        EncoderLanes::run(lane, [encodings = m_encodings, format](bool giveUp) {
            QImage image;
            {
                std::lock_guard lock(encodings->mutex);
                image = encodings->image;
            }
            QByteArray bytes;
            // A failed encoding is an empty answer, which the other
            // program sees as a refusal; no exception may leave a thread.
            if (!giveUp && !image.isNull()) {
                try {
                    bytes = format == kPng ? writePng(image) : writeBmp(image);
                } catch (...) {
                    bytes.clear();
                }
            }
            image = QImage();
            std::lock_guard lock(encodings->mutex);
            encodings->bytes.insert(format, bytes);
            if (--encodings->underWay == 0)
                encodings->image = QImage();
            encodings->made.notify_all();
            // Under the lock, so that the offer cannot go in between; its
            // destruction drops what is still posted to it.
            if (encodings->offer && !giveUp) {
                ImageOffer *offer = encodings->offer;
                QMetaObject::invokeMethod(offer, [offer, format] { offer->made(format); }, Qt::QueuedConnection);
            }
        });
    }
}

ImageOffer::~ImageOffer()
{
    if (!m_encodings)
        return;
    {
        std::lock_guard lock(m_encodings->mutex);
        m_encodings->offer = nullptr;
        m_encodings->image = QImage();
    }
    EncoderLanes::run(kDisposalLane, [encodings = std::move(m_encodings), image = std::move(m_image)](bool) {});
}

QStringList ImageOffer::formats() const
{
    if (m_image.isNull())
        return {};
    return {kPng, kBmp};
}

bool ImageOffer::hasFormat(const QString &mimeType) const
{
    return formats().contains(mimeType);
}

bool ImageOffer::isReady(const QString &mimeType) const
{
    if (!hasFormat(mimeType))
        return true;
    std::lock_guard lock(m_encodings->mutex);
    return m_encodings->bytes.contains(mimeType);
}

void ImageOffer::whenReady(const QString &mimeType, QObject *context, std::function<void()> ready)
{
    m_waiters.push_back({mimeType, context, std::move(ready)});
    if (isReady(mimeType))
        QMetaObject::invokeMethod(this, [this, mimeType] { made(mimeType); }, Qt::QueuedConnection);
}

void ImageOffer::made(const QString &mimeType)
{
    // A callback may ask for more; only those waiting now are called.
    std::vector<Waiter> due;
    for (auto it = m_waiters.begin(); it != m_waiters.end();) {
        if (it->format == mimeType) {
            due.push_back(std::move(*it));
            it = m_waiters.erase(it);
        } else {
            ++it;
        }
    }
    const QPointer<ImageOffer> alive(this);
    for (Waiter &waiter : due) {
        if (!alive)
            return;
        if (waiter.context)
            waiter.ready();
    }
}

QVariant ImageOffer::retrieveData(const QString &mimeType, QMetaType) const
{
    if (!hasFormat(mimeType))
        return {};
    std::unique_lock lock(m_encodings->mutex);
    m_encodings->made.wait(lock, [&] { return m_encodings->bytes.contains(mimeType); });
    return m_encodings->bytes.value(mimeType);
}
