// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#include "app/startup.h"

#include "toolkit/application.h"
#include "base/exceptions.h"
#include "x11/x11.h"

#include <QMessageBox>

#include <cstdio>

namespace {

// Whether some display server can be reached; without one the program
// explains that instead of failing inside the toolkit.
bool displayAvailable()
{
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return true;
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        return false;
    return X11::serverReachable();
}

void reportFatal(const QString &message)
{
    std::fprintf(stderr, "kolvatra: %s\n", qPrintable(message));
    const QString platform = QGuiApplication::platformName();
    if (!qApp || platform == QLatin1String("offscreen") || platform == QLatin1String("minimal"))
        return;
    // Owned by no window and not captioned with the program's title: the
    // program never got as far as having a window.
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Error"), message, QMessageBox::Ok);
    box.exec();
}

} // namespace

int runProgram(int argc, char *argv[], const std::function<int()> &steps)
{
    if (!displayAvailable()) {
        std::fprintf(stderr,
                     "kolvatra: no graphical display found. Start it from an X11 or Wayland desktop "
                     "(DISPLAY or WAYLAND_DISPLAY must be set).\n");
        return 1;
    }
    TApplication app(argc, argv);
    try {
        return steps();
    } catch (...) {
        reportFatal(messageOf(std::current_exception()));
        return 1;
    }
}
