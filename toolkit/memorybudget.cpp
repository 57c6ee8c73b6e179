#include "toolkit/memorybudget.h"

#include <QImageReader>
#include <QPixelFormat>
#include <QSize>

#include <algorithm>
#include <climits>

#include <unistd.h>

namespace MemoryBudget {

// Half of the machine, since the encoded bytes, the slots and a later Copy's
// encodings live beside the picture.
qint64 pictureBytes()
{
    qint64 physical = 0;
#ifdef _SC_PHYS_PAGES
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pages > 0 && pageSize > 0)
        physical = qint64(pages) * pageSize;
#endif
    if (physical <= 0)
        physical = qint64(4) << 30;
    return physical / 2;
}

// Compared by division: a header may announce sizes whose product does not
// fit in 64 bits.
bool fits(QSize size, QImage::Format format, qint64 budget)
{
    const int bits = format == QImage::Format_Invalid ? 32 : QImage::toPixelFormat(format).bitsPerPixel();
    const qint64 bytesPerLine = (qint64(size.width()) * std::max(bits, 1) + 31) / 32 * 4;
    return bytesPerLine <= budget / std::max(size.height(), 1);
}

ReaderLimit::ReaderLimit(qint64 bytes) : m_previous(QImageReader::allocationLimit())
{
    QImageReader::setAllocationLimit(int(std::clamp<qint64>(bytes >> 20, 1, INT_MAX)));
}

ReaderLimit::~ReaderLimit()
{
    QImageReader::setAllocationLimit(m_previous);
}

} // namespace MemoryBudget
