#include "engine/vendors/vendor_source.hpp"

#include <algorithm>
#include <system_error>

#include "engine/csv/text.hpp"
#include "engine/platform/console.hpp"
#include "engine/platform/file_io.hpp"
#include "engine/platform/https_fetch.hpp"
#include "engine/vendors/oui_list.hpp"

namespace quorvane {

namespace {

// Large enough that a piece's bookkeeping costs nothing next to its parsing, small next to
// the list.
constexpr std::size_t CACHE_PIECE_SIZE = 256 * 1024;
constexpr std::size_t MOST_BYTES_RESERVED = std::size_t{8} << 20;

// Reads the cache file into `map`. A file that cannot be read to its end gives nothing, not
// the rows of the pieces read before the failure.
cached_list read_cache(vendor_map& map, const std::filesystem::path& path) noexcept {
  try {
    input_file file(path);
    const auto read = [&](std::uint64_t offset, char* into, std::size_t size) { return file.read_at(offset, into, size); };
    vendor_map with_cache = map;
    // The real list has about a row for each 96 bytes and a quarter of its bytes in names. A
    // cache larger than the real list by far gets room for that much only.
    if (!with_cache.keeps_asked_only()) {
      const std::size_t bytes = std::min(file.size_at_opening(), MOST_BYTES_RESERVED);
      with_cache.reserve(bytes / 96, bytes / 4);
    }
    const cached_list result = read_cached_oui_list(with_cache, read, CACHE_PIECE_SIZE);
    map = std::move(with_cache);
    return result;
  } catch (const std::exception&) {
    return {};
  }
}

// The cache file's full path: beside the running executable, unless a test says otherwise.
std::filesystem::path oui_cache_path(const vendor_source& source) {
  return (source.cache_dir.empty() ? executable_path().parent_path() : source.cache_dir) / OUI_CACHE_FILE_NAME;
}

}  // namespace

vendor_map load_oui_vendors(bool use_cache, const vendor_source& source, vendor_map map) {
  const std::filesystem::path cache = oui_cache_path(source);
  if (use_cache && regular_file_exists(cache)) {
    const cached_list reading = read_cache(map, cache);
    if (reading.whole && reading.usable > 0) return map;
  }

  const fetch_settings fetch{source.url, source.ca_file, source.connect_timeout_s, source.stall_timeout_s};
  std::string text;
  try {
    text = utf8_replace_invalid(https_get(fetch));
    const std::string_view content = trim(text);
    if (content.empty()) throw final_failure("OUI data is empty.");
    text_buffer downloaded = make_text_buffer(content);
    std::size_t usable;
    try {
      usable = add_oui_rows(map, downloaded.begin(), downloaded.end(), csv_line_ends::cut_at_lf);
    } catch (const csv_error& e) {
      throw std::runtime_error(std::string("cannot parse the downloaded OUI list: ") + e.what());
    }
    // An error page served with status 200 must not become the cache.
    if (usable == 0) throw download_failure("the response holds no OUI entries");
  } catch (const download_failure& e) {
    const std::string failure = e.what();
    std::size_t usable = 0;
    if (regular_file_exists(cache)) {
      write_error_line("Download failed (" + failure + "), using cache.");
      usable = read_cache(map, cache).usable;
    }
    if (usable == 0) throw final_failure("Cannot download OUI data: " + failure);
    return map;
  }

  // A cache that is a link belongs to whoever made it, as a package links it to the system's
  // own list: it is read, never written through, even by root. A pipe, a device or a folder
  // there is left alone too.
  try {
    write_file_atomically(utf8_of(cache), text, target_rule::regular_file);
  } catch (const std::exception&) {
    // A cache that cannot be written only means the next run downloads again.
  }
  return map;
}

}  // namespace quorvane
