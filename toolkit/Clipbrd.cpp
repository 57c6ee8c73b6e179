#include "toolkit/Clipbrd.h"

#include "toolkit/Exceptions.h"
#include "toolkit/Graphics.h"
#include "toolkit/X11.h"

#include <QBuffer>
#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QHash>
#include <QImageReader>
#include <QImageWriter>
#include <QMimeData>
#include <QPixelFormat>

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <optional>

#include <unistd.h>


namespace {

const QString kPng = QStringLiteral("image/png");
const QString kBmp = QStringLiteral("image/bmp");

// PNG settings (Qt maps quality 100 to zlib level 0, 80 to level 1). Qt's
// default, level 6, takes seconds for a large picture, longer than the 5 s a
// reading Qt program waits. Level 1 costs 2x (photos) to 3x (noise) the time
// of level 0, yet where most of a picture compresses away (screenshots, flat
// drawings) it is as fast as level 0 and 70x smaller, which spares the
// transfer, the cache below and every clipboard history that keeps a copy.
// So a sample of rows decides.
constexpr int kPngStored = 100;
constexpr int kPngFast = 80;
constexpr int kSampleEvery = 128; // rows; four rows from each such band
constexpr int kSampleRows = 4;

// A platform plugin that gives up on an owner returns empty data, as does an
// owner that refuses a request; only the time taken tells them apart. An
// owner that refuses answers at once, while the plugins wait 1 s (Wayland)
// or 5 s (X11) before giving up.
constexpr qint64 kNoAnswerMs = 900;

EInvalidGraphic unsupportedFormat()
{
    return EInvalidGraphic(QStringLiteral("Unsupported clipboard format"));
}

EClipboardException cannotOpen()
{
    return EClipboardException(QStringLiteral("Cannot open clipboard"));
}

QClipboard *systemClipboard()
{
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        throw cannotOpen();
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        throw cannotOpen();
    return clipboard;
}

QByteArray encodePicture(const QImage &image, const char *format, int quality)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(quality);
    if (!writer.write(image))
        return {};
    return bytes;
}

// Level 1 where a sample of the picture shrinks to a quarter or less of its
// pixel data; level 0 otherwise.
int pngQualityFor(const QImage &image)
{
    const int bands = (image.height() + kSampleEvery - 1) / kSampleEvery;
    const int rows = std::min(image.height(), bands * kSampleRows);
    QImage sample(image.width(), rows, image.format());
    if (sample.isNull())
        return kPngStored;
    sample.setColorTable(image.colorTable());
    int row = 0;
    for (int band = 0; band < bands && row < rows; ++band)
        for (int y = band * kSampleEvery; y < std::min(image.height(), band * kSampleEvery + kSampleRows) && row < rows;
             ++y)
            std::memcpy(sample.scanLine(row++), image.constScanLine(y), size_t(image.bytesPerLine()));
    const QByteArray packed = encodePicture(sample, "png", kPngFast);
    return !packed.isEmpty() && packed.size() * 4 <= sample.sizeInBytes() ? kPngFast : kPngStored;
}

// What this program puts on the clipboard: the picture itself, encoded only
// when another program asks, and only once per format.
//
// It deliberately does not list application/x-qt-image. Qt's X11 and Wayland
// plugins read that entry as "announce every format an image writer knows"
// (jpeg, ppm, 256-pixel ico and cur thumbnails...), each encoded on request
// with default settings; Wayland even encodes image/png itself from the
// QImage, ignoring the bytes below. A paste inside this program finds the
// picture through Image() instead, with nothing encoded at all.
class ClipboardPicture : public QMimeData
{
public:
    explicit ClipboardPicture(QImage image) : m_image(std::move(image)) {}

    const QImage &Image() const { return m_image; }

    QStringList formats() const override
    {
        if (m_image.isNull())
            return {};
        return {kPng, kBmp};
    }

    bool hasFormat(const QString &mimeType) const override { return formats().contains(mimeType); }

protected:
    QVariant retrieveData(const QString &mimeType, QMetaType) const override
    {
        if (!hasFormat(mimeType))
            return {};
        auto cached = m_encoded.constFind(mimeType);
        if (cached != m_encoded.cend())
            return *cached;

        // Runs inside the platform plugin's event handling, where an
        // exception must not go: a failed encoding is an empty answer, which
        // the other program sees as a refusal.
        try {
            const QByteArray bytes = mimeType == kPng ? encodePicture(m_image, "png", pngQualityFor(m_image))
                                                      : encodePicture(m_image, "bmp", -1);
            if (!bytes.isEmpty())
                m_encoded.insert(mimeType, bytes);
            return bytes;
        } catch (const std::bad_alloc &) {
            return QByteArray();
        }
    }

private:
    QImage m_image;
    mutable QHash<QString, QByteArray> m_encoded;
};

enum class Owner { Unknown, Nobody, Somebody };

