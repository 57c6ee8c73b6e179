// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#include "base/realtimepriority.h"

#include <pthread.h>
#include <sched.h>

namespace {

// Whether the calling thread now runs at the lowest real-time priority
// (true) or as an ordinary thread.
bool setRealtime(bool realtime)
{
    sched_param param{};
    param.sched_priority = realtime ? sched_get_priority_min(SCHED_FIFO) : 0;
    return pthread_setschedparam(pthread_self(), realtime ? SCHED_FIFO : SCHED_OTHER, &param) == 0 && realtime;
}

} // namespace

RealtimePriority::RealtimePriority()
    : m_granted(setRealtime(true)), m_realtime(m_granted), m_woke(std::chrono::steady_clock::now())
{}

void RealtimePriority::waiting()
{
    if (m_granted && !m_realtime)
        m_realtime = setRealtime(true);
}

void RealtimePriority::woke()
{
    m_woke = std::chrono::steady_clock::now();
}

void RealtimePriority::working()
{
    if (m_realtime && std::chrono::steady_clock::now() - m_woke > kLongestAwake)
        m_realtime = setRealtime(false);
}
