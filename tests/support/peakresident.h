// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QtGlobal>

#include <fstream>
#include <string>

// The most memory the process has held at once, for a suite that bounds
// what a read holds.
namespace PeakResident {

// The largest the process has been since the last reset, in bytes; -1
// where the system does not tell.
inline qint64 peakResident()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return qint64(std::stoll(line.substr(6))) * 1024;
    return -1;
}

inline void resetPeakResident()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

} // namespace PeakResident
