// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QImage>

#include <memory>

class TBitmap;
namespace X11 {
class SelectionReader;
}

// The one system clipboard, as the commands see it: a raster picture in, a
// raster picture out. Every Open is matched by a Close, also when the work in
// between throws.
class TClipboard
{
public:
    TClipboard();
    ~TClipboard();
    TClipboard(const TClipboard &) = delete;
    TClipboard &operator=(const TClipboard &) = delete;

    // Nests; throws EClipboardException("Cannot open clipboard") when there
    // is no clipboard to open (no GUI application). X11 has no clipboard
    // lock, so an owner that does not answer shows up in ReadBitmap instead.
    void Open();
    void Close();
    bool IsOpen() const { return m_openCount > 0; }

    // The clipboard's picture, decoded; the clipboard itself is left as it is.
    // Throws EInvalidGraphic("Unsupported clipboard format") when it holds no
    // raster picture, EClipboardException("Cannot open clipboard") when its
    // owner does not answer in time, EOutOfMemory when the picture is too
    // large, EAbort when the wait was given up (Escape, or the program ends).
    // The window stays alive while it waits (PasteWait).
    QImage ReadBitmap();

    // Replaces everything the clipboard held with this picture. An empty
    // picture leaves the clipboard empty.
    void Assign(const TBitmap *source);

private:
    void offer(const QImage &image);

    int m_openCount = 0;
    std::unique_ptr<X11::SelectionReader> m_x11Reader;
};

// Created on first use; lives until the program ends.
TClipboard *Clipboard();

// Keeps the clipboard open for one scope.
class TClipboardOpener
{
public:
    explicit TClipboardOpener(TClipboard *clipboard) : m_clipboard(clipboard) { m_clipboard->Open(); }
    ~TClipboardOpener() { m_clipboard->Close(); }
    TClipboardOpener(const TClipboardOpener &) = delete;
    TClipboardOpener &operator=(const TClipboardOpener &) = delete;

private:
    TClipboard *m_clipboard;
};
