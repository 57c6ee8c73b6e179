// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#include "clipboard/clipboard.h"

#include "controls/bitmap.h"
#include "clipboard/clipboardoffer.h"
#include "clipboard/pastewait.h"
#include "base/exceptions.h"
#include "codecs/formatchoice.h"
#include "codecs/imagecompleteness.h"
#include "codecs/imagedecoding.h"
#include "codecs/memorybudget.h"
#include "codecs/pngstream.h"
#include "wayland/selectionreader.h"
#include "wayland/selectionsource.h"
#include "x11/x11.h"
#include "x11/selectionowner.h"
#include "x11/selectionreader.h"

#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMimeData>

#include <memory>
#include <new>
#include <optional>
#include <type_traits>

namespace {

// A platform plugin that gives up on an owner returns empty data, as does an
// owner that refuses a request; only the time taken tells them apart. An
// owner that refuses answers at once, while the plugins wait 1 s (Wayland)
// or 5 s (X11) before giving up.
constexpr qint64 kNoAnswerMs = 900;

// Waits on another program's X11 clipboard. GTK 3, Qt 5, GIMP, Firefox and
// LibreOffice take 11 to 17 s to encode a 6000 x 6000 PNG and answer nothing
// else meanwhile, and GTK's own reader waits 30 s, so once the owner has
// listed its formats the read waits that long; the window stays alive
// meanwhile and Escape gives up. A program that cannot even list its
// formats within 4 s is taken for hung, and a transfer with no byte for 4 s
// makes no progress. A format not answered within 1 s gets the next one
// asked for beside it, for owners that answer one format while they still
// encode another.
constexpr X11::SelectionReader::Timing kX11Timing{4000, 1000, 30000, 4000};

// Waits on another program's Wayland clipboard: a program that takes its
// time over a big PNG (GTK, Qt 5) is given as long as GTK's own reader
// gives, 30 s once the formats are known, and a format with no byte for 4 s
// makes no progress. The compositor hands over the offer itself at once.
constexpr Wayland::SelectionReader::Timing kWaylandTiming{4000, 1000, 30000, 4000};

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

enum class Owner { Unknown, Nobody, Somebody };

// Whether anybody owns the clipboard, where the platform can tell (X11).
// Needed because Qt reports an owner that does not answer exactly as an
// empty clipboard.
Owner clipboardOwner()
{
    const std::optional<bool> owned = X11::selectionHasOwner("CLIPBOARD");
    if (!owned)
        return Owner::Unknown;
    return *owned ? Owner::Somebody : Owner::Nobody;
}

// This program's own Copy, read back while it still owns the clipboard: the
// picture can be taken as it is, with nothing encoded or decoded.
std::optional<QImage> inProcessPicture(const QMimeData *data)
{
    if (auto *own = dynamic_cast<const ImageOffer *>(data))
        return own->image();
    return std::nullopt;
}

QImage checkedInProcess(const QImage &image)
{
    if (image.isNull() || image.width() == 0 || image.height() == 0)
        throw unsupportedFormat();
    return image;
}

bool isPngType(const QString &type)
{
    return type.compare(QLatin1String("image/png"), Qt::CaseInsensitive) == 0 ||
           type.compare(QLatin1String("image/x-png"), Qt::CaseInsensitive) == 0;
}

// Another program's offer, read by a reader of our own (X11: a connection of
// our own; Wayland: pipes of our own on Qt's connection), so that every wait
// is bounded by us rather than by Qt's fixed timeouts. One engine for both:
// the same ranking, the same choice of what may be taken ahead of a better
// format, a PNG decoded as its pieces come, the window alive meanwhile, and
// the same message for each way a read ends.
template <class Reader>
QImage readOtherProgram(Reader &reader, const typename Reader::Timing &timing)
{
    // The X11 reader can let go of the pieces it hands on, and the stream
    // then keeps only what it must; the Wayland reader keeps them.
    constexpr bool readerLetsGo = std::is_same_v<Reader, X11::SelectionReader>;
    const qint64 budget = MemoryBudget::pictureBytes();
    // A big PNG comes in pieces; decoding them as they come overlaps the
    // transfer. One format at a time: the first PNG to arrive in pieces.
    // Other formats stay whole with the reader, whose choice of what may be
    // taken ahead reads their headers. So does a PNG asked for again after
    // it came cut short: the stream holds the transfer up while the
    // decoding catches up, and a reader that falls behind is what makes a
    // bridge between clipboards cut a transfer short.
    std::unique_ptr<PngStream> stream;
    QString streamed;
    const auto observe = [&](const QString &type, qint64, const char *piece, qsizetype size) {
        if (!stream && streamed.isEmpty() && isPngType(type)) {
            streamed = type;
            stream = std::make_unique<PngStream>(budget, readerLetsGo ? PngStream::Keeping::Stream
                                                                      : PngStream::Keeping::Caller);
        }
        if (stream && type == streamed) {
            if constexpr (readerLetsGo)
                reader.dropObserved();
            stream->feed(piece, size);
        }
    };
    QImage image;
    const auto accept = [&](const QString &type, const QByteArray &bytes) {
        // A picture cut short is never taken; it is let go without being
        // decoded, stream and all, so that the reader goes straight back to
        // the transfers still under way: a bridge that cut one short cuts
        // the others too while their reader is busy elsewhere.
        if (isCutShort(bytes)) {
            if (type == streamed)
                stream.reset();
            return false;
        }
        if (stream && type == streamed) {
            const std::unique_ptr<PngStream> finished = std::move(stream);
            if constexpr (readerLetsGo) {
                image = finished->finish(type);
                return !image.isNull();
            }
            image = finished->finish(bytes);
            if (!image.isNull())
                return true;
        }
        image = ImageDecoding::decode(bytes, type, budget);
        return !image.isNull();
    };
    using Outcome = typename Reader::Outcome;
    PasteWait wait;
    switch (reader.read(&ImageDecoding::rankedTypes, &FormatChoice::mayTakeNow, &FormatChoice::askAgain, accept,
                        timing, budget, observe, wait.idleFunction())) {
    case Outcome::Accepted:
        return image;
    case Outcome::GivenUp:
        throw EAbort();
    case Outcome::NoAnswer:
        throw cannotOpen();
    case Outcome::NoOwner:
    case Outcome::NothingTaken:
        break;
    }
    throw unsupportedFormat();
}

QImage readPicture(const QMimeData *data, Owner owner)
{
    if (std::optional<QImage> image = inProcessPicture(data))
        return checkedInProcess(*image);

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

    const qint64 budget = MemoryBudget::pictureBytes();
    for (const QString &type : ImageDecoding::rankedTypes(offered)) {
        timer.restart();
        const QByteArray bytes = data->data(type);
        if (bytes.isEmpty()) {
            // An owner that stopped answering would cost the same wait again
            // for every further format.
            if (timer.elapsed() >= kNoAnswerMs)
                throw cannotOpen();
            continue;
        }
        QImage image = ImageDecoding::decode(bytes, type, budget);
        if (!image.isNull())
            return image;
    }
    throw unsupportedFormat();
}

} // namespace

