/*
 * Builds a survey as one string in memory: two header lines, then one CSV line per record. All
 * random choices come from a single generator with a fixed seed, so adding or removing a draw
 * changes the records after it. Vendor prefixes come from a list read beforehand; with an empty
 * list, addresses are all random.
 */
#include "bench/survey_generator.hpp"

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>

namespace quorvane::bench {

namespace {

struct rng {
  std::uint64_t state;
  std::uint64_t next() {  // splitmix64
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // Gives 0 to n - 1, so below(3) is 0, 1 or 2; n must not be 0.
  std::uint32_t below(std::uint32_t n) { return static_cast<std::uint32_t>(next() % n); }
};

// The pick is uniform, so a repeated entry weighs more: two of the 20 are empty, about one record
// in ten.
const char* const SSIDS[] = {
    "HomeNet", "NETGEAR42", "xfinitywifi", "Linksys Guest", "Caf\xC3\xA9 M\xC3\xBCnster", "TP-Link_5G_3F2A",
    "\"Quoted\" Hotspot", "Lab, 2nd floor", "\xE5\xAE\xB6\xE5\xBA\xAD\xE7\xBD\x91\xE7\xBB\x9C", "DIRECT-7B-HP M283 LaserJet",
    "Pretty Fly for a WiFi", "\xF0\x9F\x93\xA1 Antenna", "eduroam", "", "", "Bob's iPhone",
    "  padded  ", "=not a formula", "SETUP-12AB", "attwifi",
};
const char* const AUTH[] = {
    "[WPA2-PSK-CCMP][RSN-PSK-CCMP][ESS]", "[WPA2-EAP-CCMP][ESS]", "[ESS]", "[WPA3-SAE-CCMP][RSN-SAE-CCMP][ESS][MFPR]",
    "[WPA-PSK-TKIP][WPA2-PSK-CCMP][ESS][WPS]", "Misc [LE]", "Misc [BT]", "LTE;310260",
};
// Drawn independently of AUTH, so a WIFI row may carry an LTE or Bluetooth mode.
const char* const TYPES[] = {"WIFI", "WIFI", "WIFI", "WIFI", "BLE", "BT", "LTE", "GSM", "WCDMA", "NR"};

// A value with a comma, quote or line break is quoted as the app writes it.
void append_value(std::string& out, const std::string& value) {
  // Padded names and those starting with = go out unquoted; "Quoted" Hotspot becomes """Quoted""
  // Hotspot".
  if (value.find_first_of(",\"\r\n") == std::string::npos) {
    out += value;
    return;
  }
  out += '"';
  for (char c : value) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

}  // namespace

std::vector<std::string> read_assignments(const std::string& path) {
  std::vector<std::string> out;
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    const auto comma = line.find(',');
    // Keeps second fields of exactly six characters: in MA-L,286FB9,Name the first comma is at 4
    // and the next at 4 + 7 = 11. The size test keeps that index inside the line.
    if (comma != std::string::npos && line.size() > comma + 7 && line[comma + 7] == ',') out.push_back(line.substr(comma + 1, 6));
  }
  return out;
}

std::string generate_survey(std::size_t records, const std::vector<std::string>& assignments) {
  rng r{20240601};
  std::string out;
  out.reserve(records * 135 + 512);
  out += "WigleWifi-1.6,appRelease=2.70,model=Pixel 7,release=14,device=panther,display=UQ1A.240205.004,board=panther,brand=google,star=Sol,body=3,subBody=0\r\n";
  out += "MAC,SSID,AuthMode,FirstSeen,Channel,Frequency,RSSI,CurrentLatitude,CurrentLongitude,AltitudeMeters,AccuracyMeters,RCOIs,MfgrId,Type\r\n";
  std::uint64_t seconds = 1717229662;  // 2024-06-01 08:14:22
  char buffer[512];
  for (std::size_t i = 0; i < records; ++i) {
    unsigned o0, o1, o2;
    // About one record in three takes a listed prefix.
    const std::uint32_t kind = r.below(3);
    if (kind == 0 && !assignments.empty()) {
      const std::string& a = assignments[r.below(static_cast<std::uint32_t>(assignments.size()))];
      std::sscanf(a.c_str(), "%2x%2x%2x", &o0, &o1, &o2);
    } else {
      // Clears the multicast bit and sets the local one: 0xB7 becomes 0xB4, then 0xB6.
      o0 = (r.below(256) & 0xFC) | 0x02;  // locally administered, as randomised MACs are
      o1 = r.below(256);
      o2 = r.below(256);
    }
    std::snprintf(buffer, sizeof buffer, "%02x:%02x:%02x:%02x:%02x:%02x", o0, o1, o2, r.below(256), r.below(256), r.below(256));
    out += buffer;
    out += ',';
    append_value(out, SSIDS[r.below(sizeof SSIDS / sizeof SSIDS[0])]);
    out += ',';
    out += AUTH[r.below(sizeof AUTH / sizeof AUTH[0])];
    // Steps of 0 to 2 seconds keep times from going backwards, though neighbours may share one.
    seconds += r.below(3);
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    const unsigned channel = 1 + r.below(11);
    const char* type = TYPES[r.below(sizeof TYPES / sizeof TYPES[0])];
    // Channel 6 gives 2407 + 30 = 2437 MHz. Fractions are padded to seven digits, so 1234 prints
    // as .0001234.
    std::snprintf(buffer, sizeof buffer,
                  ",%04d-%02d-%02d %02d:%02d:%02d,%u,%u,-%u,%d.%07u,-%d.%07u,%u.%u,%u.%u,,%s,%s\r\n",
                  tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, channel,
                  2407 + 5 * channel, 30 + r.below(65), 47 + static_cast<int>(r.below(2)), r.below(10000000),
                  122 + static_cast<int>(r.below(2)), r.below(10000000), r.below(200), r.below(10), 2 + r.below(30),
                  r.below(10), std::string(type) == "BLE" ? "0x004c" : "", type);
    out += buffer;
  }
  return out;
}

}  // namespace quorvane::bench
