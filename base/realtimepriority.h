// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#pragma once

#include <chrono>

// The priority of a thread that must have a processor the moment another
// program writes to it, because the other program takes a full buffer for
// an error: the lowest real-time priority (SCHED_FIFO), which wakes it ahead
// of every ordinary thread. A program gets it where it may (root,
// CAP_SYS_NICE, an RLIMIT_RTPRIO above zero) and the thread runs as any
// other elsewhere. A real-time thread that never waited would hold its
// processor against every ordinary one, so one awake for longer than
// kLongestAwake at a stretch is ordinary until it next waits.
//
// Made, and used, by the thread itself. Uses no Qt, so that a plain
// libwayland client can have it too.
class RealtimePriority
{
public:
    // Work between two waits that is still brief: a burst from the other
    // program takes a few milliseconds.
    static constexpr std::chrono::milliseconds kLongestAwake{20};

    // Asks for the real-time priority for the calling thread.
    RealtimePriority();
    RealtimePriority(const RealtimePriority &) = delete;
    RealtimePriority &operator=(const RealtimePriority &) = delete;

    // Whether the program may have it at all.
    bool granted() const { return m_granted; }

    // Before the thread waits: real-time again, where it went ordinary.
    void waiting();
    // Once it woke: its stretch awake begins.
    void woke();
    // Between pieces of work: ordinary once awake too long.
    void working();

private:
    bool m_granted = false;
    bool m_realtime = false;
    std::chrono::steady_clock::time_point m_woke;
};
