// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#include "base/pagebuffer.h"

#include <QPixelFormat>
#include <QSize>

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace {

constexpr qsizetype kLargePage = qsizetype(2) << 20;

qsizetype roundedUp(qsizetype size)
{
    // Rounds up to whole steps of 2 MiB: 1 becomes 2097152, 2097152 stays as it is, and 0 stays 0.
    return (size + kLargePage - 1) / kLargePage * kLargePage;
}

char *mapped(qsizetype size)
{
    void *p = ::mmap(nullptr, size_t(size), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // mmap signals failure with MAP_FAILED rather than null, so it is translated for the callers.
    // The madvise after it is a hint, and its result does not matter.
    if (p == MAP_FAILED)
        return nullptr;
    ::madvise(p, size_t(size), MADV_HUGEPAGE);
    return static_cast<char *>(p);
}

// Carries both arguments of munmap, because QImage hands its cleanup function a single pointer.
struct Mapping
{
    void *data;
    size_t size;
};

void unmap(void *info)
{
    auto *mapping = static_cast<Mapping *>(info);
    ::munmap(mapping->data, mapping->size);
    delete mapping;
}

} // namespace

PageBuffer::~PageBuffer()
{
    if (m_data)
        ::munmap(m_data, size_t(m_capacity));
}

PageBuffer::PageBuffer(PageBuffer &&other) noexcept
    : m_data(std::exchange(other.m_data, nullptr)),
      m_size(std::exchange(other.m_size, 0)),
      m_capacity(std::exchange(other.m_capacity, 0))
{
}

PageBuffer &PageBuffer::operator=(PageBuffer &&other) noexcept
{
    if (this != &other) {
        // The old mapping has to be released before its address is overwritten; the
        // self-assignment test keeps this from destroying the source.
        clear();
        m_data = std::exchange(other.m_data, nullptr);
        m_size = std::exchange(other.m_size, 0);
        m_capacity = std::exchange(other.m_capacity, 0);
    }
    return *this;
}

void PageBuffer::reserve(qsizetype capacity)
{
    if (capacity <= m_capacity)
        return;
    const qsizetype wanted = roundedUp(capacity);
    char *grown = nullptr;
    if (m_data) {
        // Moves the pages rather than copying them.
        void *p = ::mremap(m_data, size_t(m_capacity), size_t(wanted), MREMAP_MAYMOVE);
        // A failed mremap leaves the old mapping in place and the members are still unchanged, so
        // the buffer keeps its contents.
        if (p == MAP_FAILED)
            throw std::bad_alloc();
        grown = static_cast<char *>(p);
        ::madvise(grown + m_capacity, size_t(wanted - m_capacity), MADV_HUGEPAGE);
    } else {
        grown = mapped(wanted);
        if (!grown)
            throw std::bad_alloc();
    }
    m_data = grown;
    m_capacity = wanted;
}

void PageBuffer::append(const char *data, qsizetype size)
{
    if (size <= 0)
        return;
    // Doubling keeps repeated appends cheap: a full 2 MiB buffer that gets one more byte grows to
    // 4 MiB.
    if (m_size + size > m_capacity)
        reserve(std::max(m_size + size, m_capacity * 2));
    std::memcpy(m_data + m_size, data, size_t(size));
    m_size += size;
}

void PageBuffer::clear()
{
    if (m_data)
        ::munmap(m_data, size_t(m_capacity));
    m_data = nullptr;
    m_size = 0;
    m_capacity = 0;
}

QImage PageBuffer::image(QSize size, QImage::Format format)
{
    const int bits = QImage::toPixelFormat(format).bitsPerPixel();
    if (size.isEmpty() || bits <= 0)
        return {};
    // Rows are padded to 32 bits: 5 pixels of 24 bits are 120 bits, and (120 + 31) / 32 * 4 gives
    // 16 bytes. The 64-bit type keeps a wide row from overflowing.
    const qint64 bytesPerLine = (qint64(size.width()) * bits + 31) / 32 * 4;
    if (bytesPerLine > INT_MAX)
        return {};
    const qint64 total = bytesPerLine * size.height();
    char *pixels = mapped(roundedUp(total));
    if (!pixels)
        return {};
    auto *mapping = new (std::nothrow) Mapping{pixels, size_t(roundedUp(total))};
    if (!mapping) {
        ::munmap(pixels, size_t(roundedUp(total)));
        return {};
    }
    QImage image(reinterpret_cast<uchar *>(pixels), size.width(), size.height(), qsizetype(bytesPerLine), format,
                 &unmap, mapping);
    // A null image has not taken over the mapping, so it is released here.
    if (image.isNull())
        unmap(mapping);
    return image;
}
