#include "engine/csv/csv_rules.hpp"

#include <algorithm>

namespace quorvane {

std::string_view quoted_value_text(std::string_view raw, std::string& scratch) {
  const std::string_view inner = between_quotes(raw);
  if (inner.find(CSV_QUOTE) == std::string_view::npos) return inner;
  const std::size_t from = scratch.size();
  // Each run up to and including the first quote of a pair is copied; the second is skipped.
  for (std::string_view rest = inner; !rest.empty();) {
    const std::size_t quote = rest.find(CSV_QUOTE);
    const std::size_t run = quote == std::string_view::npos ? rest.size() : quote + 1;
    scratch.append(rest.data(), run);
    rest.remove_prefix(std::min(run + 1, rest.size()));
  }
  return std::string_view(scratch).substr(from);
}

}  // namespace quorvane
