#include "toolkit/imagedecoding.h"

#include "toolkit/exceptions.h"
#include "toolkit/imagecompleteness.h"
#include "toolkit/memorybudget.h"

#include <QBuffer>
#include <QImageReader>

namespace ImageDecoding {
namespace {

bool isVectorFormat(const QByteArray &format)
{
    return format == "svg" || format == "svgz" || format == "pdf";
}

} // namespace

QImage decode(const QByteArray &bytes, const QString &mimeType)
{
    const qint64 budget = MemoryBudget::pictureBytes();

    // The bytes' own signature decides first: some programs label one format
    // as another. The offered type is the fallback for formats without a
    // signature.
    QList<QByteArray> hints{QByteArray()};
    const QList<QByteArray> named = QImageReader::imageFormatsForMimeType(mimeType.toLatin1());
    if (!named.isEmpty())
        hints.append(named.first());

    for (const QByteArray &hint : hints) {
        QBuffer buffer;
        buffer.setData(bytes);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer, hint);
        reader.setAutoTransform(false);
        if (!reader.canRead())
            continue;
        const QByteArray decoder = reader.format().toLower();
        if (isVectorFormat(decoder) || !isCompleteImage(bytes, decoder))
            return {};

        const QSize size = reader.size();
        const QImage::Format format = reader.imageFormat();
        if (size.isValid()) {
            if (size.isEmpty())
                return {};
            if (!MemoryBudget::fits(size, format, budget))
                throw EOutOfMemory();
        }

        MemoryBudget::ReaderLimit limit(budget);
        QImage image;
        if (reader.read(&image) && !image.isNull())
            return image;
        // A header that passed the budget can still fail to find the memory.
        if (size.isValid() && QImage(size, format == QImage::Format_Invalid ? QImage::Format_ARGB32 : format).isNull())
            throw EOutOfMemory();
        return {};
    }
    return {};
}

} // namespace ImageDecoding
