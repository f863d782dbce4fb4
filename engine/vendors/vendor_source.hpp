// Where the vendor map comes from: the cache file beside the executable when it is usable,
// otherwise a download of the IEEE list, which is then kept in the cache file.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "engine/vendors/vendor_map.hpp"

namespace quorvane {

inline constexpr std::string_view OUI_CSV_URL = "https://standards-oui.ieee.org/oui/oui.csv";
inline constexpr std::string_view OUI_CACHE_FILE_NAME = "oui_cache.csv";

/// A failure whose message is the whole message for the user.
struct final_failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

/// Where the vendor list comes from. The program always uses the defaults; tests point the
/// download and the cache elsewhere.
struct vendor_source {
  std::string url{OUI_CSV_URL};
  std::filesystem::path cache_dir;  // empty: the folder of the running executable
  std::string ca_file;              // empty: the system's trusted roots
  long connect_timeout_s = 60;
  long stall_timeout_s = 60;
};

/// Fills `map` from the cache file when it is usable, otherwise from a download, which is then
/// kept in the cache file, and returns it; a map that keeps only the keys asked for takes only
/// their names. Throws final_failure with the user's whole message, or std::runtime_error with
/// a description.
vendor_map load_oui_vendors(bool use_cache = true, const vendor_source& source = {}, vendor_map map = vendor_map());

}  // namespace quorvane
