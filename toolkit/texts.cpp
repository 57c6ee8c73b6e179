// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#include "toolkit/texts.h"

#include <QFileInfo>

namespace Texts {

QString titleFromExecutable(const QString &path)
{
    QString name = QFileInfo(path).fileName();
    const qsizetype dot = name.indexOf(QLatin1Char('.'));
    if (dot >= 0)
        name.truncate(dot);
    if (name.size() > 1)
        name = name.left(1) + name.mid(1).toLower();
    if (name.size() > 255) {
        qsizetype cut = 255;
        // Never leave half of a surrogate pair at the end.
        if (name.at(cut - 1).isHighSurrogate())
            --cut;
        name.truncate(cut);
    }
    return name;
}

QString errorText(const QString &message)
{
    if (!message.isEmpty() && message.back().unicode() > u'.')
        return message + QLatin1Char('.');
    return message;
}

} // namespace Texts
