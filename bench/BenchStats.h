#pragma once

// What the benchmarks print beside their timings: medians, the time one run
// takes, and the machine's load while they ran; and the settling of the
// file system between two runs.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace BenchStats {

// The median of the values; -1 when there are none.
inline double median(std::vector<double> values)
{
    if (values.empty()) return -1;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Seconds one call of once took; -1 when it failed.
inline double seconds(const std::function<bool()>& once)
{
    const auto start = std::chrono::steady_clock::now();
    if (!once()) return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The one-minute load average; -1 when it cannot be read.
inline double loadAverage()
{
    double load[1] = {0};
    return getloadavg(load, 1) == 1 ? load[0] : -1;
}

// The one-, five- and fifteen-minute load averages, as "1.00 0.80 0.50".
inline std::string loadAverages()
{
    double load[3] = {0, 0, 0};
    if (getloadavg(load, 3) != 3) return "unknown";
    char text[64];
    std::snprintf(text, sizeof text, "%.2f %.2f %.2f", load[0], load[1], load[2]);
    return text;
}

// Writes out what the file system holding folder has not written yet, so
// that no side of a pair pays for what the run before it left.
inline void settle(const char* folder)
{
    const int fd = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::syncfs(fd);
    ::close(fd);
}

}  // namespace BenchStats
