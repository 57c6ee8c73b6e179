#include "toolkit/imagecompleteness.h"

#include <QByteArray>
#include <QtGlobal>

namespace {

quint32 littleEndian(const QByteArray &bytes, int at, int size)
{
    quint32 value = 0;
    for (int i = size - 1; i >= 0; --i)
        value = (value << 8) | uchar(bytes[at + i]);
    return value;
}

} // namespace

bool isCompleteImage(const QByteArray &bytes, const QByteArray &format)
{
    if (format == "bmp") {
        if (bytes.size() < 26)
            return false;
        const qint64 dataOffset = littleEndian(bytes, 10, 4);
        const quint32 headerSize = littleEndian(bytes, 14, 4);
        qint64 width, height, bits, compression = 0, imageSize = 0;
        if (headerSize == 12) {
            width = littleEndian(bytes, 18, 2);
            height = littleEndian(bytes, 20, 2);
            bits = littleEndian(bytes, 24, 2);
        } else {
            if (headerSize < 40 || bytes.size() < 38)
                return false;
            width = qint32(littleEndian(bytes, 18, 4));
            height = qAbs(qint64(qint32(littleEndian(bytes, 22, 4))));
            bits = littleEndian(bytes, 28, 2);
            compression = littleEndian(bytes, 30, 4);
            imageSize = littleEndian(bytes, 34, 4);
        }
        const qint64 available = qint64(bytes.size()) - dataOffset;
        if (available < 0)
            return false;
        // Uncompressed rows (plain or bit fields) have a known length; for
        // run-length data only the header's own size of it can be checked.
        if (compression == 0 || compression == 3 || compression == 6)
            return height == 0 || (qAbs(width) * bits + 31) / 32 * 4 <= available / height;
        return imageSize <= available;
    }
    if (format == "jpeg") {
        // The end-of-image marker follows the last scan; entropy-coded data
        // never contains either marker, so this holds for progressive files.
        const qsizetype lastScan = bytes.lastIndexOf(QByteArrayLiteral("\xff\xda"));
        return lastScan >= 0 && bytes.lastIndexOf(QByteArrayLiteral("\xff\xd9")) > lastScan;
    }
    return true;
}
