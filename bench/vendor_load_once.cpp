// One vendor-map load from the cache in a fresh process, timed from inside it: the load as
// every conversion pays it, with nothing warmed by an earlier round.
// usage: vendor_load_once CACHE_FOLDER   (prints milliseconds)
#include <chrono>
#include <cstdio>

#include "engine/vendors/vendor_source.hpp"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  quorvane::vendor_source source;
  source.cache_dir = argv[1];
  source.url = "https://127.0.0.1:9/";  // never reached: the cache is usable
  const auto start = std::chrono::steady_clock::now();
  const quorvane::vendor_map map = quorvane::load_oui_vendors(true, source);
  const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
  std::printf("%.3f %zu\n", took.count(), map.size());
  return 0;
}
