#include "toolkit/clipboard.h"

#include "toolkit/bitmap.h"
#include "toolkit/clipboardoffer.h"
#include "toolkit/exceptions.h"
#include "toolkit/imagedecoding.h"
#include "toolkit/waylandclipboard.h"
#include "toolkit/x11.h"

#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMimeData>

#include <memory>
#include <new>
#include <optional>

namespace {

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
        QImage image = ImageDecoding::decode(bytes, type);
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

QImage TClipboard::ReadBitmap()
{
    TClipboardOpener opener(this);
    try {
        QClipboard *clipboard = systemClipboard();
        // Our own Copy on Wayland: Qt would read it through a pipe from the
        // very thread that has to serve it.
        if (WaylandClipboard *wayland = WaylandClipboard::instance(); wayland && wayland->selection())
            return readPicture(wayland->selection(), Owner::Somebody);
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
