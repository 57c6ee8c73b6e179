// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#pragma once

#include <functional>

// Runs the program's start-up steps inside a fresh application object. A
// failure that escapes them (the main window could not be built) is reported
// in a box of its own, or on stderr where no box can be shown, and the
// process ends with exit code 1.
int runProgram(int argc, char *argv[], const std::function<int()> &steps);
