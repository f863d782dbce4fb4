// Deterministic, realistic survey files for the benchmarks.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace quorvane::bench {

/// The six-digit assignments of the IEEE list at `path` (empty when it cannot be read).
std::vector<std::string> read_assignments(const std::string& path);

/// A survey export with `records` data records, the same for the same arguments.
std::string generate_survey(std::size_t records, const std::vector<std::string>& assignments);

}  // namespace quorvane::bench
