// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QHash>
#include <QImage>
#include <QMimeData>

// What this program puts on the clipboard: the picture itself, encoded only
// when another program asks, and only once per format.
//
// It deliberately does not list application/x-qt-image. Qt's X11 and Wayland
// plugins read that entry as "announce every format an image writer knows"
// (jpeg, ppm, 256-pixel ico and cur thumbnails...), each encoded on request
// with default settings; Wayland even encodes image/png itself from the
// QImage, ignoring the bytes below. A paste inside this program finds the
// picture through image() instead, with nothing encoded at all.
class ImageOffer : public QMimeData
{
public:
    explicit ImageOffer(QImage image);

    const QImage &image() const { return m_image; }

    QStringList formats() const override;
    bool hasFormat(const QString &mimeType) const override;

protected:
    QVariant retrieveData(const QString &mimeType, QMetaType type) const override;

private:
    QImage m_image;
    mutable QHash<QString, QByteArray> m_encoded;
};
