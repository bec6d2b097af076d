// The memory of the running process as Linux reports it, for the benchmarks' memory goals.
// Header only; thread-safe (each call reads /proc afresh).
#pragma once

#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>

namespace mirovane::bench {

// VmRSS (resident now) and VmHWM (peak resident) of this process in MB.
inline std::pair<double, double> memoryMb() {
  std::ifstream status("/proc/self/status");
  double rss = 0, hwm = 0;
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0)
      rss = std::atof(line.c_str() + 6) / 1024.0;
    if (line.rfind("VmHWM:", 0) == 0)
      hwm = std::atof(line.c_str() + 6) / 1024.0;
  }
  return {rss, hwm};
}

// Starts the peak resident size (VmHWM) afresh from the present size.
inline void resetPeakMemory() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

}  // namespace mirovane::bench
