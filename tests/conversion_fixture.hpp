// The fixture of the tests that convert a survey through run_conversion: a cache of two
// vendors, no download, and a folder of the test's own.
#pragma once

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "engine/run.hpp"
#include "tests/test_support.hpp"

// Each test file that includes it has its own copy.
namespace {

const std::string& CACHE = quorvane::testing::TWO_VENDOR_LIST;
const std::string META = "WigleWifi-1.6,appRelease=2.70,model=Pixel 7\r\n";
const std::string HEADER =
    "MAC,SSID,AuthMode,FirstSeen,Channel,Frequency,RSSI,CurrentLatitude,CurrentLongitude,AltitudeMeters,"
    "AccuracyMeters,RCOIs,MfgrId,Type\r\n";
const std::string OUT_HEADER =
    "MAC,Vendor,SSID,AuthMode,FirstSeen,Channel,Frequency,RSSI,CurrentLatitude,CurrentLongitude,AltitudeMeters,Type\r\n";

class conversion : public ::testing::Test {
 protected:
  void SetUp() override { quorvane::testing::write_file(cache_dir / "oui_cache.csv", CACHE); }

  quorvane::run_result run(const std::filesystem::path& in, const std::filesystem::path& out) {
    quorvane::vendor_source source;
    source.url = "https://127.0.0.1:9/oui.csv";  // nothing listens: the cache must serve
    source.cache_dir = cache_dir.path;
    return quorvane::run_conversion(in.string(), out.string(), source);
  }

  quorvane::testing::temp_dir cache_dir;
  quorvane::testing::temp_dir dir;
};

std::string many_rows(int count) {
  std::string text = META + HEADER;
  for (int i = 0; i < count; ++i) text += "00:1a:2b:00:00:01,Network " + std::to_string(i) + ",[ESS],t,6,2437,-60,1,2,3,4,,,WIFI\r\n";
  return text;
}

}  // namespace