TClipboard::TClipboard() = default;

TClipboard::~TClipboard() = default;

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

QImage TClipboard::ReadBitmap()
{
    TClipboardOpener opener(this);
    try {
        QClipboard *clipboard = systemClipboard();
        // Our own Copy on Wayland: Qt would read it through a pipe from the
        // very thread that has to serve it.
        if (WaylandClipboard *wayland = WaylandClipboard::instance(); wayland && wayland->selection())
            return readPicture(wayland->selection(), Owner::Somebody);
        if (QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) {
            if (!m_waylandReader)
                m_waylandReader = std::make_unique<Wayland::SelectionReader>();
            if (m_waylandReader->connected())
                return readOtherProgram(*m_waylandReader, kWaylandTiming);
        }
        if (QGuiApplication::platformName() == QLatin1String("xcb")) {
            if (!m_x11Reader)
                m_x11Reader = std::make_unique<X11::SelectionReader>();
            if (m_x11Reader->connected()) {
                // Our own offer is answered from memory: this thread could
                // not answer a request for it while it waits.
                if (X11::SelectionOwner *own = X11::SelectionOwner::instance())
                    if (const QMimeData *data = own->selection())
                        return readPicture(data, Owner::Somebody);
                if (const QMimeData *data = clipboard->mimeData(QClipboard::Clipboard))
                    if (std::optional<QImage> image = inProcessPicture(data))
                        return checkedInProcess(*image);
                return readOtherProgram(*m_x11Reader, kX11Timing);
            }
        }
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
    offer(source && !source->Empty() ? source->Image() : QImage());
}

// Takes the clipboard with this picture, or with nothing for a null image:
// owning it with an empty offer empties it for good, where giving it up
// would let a clipboard manager bring back what it held before.
void TClipboard::offer(const QImage &image)
{
    QClipboard *clipboard = systemClipboard();
    ImageOffer *data = nullptr;
    try {
        data = new ImageOffer(image);
    } catch (const std::bad_alloc &) {
        throw EOutOfMemory();
    }
    // On Wayland the program serves its selection itself, from the loop.
    if (WaylandClipboard *wayland = WaylandClipboard::instance()) {
        if (!wayland->setSelection(std::unique_ptr<QMimeData>(data)))
            throw cannotOpen();
        return;
    }
    // On X11 too, where Qt's plugin hands big data over slowly; Qt's own
    // clipboard remains for when no connection of our own can be made.
    if (X11::SelectionOwner *x11 = X11::SelectionOwner::instance()) {
        if (!x11->setSelection(std::unique_ptr<QMimeData>(data)))
            throw cannotOpen();
        return;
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

void TBitmap::Assign(TClipboard *source)
{
    // Read completely before touching anything, so a failing paste keeps the old picture.
    SetImage(source->ReadBitmap());
}