// Whether anybody owns the clipboard, where the platform can tell (X11).
// Needed because Qt reports an owner that does not answer exactly as an
// empty clipboard.
Owner clipboardOwner()
{
    const std::optional<bool> owned = X11::SelectionHasOwner("CLIPBOARD");
    if (!owned)
        return Owner::Unknown;
    return *owned ? Owner::Somebody : Owner::Nobody;
}

// How much memory one decoded picture may take: half of the machine, since
// the encoded bytes, the slots and a later Copy's encodings live beside it.
qint64 pictureBudget()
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
bool fitsBudget(QSize size, QImage::Format format, qint64 budget)
{
    const int bits = format == QImage::Format_Invalid ? 32 : QImage::toPixelFormat(format).bitsPerPixel();
    const qint64 bytesPerLine = (qint64(size.width()) * std::max(bits, 1) + 31) / 32 * 4;
    return bytesPerLine <= budget / std::max(size.height(), 1);
}

// QImageReader's allocation limit is one setting for the whole program; lift
// it to the budget for one decode, and put it back afterwards.
class AllocationLimit
{
public:
    explicit AllocationLimit(qint64 bytes) : m_previous(QImageReader::allocationLimit())
    {
        QImageReader::setAllocationLimit(int(std::clamp<qint64>(bytes >> 20, 1, INT_MAX)));
    }
    ~AllocationLimit() { QImageReader::setAllocationLimit(m_previous); }
    AllocationLimit(const AllocationLimit &) = delete;
    AllocationLimit &operator=(const AllocationLimit &) = delete;

private:
    int m_previous;
};

bool isVectorFormat(const QByteArray &format)
{
    return format == "svg" || format == "svgz" || format == "pdf";
}

quint32 littleEndian(const QByteArray &bytes, int at, int size)
{
    quint32 value = 0;
    for (int i = size - 1; i >= 0; --i)
        value = (value << 8) | uchar(bytes[at + i]);
    return value;
}

// Qt's BMP and JPEG readers take data cut short as a whole picture, the
// missing rows black or grey; such a paste would damage the picture without
// a word. Other readers fail on it themselves.
bool isComplete(const QByteArray &bytes, const QByteArray &format)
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
        // never contains either marker, so this holds for progressive files
        // and ignores whatever a program appends after the picture.
        const qsizetype lastScan = bytes.lastIndexOf(QByteArrayLiteral("\xff\xda"));
        return lastScan >= 0 && bytes.lastIndexOf(QByteArrayLiteral("\xff\xd9")) > lastScan;
    }
    return true;
}

