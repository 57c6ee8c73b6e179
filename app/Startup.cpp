/*
 * Makes sure a display can be reached before any toolkit object exists, then runs the caller's
 * steps inside a fresh application object. An exception that escapes those steps is turned into
 * text, written to stderr and, where the platform can show it, put in a message box. Either
 * failure ends in exit code 1; otherwise the steps' own result is returned.
 */
#include "app/Startup.h"

#include "toolkit/Exceptions.h"
#include "toolkit/Forms.h"

#include <QMessageBox>

#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>

bool DisplayAvailable()
{
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return true;
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        return false;
    xcb_connection_t *c = xcb_connect(nullptr, nullptr);
    // xcb_connect reports a failure through an error state on the object it returns, so a non-null
    // pointer proves nothing yet. A failed connection still has to be disconnected to free it.
    const bool ok = c && !xcb_connection_has_error(c);
    if (c)
        xcb_disconnect(c);
    return ok;
}

namespace {

QString Describe(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const Exception &e) {
        return e.Message();
    } catch (const std::exception &e) {
        return QString::fromLocal8Bit(e.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

void ReportFatal(const QString &message)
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

int RunProgram(int argc, char *argv[], const std::function<int()> &steps)
{
    if (!DisplayAvailable()) {
        std::fprintf(stderr,
                     "kolvatra: no graphical display found. Start it from an X11 or Wayland desktop "
                     "(DISPLAY or WAYLAND_DISPLAY must be set).\n");
        return 1;
    }
    // Built outside the try block so that it is still alive when the handler opens its message
    // box.
    TApplication app(argc, argv);
    try {
        return steps();
    } catch (...) {
        ReportFatal(Describe(std::current_exception()));
        return 1;
    }
}
