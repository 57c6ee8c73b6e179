// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#include "codecs/imagedecoding.h"

#include <algorithm>

namespace ImageDecoding {
namespace {

// Offered types in the order they are tried: lossless before lossy, icons
// only when nothing else is offered, and grey or 1-bit formats only when
// nothing else at all is. An icon offered beside a better format is a
// 256-pixel thumbnail (Qt puts one there for every picture it copies),
// which must never stand in for the picture when the better format fails.
// A PGM, PBM or XBM offered beside it (Qt 5 offers all three, the PGM ahead
// of its PPM) is the picture in grey or in black and white, and nothing in
// the decoded picture tells that its colours were dropped.
// Vector formats and metafiles are not raster pictures; QOI, AVIF and HEIF
// have no reader here (and no check for their completeness), so trying one
// would only cost its transfer before a format that can be read.
enum Rank { RankPng, RankBmp, RankTiff, RankLossless, RankOther, RankLossy, RankIcon, RankGrey, RankOneBit, RankNone };

Rank rankOf(const QString &mimeType)
{
    const QString type = mimeType.toLower();
    if (!type.startsWith(QLatin1String("image/")))
        return RankNone;
    const QString sub = type.mid(6);
    if (sub.contains(QLatin1String("svg")) || sub.contains(QLatin1String("wmf")) ||
        sub.contains(QLatin1String("emf")) || sub.contains(QLatin1String("eps")))
        return RankNone;
    static const QStringList unreadable{
        QStringLiteral("qoi"), QStringLiteral("avif"), QStringLiteral("heic"), QStringLiteral("heif"),
    };
    if (unreadable.contains(sub))
        return RankNone;
    if (sub == QLatin1String("png") || sub == QLatin1String("x-png") || sub == QLatin1String("apng"))
        return RankPng;
    if (sub == QLatin1String("bmp") || sub == QLatin1String("x-bmp") || sub == QLatin1String("x-ms-bmp"))
        return RankBmp;
    if (sub == QLatin1String("tiff") || sub == QLatin1String("x-tiff"))
        return RankTiff;
    static const QStringList oneBit{
        QStringLiteral("pbm"), QStringLiteral("x-portable-bitmap"),
        QStringLiteral("xbm"), QStringLiteral("x-xbitmap"),
    };
    if (oneBit.contains(sub))
        return RankOneBit;
    if (sub == QLatin1String("pgm") || sub == QLatin1String("x-portable-graymap"))
        return RankGrey;
    static const QStringList lossless{
        QStringLiteral("ppm"), QStringLiteral("x-portable-pixmap"), QStringLiteral("x-portable-anymap"), QStringLiteral("xpm"), QStringLiteral("x-xpixmap"),
        QStringLiteral("gif"), QStringLiteral("x-tga"), QStringLiteral("x-targa"),
    };
    if (lossless.contains(sub))
        return RankLossless;
    static const QStringList lossy{
        QStringLiteral("jpeg"), QStringLiteral("jpg"), QStringLiteral("pjpeg"),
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

} // namespace

QStringList rankedTypes(const QStringList &offered)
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
        // Sorted, so anything of another rank before these is richer.
        if (rank >= RankIcon && ranked.front().first != rank)
            break;
        result.append(type);
    }
    return result;
}

} // namespace ImageDecoding
