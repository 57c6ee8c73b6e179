// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

// Prints what the program's Wayland connection relay costs, inside
// tests/wayland/wl-session.sh: Qt on its own connection (--direct) or
// through the relay as the program starts it (--relayed, the default).
//
//   bench_waylandrelay [--direct|--relayed] [round trips] [frames]
//
// - a round trip to the compositor (wl_display_roundtrip on Qt's
//   connection): the latency every request that waits on an answer pays;
// - a window redrawn frame after frame (QPaintDeviceWindow::update, which Qt
//   drives by the compositor's frame callbacks): the interval between two
//   paints, and how long a paint waits after the request for it;
// - the time from the application object to the window's first paint.
#include "wayland/connectionrelay.h"
#include "wayland/registry.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPainter>
#include <QRasterWindow>

#include <wayland-client.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

struct Spread
{
    double median = 0, p99 = 0, max = 0;
};

Spread spread(std::vector<double> v)
{
    Spread s;
    if (v.empty())
        return s;
    std::sort(v.begin(), v.end());
    s.median = v[v.size() / 2];
    s.p99 = v[std::min(v.size() - 1, v.size() * 99 / 100)];
    s.max = v.back();
    return s;
}

class Frames : public QRasterWindow
{
public:
    // Times are taken on `clock`, started before the application object.
    Frames(int frames, const QElapsedTimer &clock) : m_frames(frames), m_clock(clock) {}

    qint64 firstPaintNs = -1;
    std::vector<double> intervalsMs, waitsMs;

protected:
    void paintEvent(QPaintEvent *) override
    {
        const qint64 now = m_clock.nsecsElapsed();
        if (firstPaintNs < 0)
            firstPaintNs = now;
        if (m_lastPaint >= 0)
            intervalsMs.push_back(double(now - m_lastPaint) / 1e6);
        if (m_requested >= 0)
            waitsMs.push_back(double(now - m_requested) / 1e6);
        m_lastPaint = now;
        QPainter p(this);
        p.fillRect(QRect(QPoint(0, 0), size()), QColor::fromHsv(int(intervalsMs.size() * 7 % 360), 200, 200));
        if (int(intervalsMs.size()) < m_frames) {
            m_requested = m_clock.nsecsElapsed();
            update(); // through requestUpdate, which Qt times by the frame callbacks
        } else {
            QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
        }
    }

private:
    int m_frames;
    const QElapsedTimer &m_clock;
    qint64 m_lastPaint = -1;
    qint64 m_requested = -1;
};

} // namespace

int main(int argc, char *argv[])
{
    bool relayed = true;
    std::vector<int> counts;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--direct"))
            relayed = false;
        else if (!std::strcmp(argv[i], "--relayed"))
            relayed = true;
        else
            counts.push_back(std::atoi(argv[i]));
    }
    const int roundTrips = counts.size() > 0 ? counts[0] : 2000;
    const int frames = counts.size() > 1 ? counts[1] : 300;
    qputenv("QT_QPA_PLATFORM", "wayland");

    QElapsedTimer start;
    start.start();
    std::unique_ptr<Wayland::ConnectionRelay> relay;
    if (relayed && !(relay = Wayland::ConnectionRelay::start())) {
        std::fprintf(stderr, "bench_waylandrelay: no compositor to relay\n");
        return 1;
    }
    QGuiApplication app(argc, argv);
    wl_display *display = WaylandRegistry::display();
    if (!display) {
        std::fprintf(stderr, "bench_waylandrelay: not on Wayland (run it inside tests/wayland/wl-session.sh)\n");
        return 1;
    }

    Frames window(frames, start);
    window.resize(400, 300);
    window.show();
    app.exec();

    std::vector<double> trips;
    trips.reserve(size_t(roundTrips));
    QElapsedTimer t;
    for (int i = 0; i < roundTrips; ++i) {
        t.start();
        wl_display_roundtrip(display);
        trips.push_back(double(t.nsecsElapsed()) / 1e3);
    }

    const Spread rt = spread(trips), iv = spread(window.intervalsMs), wt = spread(window.waitsMs);
    std::printf("%s: round trip median %.1f us, p99 %.1f us, max %.1f us (%d)\n", relayed ? "relayed" : "direct",
                rt.median, rt.p99, rt.max, roundTrips);
    std::printf("%s: frame interval median %.2f ms, p99 %.2f ms; paint after its request median %.2f ms, p99 %.2f ms (%d frames)\n",
                relayed ? "relayed" : "direct", iv.median, iv.p99, wt.median, wt.p99, int(window.intervalsMs.size()));
    std::printf("%s: first paint %.1f ms after start\n", relayed ? "relayed" : "direct",
                double(window.firstPaintNs) / 1e6);
    if (relay)
        std::printf("relayed: most held for Qt at once %zu bytes\n", relay->peakHeld());
    return 0;
}
