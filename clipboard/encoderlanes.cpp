// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#include "clipboard/encoderlanes.h"

#include <QCoreApplication>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace EncoderLanes {
namespace {

using Job = std::function<void(bool)>;

struct Lane
{
    std::thread thread;
    std::deque<Job> queue;
};

struct Lanes
{
    std::mutex mutex;
    std::condition_variable work;
    std::map<int, Lane> lanes;
    bool stopping = false;
    bool routineAdded = false;
};

Lanes &lanes()
{
    // Never destroyed: a Copy may still be under way when static objects go.
    static Lanes *all = new Lanes;
    return *all;
}

void serve(int lane)
{
    Lanes &all = lanes();
    std::unique_lock lock(all.mutex);
    for (;;) {
        all.work.wait(lock, [&] { return all.stopping || !all.lanes[lane].queue.empty(); });
        if (all.stopping)
            return;
        Job job = std::move(all.lanes[lane].queue.front());
        all.lanes[lane].queue.pop_front();
        lock.unlock();
        job(false);
        // Whatever the job holds goes before the next one starts.
        job = nullptr;
        lock.lock();
    }
}

} // namespace

void run(int lane, std::function<void(bool)> job)
{
    Lanes &all = lanes();
    {
        std::lock_guard lock(all.mutex);
        if (!all.routineAdded && QCoreApplication::instance()) {
            // Before the application's objects are gone, and with them
            // anything a job would tell of its end.
            qAddPostRoutine(finish);
            all.routineAdded = true;
        }
        Lane &target = all.lanes[lane];
        target.queue.push_back(std::move(job));
        if (!target.thread.joinable())
            target.thread = std::thread(serve, lane);
    }
    all.work.notify_all();
}

void finish()
{
    Lanes &all = lanes();
    std::map<int, Lane> stopped;
    {
        std::lock_guard lock(all.mutex);
        all.stopping = true;
        all.routineAdded = false;
    }
    all.work.notify_all();
    for (auto &[index, lane] : all.lanes)
        if (lane.thread.joinable())
            lane.thread.join();
    {
        std::lock_guard lock(all.mutex);
        stopped.swap(all.lanes);
        all.stopping = false;
    }
    for (auto &[index, lane] : stopped)
        for (Job &job : lane.queue)
            job(true);
}

} // namespace EncoderLanes
