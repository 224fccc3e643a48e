#pragma once
// The one line format of every benchmark program that scripts/bench.sh reads:
//   figure <name> round <n> value <x> baseline <y> unit <unit>
// bench.sh prints value / baseline per round and their minimum, median and maximum.

#include <algorithm>
#include <cstdio>
#include <vector>

namespace bench {

inline double Median(std::vector<double> samples) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  const std::size_t middle = samples.size() / 2;
  return samples.size() % 2 == 1 ? samples[middle] : (samples[middle - 1] + samples[middle]) / 2;
}

inline void Report(const char* figure, int round, double value, double baseline, const char* unit) {
  std::printf("figure %s round %d value %.3f baseline %.3f unit %s\n", figure, round, value, baseline, unit);
  std::fflush(stdout);
}

}  // namespace bench
