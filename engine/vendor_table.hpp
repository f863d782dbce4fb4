// The vendor table: OUI keys of MAC addresses and the map from OUI to organisation name,
// built from the cache file beside the executable or from a download of the IEEE list.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "engine/csv_reader.hpp"

namespace quorvane {

inline constexpr std::string_view OUI_CSV_URL = "https://standards-oui.ieee.org/oui/oui.csv";
inline constexpr std::string_view OUI_CACHE_FILE_NAME = "oui_cache.csv";
/// Six groups of two hexadecimal digits, each separator a colon or a hyphen on its own.
inline constexpr std::string_view MAC_PATTERN = "^[0-9A-Fa-f]{2}([:-][0-9A-Fa-f]{2}){5}$";
inline constexpr std::string_view UNKNOWN_VENDOR = "Unknown";

/// A failure whose message is the whole message for the user.
struct final_failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

/// OUI keys are six hexadecimal digits, held as a 24-bit number (001A2B is 0x001A2B).
using oui_key = std::uint32_t;

/// Organisation names by OUI key. Assignments that are not six hexadecimal digits can never
/// match a MAC, but they are entries all the same: they make a list usable.
struct vendor_map {
  struct slot {
    oui_key key;  // EMPTY_SLOT when free
    std::uint32_t name_offset;  // in `text`
    std::uint32_t name_size;
  };
  static constexpr oui_key EMPTY_SLOT = 0xFFFFFFFF;

  std::vector<slot> buckets;  // open addressing; the size is a power of two; kept small for the cache
  /// One bit for each value of a key's top 20 bits that some entry has. Most MACs in a survey
  /// are random ones whose OUI is in no list: this small table turns them away before the
  /// larger one is touched.
  std::vector<std::uint64_t> present;
  std::size_t entries = 0;
  std::string text;  // every name, one after another
  std::unordered_set<std::string> other_keys;
};

/// Sets the name for `key`; a later call for the same key wins.
void add_vendor(vendor_map& map, oui_key key, std::string_view name);
/// Number of distinct keys, hexadecimal or not.
std::size_t vendor_count(const vendor_map& map);
/// The organisation for `key`, or nothing when the map lacks it.
std::optional<std::string_view> find_vendor(const vendor_map& map, oui_key key);

/// Starts loading what find_vendor will read for `key`, so that a lookup a few rows later
/// does not wait for memory.
void prefetch_vendor(const vendor_map& map, oui_key key);

/// The OUI key of a MAC address written as MAC_PATTERN says (white space around it is
/// ignored); nothing for any other text.
std::optional<oui_key> mac_to_oui(std::string_view mac);

/// Adds the usable rows of the OUI list text in [begin, end), well-formed UTF-8, to `map`,
/// parsing in place.
/// The first record is the header. When `whole_records_only`, a last record that no line end
/// closed is not read. Returns the number of usable rows; throws csv_error when the text
/// cannot be parsed, after adding the rows before the failure.
std::size_t add_oui_rows(vendor_map& map, char* begin, char* end, csv_line_ends line_ends,
                         bool whole_records_only = false);

/// Where the vendor list comes from. The program always uses the defaults; tests point the
/// download and the cache elsewhere.
struct vendor_source {
  std::string url{OUI_CSV_URL};
  std::filesystem::path cache_dir;  // empty: the folder of the running executable
  std::string ca_file;              // empty: the system's trusted roots
  long connect_timeout_s = 60;
  long stall_timeout_s = 60;
};

/// The folder that holds the running executable.
std::filesystem::path _get_app_dir();
/// The cache file's full path.
std::filesystem::path _oui_cache_path(const vendor_source& source = {});

/// Builds the vendor map from the cache file when it is usable, otherwise from a download,
/// which is then kept in the cache file. Throws final_failure with the user's whole message,
/// or std::runtime_error with a description.
vendor_map load_oui_vendors(bool use_cache = true, const vendor_source& source = {});

}  // namespace quorvane
