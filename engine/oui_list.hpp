// The OUI list: the IEEE's CSV of assignments, read by its "Assignment" and
// "Organization Name" columns into a vendor map.
#pragma once

#include <cstddef>
#include <string_view>

#include "engine/csv_reader.hpp"
#include "engine/vendor_map.hpp"

namespace quorvane {

inline constexpr std::string_view UNKNOWN_VENDOR = "Unknown";

/// Adds the usable rows of the OUI list text in [begin, end), well-formed UTF-8, to `map`,
/// parsing in place.
/// The first record is the header. When `whole_records_only`, a last record that no line end
/// closed is not read. Returns the number of usable rows; throws csv_error when the text
/// cannot be parsed, after adding the rows before the failure.
std::size_t add_oui_rows(vendor_map& map, char* begin, char* end, csv_line_ends line_ends,
                         bool whole_records_only = false);

}  // namespace quorvane
