// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#include "app/startup.h"

#include "toolkit/application.h"
#include "base/exceptions.h"
#include "wayland/compositor.h"
#include "wayland/connectionrelay.h"
#include "x11/x11.h"

#include <QMessageBox>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <unistd.h>
#include <vector>

namespace {

struct Attempt {
    QByteArray platform;            // the plugin's key: "xcb", "wayland", "offscreen"...
    QString what;                   // as the user knows it: "X11 at DISPLAY=:0"
    std::optional<QString> failure; // why it cannot work, where that is known before Qt tries
};

// The platforms Qt's start-up will try, in its order: those of the
// -platform argument, else of QT_QPA_PLATFORM (then *namedBy says which),
// else Wayland where the session is one and X11 where DISPLAY is set, and
// X11, Qt's default, last.
QList<QByteArray> platformsQtTries(int argc, char *argv[], QString *namedBy)
{
    for (int i = 1; i + 1 < argc; ++i) {
        if (!std::strcmp(argv[i], "-platform") || !std::strcmp(argv[i], "--platform")) {
            *namedBy = QStringLiteral("-platform %1").arg(QString::fromLocal8Bit(argv[i + 1]));
            return QByteArray(argv[i + 1]).split(';');
        }
    }
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        *namedBy = QStringLiteral("QT_QPA_PLATFORM=%1").arg(qEnvironmentVariable("QT_QPA_PLATFORM"));
        return qgetenv("QT_QPA_PLATFORM").split(';');
    }
    QList<QByteArray> order;
    if (qEnvironmentVariableIsSet("DISPLAY"))
        order << "xcb";
    if (qEnvironmentVariableIsSet("WAYLAND_DISPLAY") || qgetenv("XDG_SESSION_TYPE") == "wayland")
        order.prepend("wayland");
    if (!order.contains("xcb"))
        order << "xcb";
    return order;
}

struct StartPlan {
    QString namedBy; // empty where the platforms are Qt's own choice
    std::vector<Attempt> attempts;
};

StartPlan probe(int argc, char *argv[])
{
    StartPlan plan;
    for (const QByteArray &entry : platformsQtTries(argc, argv, &plan.namedBy)) {
        Attempt a;
        a.platform = entry.split(':').first();
        if (a.platform == "xcb") {
            if (qEnvironmentVariableIsEmpty("DISPLAY")) {
                a.what = QStringLiteral("X11");
                a.failure = QStringLiteral("DISPLAY is not set");
            } else {
                a.what = QStringLiteral("X11 at DISPLAY=%1").arg(qEnvironmentVariable("DISPLAY"));
                if (!X11::serverReachable())
                    a.failure = QStringLiteral("no X server answers");
            }
        } else if (a.platform.startsWith("wayland")) {
            a.what = qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
                ? QStringLiteral("Wayland at wayland-0")
                : QStringLiteral("Wayland at WAYLAND_DISPLAY=%1").arg(qEnvironmentVariable("WAYLAND_DISPLAY"));
            a.failure = Wayland::compositorUnreachable();
        } else {
            a.what = QStringLiteral("the Qt platform \"%1\"").arg(QString::fromLocal8Bit(entry));
        }
        plan.attempts.push_back(a);
    }
    return plan;
}

void printFailure(const StartPlan &plan)
{
    QStringList tried;
    for (const Attempt &a : plan.attempts)
        tried << QStringLiteral("%1 (%2)").arg(a.what, a.failure.value_or(QStringLiteral("Qt could not start it")));
    QString line = QStringLiteral("kolvatra: no graphical display could be opened; tried ");
    if (!plan.namedBy.isEmpty())
        line += QStringLiteral("(as %1 asks) ").arg(plan.namedBy);
    line += tried.join(QStringLiteral(", then ")) + QStringLiteral(". Start it from an X11 or Wayland desktop");
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") && plan.namedBy.isEmpty())
        line += QStringLiteral(" (DISPLAY or WAYLAND_DISPLAY must be set)");
    std::fprintf(stderr, "%s.\n", qPrintable(line));
    std::fflush(stderr);
}

// While the application object is built, Qt's platform plugins say on the
// standard error what they tried, and when none starts Qt aborts. What they
// say is held back: a start that succeeds passes it on afterwards, one that
// fails says it in the program's own one line and exits with 1.
class PlatformStartWatch
{
public:
    explicit PlatformStartWatch(StartPlan plan) : m_plan(std::move(plan))
    {
        s_watch = this;
        m_previous = qInstallMessageHandler(&PlatformStartWatch::handle);
    }
    ~PlatformStartWatch()
    {
        qInstallMessageHandler(m_previous);
        s_watch = nullptr;
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const Held &h : m_held) {
            const auto text = [](const QByteArray &b) { return b.isNull() ? nullptr : b.constData(); };
            const QMessageLogContext context(text(h.file), h.line, text(h.function), text(h.category));
            m_previous(h.type, context, h.message);
        }
    }
    PlatformStartWatch(const PlatformStartWatch &) = delete;
    PlatformStartWatch &operator=(const PlatformStartWatch &) = delete;

    static inline const QString kHungUp = QStringLiteral("the compositor hung up as Qt started");

    // Qt can finish starting on a connection the compositor has hung up
    // (with a stand-in screen, when the hang-up came before the outputs),
    // and says so only later, in its own words. Asked while Qt's message
    // would still come here, so that the start fails in the program's one
    // line whichever thread finds the hang-up first.
    void checkWaylandConnection()
    {
        if (!Wayland::qtConnectionLost())
            return;
        std::lock_guard<std::mutex> lock(m_mutex);
        failWayland(kHungUp);
    }

