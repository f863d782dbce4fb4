// The scan's roads on x86-64: SSE2 always, AVX2 with carry-less multiplication where the
// processor has them, and the portable one for the tests.
#include "engine/csv_index_scan.hpp"

namespace quorvane {

namespace {

bool processor_has_avx2() { return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("pclmul"); }

}  // namespace

simd_road fastest_road() {
  static const simd_road road = processor_has_avx2() ? simd_road::avx2 : simd_road::sse2;
  return road;
}

std::vector<simd_road> usable_roads() {
  std::vector<simd_road> roads{simd_road::portable, simd_road::sse2};
  if (processor_has_avx2()) roads.push_back(simd_road::avx2);
  return roads;
}

csv_scan scan_csv(char* text, std::size_t size, std::size_t from, simd_road road, const hand_reader& by_hand) {
  switch (road) {
    case simd_road::avx2: return scan_csv_avx2(text, size, from, by_hand);
    case simd_road::sse2: return scan_csv_sse2(text, size, from, by_hand);
    case simd_road::portable: break;
  }
  return scan_csv_portable(text, size, from, by_hand);
}

}  // namespace quorvane