// Decodes one offered format. Returns a null image for data that is not a
// raster picture; throws EOutOfMemory for one too large to hold.
QImage decodePicture(const QByteArray &bytes, const QString &mimeType)
{
    const qint64 budget = pictureBudget();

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
        if (isVectorFormat(decoder) || !isComplete(bytes, decoder))
            return {};

        const QSize size = reader.size();
        const QImage::Format format = reader.imageFormat();
        if (size.isValid()) {
            if (size.isEmpty())
                return {};
            if (!fitsBudget(size, format, budget))
                throw EOutOfMemory();
        }

        AllocationLimit limit(budget);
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

// Offered types in the order they are tried: lossless before lossy, and
// icons only when nothing else is offered. An icon offered beside a better
// format is a 256-pixel thumbnail (Qt puts one there for every picture it
// copies), which must never stand in for the picture when the better format
// fails. Vector formats and metafiles are not raster pictures.
enum Rank { RankPng, RankBmp, RankTiff, RankLossless, RankOther, RankLossy, RankIcon, RankNone };

Rank rankOf(const QString &mimeType)
{
    const QString type = mimeType.toLower();
    if (!type.startsWith(QLatin1String("image/")))
        return RankNone;
    const QString sub = type.mid(6);
    if (sub.contains(QLatin1String("svg")) || sub.contains(QLatin1String("wmf")) ||
        sub.contains(QLatin1String("emf")) || sub.contains(QLatin1String("eps")))
        return RankNone;
    if (sub == QLatin1String("png") || sub == QLatin1String("x-png") || sub == QLatin1String("apng"))
        return RankPng;
    if (sub == QLatin1String("bmp") || sub == QLatin1String("x-bmp") || sub == QLatin1String("x-ms-bmp"))
        return RankBmp;
    if (sub == QLatin1String("tiff") || sub == QLatin1String("x-tiff"))
        return RankTiff;
    static const QStringList lossless{
        QStringLiteral("ppm"), QStringLiteral("pgm"), QStringLiteral("pbm"),
        QStringLiteral("x-portable-pixmap"), QStringLiteral("x-portable-graymap"),
        QStringLiteral("x-portable-bitmap"), QStringLiteral("x-portable-anymap"),
        QStringLiteral("xpm"), QStringLiteral("x-xpixmap"), QStringLiteral("xbm"), QStringLiteral("x-xbitmap"),
        QStringLiteral("gif"), QStringLiteral("x-tga"), QStringLiteral("x-targa"), QStringLiteral("qoi"),
    };
    if (lossless.contains(sub))
        return RankLossless;
    static const QStringList lossy{
        QStringLiteral("jpeg"), QStringLiteral("jpg"), QStringLiteral("pjpeg"), QStringLiteral("avif"),
        QStringLiteral("heic"), QStringLiteral("heif"),
    };
    if (lossy.contains(sub))
        return RankLossy;
    static const QStringList icons{
        QStringLiteral("ico"), QStringLiteral("x-icon"), QStringLiteral("vnd.microsoft.icon"),
        QStringLiteral("cur"), QStringLiteral("x-win-bitmap"), QStringLiteral("x-cursor"),
    };
    if (icons.contains(sub))
        return RankIcon;
    return RankOther;
}

QStringList candidates(const QStringList &offered)
{
    QList<std::pair<Rank, QString>> ranked;
    for (const QString &type : offered) {
        const Rank rank = rankOf(type);
        if (rank != RankNone)
            ranked.append({rank, type});
    }
    // Stable: among equals, the owner's own order of preference stands.
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    QStringList result;
    for (const auto &[rank, type] : ranked) {
        if (rank == RankIcon && !result.isEmpty())
            break;
        result.append(type);
    }
    return result;
}

// A clipboard owned inside this process: nothing crosses a socket, so the
// picture can be taken as it is.
std::optional<QImage> inProcessPicture(const QMimeData *data)
{
    if (auto *own = dynamic_cast<const ClipboardPicture *>(data))
        return own->Image();
    // The platform plugins' stand-ins for another program's offer derive from
    // Qt's internal QInternalMimeData; anything else was set in this process.
    if (!data->inherits("QInternalMimeData") && data->hasImage())
        return qvariant_cast<QImage>(data->imageData());
    return std::nullopt;
}

QImage readPicture(const QMimeData *data, Owner owner)
{
    if (std::optional<QImage> image = inProcessPicture(data)) {
        if (image->isNull() || image->width() == 0 || image->height() == 0)
            throw unsupportedFormat();
        return *image;
    }

    QElapsedTimer timer;
    timer.start();
    // One TARGETS request; never ask for application/x-qt-image here: Qt
    // answers it by trying every format a reader knows, each with a timeout.
    const QStringList offered = data->formats();
    if (offered.isEmpty()) {
        if (owner == Owner::Somebody && timer.elapsed() >= kNoAnswerMs)
            throw cannotOpen();
        throw unsupportedFormat();
    }

    for (const QString &type : candidates(offered)) {
        timer.restart();
        const QByteArray bytes = data->data(type);
        if (bytes.isEmpty()) {
            // An owner that stopped answering would cost the same wait again
            // for every further format.
            if (timer.elapsed() >= kNoAnswerMs)
                throw cannotOpen();
            continue;
        }
        QImage image = decodePicture(bytes, type);
        if (!image.isNull())
            return image;
    }
    throw unsupportedFormat();
}

} // namespace

void TClipboard::Open()
{
    systemClipboard();
    ++m_openCount;
}

void TClipboard::Close()
{
    if (m_openCount > 0)
        --m_openCount;
}

void TClipboard::Clear()
{
    TClipboardOpener opener(this);
    Offer(QImage());
}

QImage TClipboard::ReadBitmap()
{
    TClipboardOpener opener(this);
    try {
        QClipboard *clipboard = systemClipboard();
        const Owner owner = clipboardOwner();
        if (owner == Owner::Nobody)
            throw unsupportedFormat();
        const QMimeData *data = clipboard->mimeData(QClipboard::Clipboard);
        if (!data)
            throw unsupportedFormat();
        return readPicture(data, owner);
    } catch (const std::bad_alloc &) {
        throw EOutOfMemory();
    }
}

void TClipboard::Assign(const TBitmap *source)
{
    TClipboardOpener opener(this);
    Offer(source && !source->Empty() ? source->Image() : QImage());
}

// Takes the clipboard with this picture, or with nothing for a null image:
// owning it with an empty offer empties it for good, where giving it up
// would let a clipboard manager bring back what it held before.
void TClipboard::Offer(const QImage &image)
{
    QClipboard *clipboard = systemClipboard();
    ClipboardPicture *data = nullptr;
    try {
        data = new ClipboardPicture(image);
    } catch (const std::bad_alloc &) {
        throw EOutOfMemory();
    }
    clipboard->setMimeData(data, QClipboard::Clipboard);
    // On X11 ownsClipboard() says yes even when the server refused the new
    // owner (an older timestamp than the current owner's); mimeData() asks
    // the server and hands back our object only if we really are the owner.
    if (clipboard->mimeData(QClipboard::Clipboard) != data)
        throw cannotOpen();
}

TClipboard *Clipboard()
{
    static TClipboard clipboard;
    return &clipboard;
}
