// Temporary minimal version by the lead so the library links; the clipboard helper replaces this file.
#include "toolkit/Clipbrd.h"
#include "toolkit/Exceptions.h"
#include "toolkit/Graphics.h"
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
void TClipboard::Open() { ++m_openCount; }
void TClipboard::Close() { if (m_openCount > 0) --m_openCount; }
void TClipboard::Clear() { QGuiApplication::clipboard()->setMimeData(new QMimeData); }
QImage TClipboard::ReadBitmap()
{
    TClipboardOpener open(this);
    const QMimeData *data = QGuiApplication::clipboard()->mimeData();
    if (!data || !data->hasImage()) throw EInvalidGraphic(QStringLiteral("Unsupported clipboard format"));
    QImage image = qvariant_cast<QImage>(data->imageData());
    if (image.isNull()) throw EInvalidGraphic(QStringLiteral("Unsupported clipboard format"));
    return image;
}
void TClipboard::Assign(const TBitmap *source)
{
    TClipboardOpener open(this);
    if (!source || source->Empty()) { Clear(); return; }
    QGuiApplication::clipboard()->setImage(source->Image());
}
TClipboard *Clipboard() { static TClipboard clipboard; return &clipboard; }
