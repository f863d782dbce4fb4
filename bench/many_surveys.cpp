// many_surveys FOLDER COUNT: COUNT surveys in COUNT folders of FOLDER, as `quorvane
// */WigleWifi*.csv` gives them over a card of logs, each with the name the app gives its first.
// Prints the seconds of the check that no two share an output, alone (the last survey a second
// path of the first, so that the check runs over all of them and nothing is written), then of
// the whole conversion of all of them. The vendor list is a small cache in FOLDER.
#include <chrono>
#include <cstdio>
#include <functional>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/run.hpp"

namespace {

const char* const SURVEY =
    "WigleWifi-1.6,appRelease=2.70\r\n"
    "MAC,SSID,AuthMode,FirstSeen,Channel,Frequency,RSSI,CurrentLatitude,CurrentLongitude,AltitudeMeters,"
    "AccuracyMeters,RCOIs,MfgrId,Type\r\n"
    "00:1a:2b:3c:4d:5e,Home,[WPA2],2024-06-01 08:00:00,6,2437,-61,47.6,-122.3,54.2,3.9,,,WIFI\r\n";

double seconds_of(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: many_surveys FOLDER COUNT\n");
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  const int count = std::stoi(argv[2]);
  std::vector<std::string> inputs;
  for (int i = 0; i < count; ++i) {
    const std::filesystem::path day = folder / ("log" + std::to_string(i));
    std::filesystem::create_directories(day);
    std::ofstream(day / "WigleWifi_1.csv", std::ios::binary) << SURVEY;
    std::filesystem::remove(day / "WigleWifi_1_converted.csv");
    inputs.push_back((day / "WigleWifi_1.csv").string());
  }
  std::ofstream(folder / "oui_cache.csv", std::ios::binary) << "Assignment,Organization Name\n001A2B,Ayecom\n";
  quorvane::vendor_source source;
  source.url = "https://127.0.0.1:9/";  // never reached: the cache is usable
  source.cache_dir = folder;

  std::vector<std::string> clashing = inputs;
  clashing.push_back((folder / "log0/./WigleWifi_1.csv").string());
  std::vector<quorvane::run_result> refused;
  const double check = seconds_of([&] { refused = quorvane::run_conversions(clashing, {}, source); });
  if (refused.size() != 1 || refused[0].success) return 1;
  std::vector<quorvane::run_result> results;
  const double all = seconds_of([&] { results = quorvane::run_conversions(inputs, {}, source); });
  if (results.size() != inputs.size() || !quorvane::combined_result(results).success) return 1;
  std::printf("%d surveys in %d folders: the check that no two share an output %.3f s; the whole run %.3f s\n", count, count,
              check, all);
  return 0;
}
