// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#pragma once

#include <functional>

// Threads that make a Copy's encodings away from the event loop. Each lane
// runs its jobs one after the other, so that however fast Copies follow one
// another, a lane has at most one encoding under way and the memory it
// takes; a job whose result nobody wants any more ends before it starts.
// The threads are made on first use and joined at the application's end
// (its object's destruction), which waits only for the jobs under way.
namespace EncoderLanes {

// Runs `job` on the lane's thread, after the jobs queued before it. `job`
// is called with true when it is to give up at once instead, on the
// calling thread: at the application's end for those still queued, and
// at once where there is no application.
void run(int lane, std::function<void(bool giveUp)> job);

// Waits for the jobs under way and gives up those queued; later run()s
// start the threads anew. Called by itself at the application's end.
void finish();

} // namespace EncoderLanes
