// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#include "clipboard/encoderlanes.h"

#include <QCoreApplication>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace EncoderLanes {
namespace {

using Job = std::function<void(bool)>;

// A third of the processor time a thread of ordinary priority gets where
// both want it all: enough to keep the window first, not so little that
// the program's end, which waits for the encodings under way, drags on
// when the machine is busy.
constexpr int kNice = 5;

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
    // Never destroyed: the threads are joined at the application's end, and
    // an offer let go after that still finds the lanes.
    static Lanes *all = new Lanes;
    return *all;
}

void serve(int lane)
{
    // Below the event loop's thread, so that on a busy machine the window
    // goes first; the encoders' own threads take this over from here.
    const sched_param batch{};
    pthread_setschedparam(pthread_self(), SCHED_BATCH, &batch);
    setpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid)), kNice);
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
    // Without an application (also while its object goes) nothing would
    // join a thread, nor wait for what it makes.
    if (!QCoreApplication::instance()) {
        job(true);
        return;
    }
    Lanes &all = lanes();
    {
        std::lock_guard lock(all.mutex);
        if (!all.routineAdded) {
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
