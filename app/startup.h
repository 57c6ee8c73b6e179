// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#pragma once

#include <functional>

// Runs the program's start-up steps inside a fresh application object.
//
// Where no display can be opened (nothing set, a Wayland socket without a
// compositor, no X server at DISPLAY, a platform plugin that is missing or
// does not start), the program says so on the standard error in one line
// naming each display it tried, and exits with 1, before the toolkit can
// abort.
//
// A failure that escapes the steps (the main window could not be built) is
// reported in a box of its own, or on stderr where no box can be shown, and
// the process ends with exit code 1.
int runProgram(int argc, char *argv[], const std::function<int()> &steps);
