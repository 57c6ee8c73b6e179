// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QString>

#include <array>

// A fuzzer input is one byte that picks the type the bytes are offered
// under, then the bytes. The types are those a paste meets, a few labels
// that name no picture, and one no reader knows.
namespace DecodeInput {

inline const std::array<const char *, 16> &types()
{
    static const std::array<const char *, 16> list{
        "image/png",        "image/bmp",          "image/jpeg",        "image/gif",
        "image/tiff",       "image/webp",         "image/x-icon",      "image/x-win-bitmap",
        "image/x-tga",      "image/x-portable-pixmap", "image/x-xbitmap", "image/x-xpixmap",
        "image/vnd.wap.wbmp", "image/x-icns",     "image/svg+xml",     "application/octet-stream",
    };
    return list;
}

inline int selectorOf(const QString &type)
{
    for (size_t i = 0; i < types().size(); ++i)
        if (type == QLatin1String(types()[i]))
            return int(i);
    return int(types().size()) - 1;
}

} // namespace DecodeInput
