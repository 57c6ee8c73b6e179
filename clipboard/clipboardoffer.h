// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#pragma once

#include "base/pendingformats.h"

#include <QImage>
#include <QMimeData>
#include <QPointer>

#include <memory>
#include <vector>

// What this program puts on the clipboard: the picture itself, and its
// encodings, which start on threads of their own as the offer is made and
// are each made once.
//
// It deliberately does not list application/x-qt-image. Qt's X11 and Wayland
// plugins read that entry as "announce every format an image writer knows"
// (jpeg, ppm, 256-pixel ico and cur thumbnails...), each encoded on request
// with default settings; Wayland even encodes image/png itself from the
// QImage, ignoring the bytes below. A paste inside this program finds the
// picture through image() instead, with nothing encoded at all.
class ImageOffer : public QMimeData, public PendingFormats
{
public:
    explicit ImageOffer(QImage image);
    // Encodings still under way go on to their end on their thread, their
    // result unused; those not started yet never start.
    ~ImageOffer() override;

    const QImage &image() const { return m_image; }

    QStringList formats() const override;
    bool hasFormat(const QString &mimeType) const override;

    bool isReady(const QString &mimeType) const override;
    void whenReady(const QString &mimeType, QObject *context, std::function<void()> ready) override;

protected:
    // Waits for the encoding where it is not made yet: only Qt's own
    // clipboard asks before the format is ready.
    QVariant retrieveData(const QString &mimeType, QMetaType type) const override;

private:
    struct Encodings;
    struct Waiter
    {
        QString format;
        QPointer<QObject> context;
        std::function<void()> ready;
    };

    void made(const QString &mimeType);

    QImage m_image;
    std::shared_ptr<Encodings> m_encodings;
    std::vector<Waiter> m_waiters;
};
