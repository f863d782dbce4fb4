// convert_by_road ROAD INPUT OUTPUT: the converter's run with the survey scanned by one road
// (portable or sse2), the cache beside this program; for instruction counts of each.
#include <cstring>
#include <iostream>

#include "engine/run.hpp"

int main(int argc, char** argv) {
  using namespace quorvane;
  const char* const names[] = {"portable", "sse2"};
  for (const scan_road road : usable_roads()) {
    if (argc != 4 || std::strcmp(argv[1], names[static_cast<int>(road)]) != 0) continue;
    const run_result result = run_conversion(argv[2], argv[3], {}, road);
    std::cerr << result.message << '\n';
    return result.success ? 0 : 1;
  }
  std::cerr << "usage: convert_by_road portable|sse2 INPUT OUTPUT (a road this build takes)\n";
  return 2;
}
