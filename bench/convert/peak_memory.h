// Peak resident memory of the benchmark process, reset before each measured run.
#ifndef CELVANE3D_BENCH_PEAK_MEMORY_H
#define CELVANE3D_BENCH_PEAK_MEMORY_H

#include <sys/resource.h>

#include <fstream>
#include <string>

namespace qorv::bench {

/// Resets the kernel's high-water mark of resident memory (VmHWM), when it allows it.
inline void reset_peak_memory() {
  std::ofstream clear("/proc/self/clear_refs");
  if (clear) clear << "5";
}

/// Peak resident memory in megabytes since the last reset: VmHWM, or the process-wide
/// getrusage maximum when /proc is not there.
inline double peak_memory_MB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.compare(0, 6, "VmHWM:") == 0) return std::stod(line.substr(6)) / 1024.0;
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_maxrss) / 1024.0;
}

}  // namespace qorv::bench

#endif  // CELVANE3D_BENCH_PEAK_MEMORY_H