private:
    struct Held {
        QtMsgType type;
        QByteArray file, function, category;
        int line;
        QString message;
    };

    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        if (PlatformStartWatch *watch = s_watch)
            watch->take(type, context, message);
        else
            qt_message_output(type, context, message);
    }

    void take(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (type == QtFatalMsg) {
            // Either none of the plugins started, or the one being tried gave
            // up in its own words (eglfs without a DRM device).
            const bool noneStarted = message.contains(QLatin1String("no Qt platform plugin could be initialized"));
            for (Attempt &a : m_plan.attempts) {
                if (a.failure)
                    continue;
                a.failure = reasonQtGave(a.platform);
                if (!a.failure && !noneStarted) {
                    a.failure = QStringLiteral("Qt could not start it: %1").arg(message.section(QLatin1Char('\n'), 0, 0));
                    break;
                }
            }
            printFailure(m_plan);
            // Qt is half way through building its application object;
            // nothing of it can be torn down in order.
            _exit(1);
        }
        // Qt's Wayland plugin says this as the compositor hangs up, and ends
        // the program itself the moment it has said it.
        if (message.startsWith(QLatin1String("The Wayland connection")))
            failWayland(message.contains(QLatin1String("broke"))
                            ? kHungUp
                            : QStringLiteral("Qt could not start it: %1").arg(message.section(QLatin1Char('\n'), 0, 0)));
        m_held.push_back({type, context.file, context.function, context.category, context.line, message});
    }

    // Ends the program as a start on Wayland that failed for `why`, where
    // Wayland is what Qt was trying; Qt tries no other platform after it.
    void failWayland(const QString &why)
    {
        const auto wayland = std::find_if(m_plan.attempts.begin(), m_plan.attempts.end(), [](const Attempt &a) {
            return !a.failure && a.platform.startsWith("wayland");
        });
        if (wayland == m_plan.attempts.end())
            return;
        wayland->failure = why;
        m_plan.attempts.erase(wayland + 1, m_plan.attempts.end());
        printFailure(m_plan);
        _exit(1);
    }

    std::optional<QString> reasonQtGave(const QByteArray &platform) const
    {
        const QString quoted = QStringLiteral("\"%1\"").arg(QString::fromLocal8Bit(platform));
        for (const Held &h : m_held) {
            if (!h.message.contains(quoted) || !h.message.contains(QLatin1String("Could not find")))
                continue;
            if (platform.startsWith("wayland"))
                return QStringLiteral("Qt's Wayland plugin is not installed, Debian package qt6-wayland");
            return QStringLiteral("no such Qt platform plugin is installed");
        }
        return std::nullopt;
    }

    static std::atomic<PlatformStartWatch *> s_watch;
    StartPlan m_plan;
    QtMessageHandler m_previous = nullptr;
    std::mutex m_mutex;
    std::vector<Held> m_held;
};

std::atomic<PlatformStartWatch *> PlatformStartWatch::s_watch{nullptr};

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
    StartPlan plan = probe(argc, argv);
    if (std::all_of(plan.attempts.begin(), plan.attempts.end(), [](const Attempt &a) { return bool(a.failure); })) {
        printFailure(plan);
        return 1;
    }
    // Qt's Wayland connection through a relay of the program's own, which
    // reads the compositor at once: the compositor drops a client whose
    // socket fills, and it sends a long list of offered types in one burst.
    std::unique_ptr<Wayland::ConnectionRelay> relay;
    if (plan.attempts.front().platform.startsWith("wayland") && !plan.attempts.front().failure)
        relay = Wayland::ConnectionRelay::start();
    std::optional<PlatformStartWatch> watch(std::in_place, std::move(plan));
    TApplication app(argc, argv);
    watch->checkWaylandConnection();
    watch.reset();
    // libwayland takes WAYLAND_SOCKET out of the environment as it takes
    // the socket; where Qt started on another platform, nothing took it,
    // and no program the session starts later may find it.
    if (relay && (qEnvironmentVariableIsSet("WAYLAND_SOCKET")
                  || !QGuiApplication::platformName().startsWith(QLatin1String("wayland")))) {
        qunsetenv("WAYLAND_SOCKET");
        relay.reset();
    }
    try {
        return steps();
    } catch (...) {
        reportFatal(messageOf(std::current_exception()));
        return 1;
    }
}
