// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#include "clipboard/clipboardoffer.h"

#include "codecs/writers/bmpwriter.h"
#include "codecs/writers/pngwriter.h"

#include <new>

namespace {

const QString kPng = QStringLiteral("image/png");
const QString kBmp = QStringLiteral("image/bmp");

} // namespace

ImageOffer::ImageOffer(QImage image) : m_image(std::move(image)) {}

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

QVariant ImageOffer::retrieveData(const QString &mimeType, QMetaType) const
{
    if (!hasFormat(mimeType))
        return {};
    auto cached = m_encoded.constFind(mimeType);
    if (cached != m_encoded.cend())
        return *cached;

    // Runs inside the clipboard owner's event handling, where an exception
    // must not go: a failed encoding is an empty answer, which the other
    // program sees as a refusal. Both writers are fast enough to answer
    // before any reader gives up, even for the largest pictures.
    try {
        const QByteArray bytes = mimeType == kPng ? writePng(m_image) : writeBmp(m_image);
        if (!bytes.isEmpty())
            m_encoded.insert(mimeType, bytes);
        return bytes;
    } catch (const std::bad_alloc &) {
        return QByteArray();
    }
}
