// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#include "desktop.h"

#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QTest>

namespace Desktop {
namespace {

// Drives the desktop by running command-line tools and reading their text output. Calls to xdotool
// and xwininfo go through command(), which blocks for up to ten seconds and turns a timeout or a
// failed start into empty output; callers then report no windows, no active window or an invalid
// rectangle. pressUntil() repeats press(), which activates a window before sending keys, while
// grab() reads the screen through Qt.
QByteArray command(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(10000)) {
        p.kill();
        p.waitForFinished();
        return {};
    }
    return p.readAllStandardOutput().trimmed();
}

} // namespace

QByteArray xdotool(const QStringList &args)
{
    return command(QStringLiteral("xdotool"), args);
}

QStringList windows(const QString &title)
{
    const QString out = QString::fromLatin1(xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                     QStringLiteral("--name"), QStringLiteral("^%1$").arg(title)}));
    // Splitting an empty string yields one empty element, which would count as a window, so no
    // match is handled apart.
    return out.isEmpty() ? QStringList() : out.split(QLatin1Char('\n'));
}

QString activeWindow()
{
    return QString::fromLatin1(xdotool({QStringLiteral("getactivewindow")}));
}

void keys(const QString &keys)
{
    xdotool(QStringList{QStringLiteral("key")} + keys.split(QLatin1Char(' ')));
}

void press(const QString &window, const QString &keys)
{
    xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), window});
    Desktop::keys(keys);
}

bool pressUntil(const QString &window, const QString &keys, const std::function<bool()> &done, int attemptMs)
{
    for (int attempt = 0; attempt < 5; ++attempt) {
        press(window, keys);
        // Returns as soon as done() holds, handling events meanwhile; with 5000 ms, five failed
        // attempts wait 25 s, plus xdotool's own time.
        if (QTest::qWaitFor(done, attemptMs))
            return true;
    }
    return false;
}

QRect clientRect(const QString &window)
{
    const QString info = QString::fromLatin1(command(QStringLiteral("xwininfo"), {QStringLiteral("-id"), window}));
    auto value = [&](const char *label) {
        const qsizetype at = info.indexOf(QLatin1String(label));
        return at < 0 ? -1 : info.mid(at + qsizetype(qstrlen(label))).section(QLatin1Char('\n'), 0, 0).trimmed().toInt();
    };
    const QRect rect(value("Absolute upper-left X:"), value("Absolute upper-left Y:"), value("Width:"),
                     value("Height:"));
    // A missing label reads as -1, so a negative corner means not found; a window starting left of
    // or above the screen gives the same result.
    return rect.x() < 0 || rect.y() < 0 ? QRect() : rect;
}

QImage grab(const QRect &rect)
{
    return QGuiApplication::primaryScreen()
        ->grabWindow(0, rect.x(), rect.y(), rect.width(), rect.height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

QStringList missing()
{
    QStringList missing;
    for (const char *tool : {"xdotool", "xwininfo"})
        if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
            missing << QLatin1String(tool);
    return missing;
}

} // namespace Desktop
