// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#include "codecs/memorybudget.h"

#include <QByteArray>
#include <QFile>
#include <QImageReader>
#include <QPixelFormat>
#include <QSize>

#include <algorithm>
#include <climits>

#include <sys/resource.h>
#include <unistd.h>

namespace MemoryBudget {
namespace {

constexpr qint64 kUnlimited = LLONG_MAX;

QByteArray readSmallFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.read(64 * 1024);
}

// A "Name:   1234 kB" line of /proc/meminfo or /proc/self/status, in bytes.
qint64 kilobyteField(const QByteArray &text, const QByteArray &name)
{
    for (const QByteArray &line : text.split('\n')) {
        if (!line.startsWith(name))
            continue;
        bool ok = false;
        const qint64 kb = line.mid(name.size()).trimmed().split(' ').first().toLongLong(&ok);
        return ok ? kb * 1024 : -1;
    }
    return -1;
}

qint64 numberIn(const QString &path)
{
    bool ok = false;
    const qint64 value = readSmallFile(path).trimmed().toLongLong(&ok);
    return ok ? value : -1;
}

qint64 physicalBytes()
{
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    return pages > 0 && pageSize > 0 ? qint64(pages) * pageSize : qint64(4) << 30;
}

// Room under a resource limit, given what the process already uses of it.
qint64 roomUnder(int resource, qint64 used)
{
    rlimit limit{};
    if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || used < 0)
        return kUnlimited;
    return std::max<qint64>(qint64(limit.rlim_cur) - used, 0);
}

// Room left in one cgroup directory and every parent up to the root of the
// hierarchy as this process sees it; max and current are the file names
// (cgroup v2: memory.max, memory.current; v1: memory.limit_in_bytes,
// memory.usage_in_bytes).
qint64 cgroupRoom(QString dir, const QString &root, const char *max, const char *current)
{
    qint64 room = kUnlimited;
    while (dir.startsWith(root)) {
        const qint64 limit = numberIn(dir + QLatin1Char('/') + QLatin1String(max));
        const qint64 usage = numberIn(dir + QLatin1Char('/') + QLatin1String(current));
        // v1 writes "no limit" as a number near 2^63; v2 as "max", which
        // does not parse.
        if (limit > 0 && usage >= 0 && limit < (qint64(1) << 60))
            room = std::min(room, std::max<qint64>(limit - usage, 0));
        if (dir == root)
            break;
        dir.truncate(std::max<qsizetype>(dir.lastIndexOf(QLatin1Char('/')), root.size()));
    }
    return room;
}

qint64 cgroupsRoom()
{
    qint64 room = kUnlimited;
    for (const QByteArray &line : readSmallFile(QStringLiteral("/proc/self/cgroup")).split('\n')) {
        const QList<QByteArray> fields = line.split(':');
        if (fields.size() < 3)
            continue;
        const QString path = QString::fromLocal8Bit(fields.mid(2).join(':'));
        if (fields[0] == "0" && fields[1].isEmpty()) {
            const QString root = QStringLiteral("/sys/fs/cgroup");
            room = std::min(room, cgroupRoom(root + path, root, "memory.max", "memory.current"));
        } else if (fields[1].split(',').contains("memory")) {
            const QString root = QStringLiteral("/sys/fs/cgroup/memory");
            room = std::min(room, cgroupRoom(root + path, root, "memory.limit_in_bytes", "memory.usage_in_bytes"));
        }
    }
    // Inside a container the paths above may not exist; the namespace's own
    // root then holds the limit.
    if (room == kUnlimited) {
        room = std::min(room, cgroupRoom(QStringLiteral("/sys/fs/cgroup"), QStringLiteral("/sys/fs/cgroup"),
                                         "memory.max", "memory.current"));
        room = std::min(room, cgroupRoom(QStringLiteral("/sys/fs/cgroup/memory"), QStringLiteral("/sys/fs/cgroup/memory"),
                                         "memory.limit_in_bytes", "memory.usage_in_bytes"));
    }
    return room;
}

} // namespace

qint64 pictureBytes()
{
    qint64 room = physicalBytes();
    const qint64 available = kilobyteField(readSmallFile(QStringLiteral("/proc/meminfo")), "MemAvailable:");
    if (available >= 0)
        room = std::min(room, available);
    const QByteArray status = readSmallFile(QStringLiteral("/proc/self/status"));
    room = std::min(room, roomUnder(RLIMIT_AS, kilobyteField(status, "VmSize:")));
    room = std::min(room, roomUnder(RLIMIT_DATA, kilobyteField(status, "VmData:")));
    room = std::min(room, cgroupsRoom());
    return room / 2;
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
