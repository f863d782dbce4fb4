#include "engine/csv_records.hpp"

#include <algorithm>

namespace quorvane {

record_walk walk_from(const char* text, std::size_t size, std::size_t from, simd_road road, std::size_t line) {
  record_walk walk{text, size, road, line, from, from, from, csv_chunk(), 0, true, csv_record()};
  return walk;
}

std::string_view quoted_value_text(std::string_view raw, std::string& scratch) {
  const std::string_view inner = raw.substr(1, raw.size() - 2);
  if (inner.find('"') == std::string_view::npos) return inner;
  const std::size_t from = scratch.size();
  // Each run up to and including the first quote of a pair is copied; the second is skipped.
  for (std::string_view rest = inner; !rest.empty();) {
    const std::size_t quote = rest.find('"');
    const std::size_t run = quote == std::string_view::npos ? rest.size() : quote + 1;
    scratch.append(rest.data(), run);
    rest.remove_prefix(std::min(run + 1, rest.size()));
  }
  return std::string_view(scratch).substr(from);
}

bool next_csv_text_record(record_walk& w, record_text& r) {
  for (;;) {
    if (w.chunk_taken) {
      if (w.start >= w.size) return false;
      scan_chunk(w.text, w.size, w.start, w.road, w.chunk);
      w.next = 0;
      w.chunk_taken = false;
    }
    const csv_chunk& c = w.chunk;
    if (w.next < c.separators.size() || (c.stop == chunk_stop::text_end && w.start < c.end)) {
      // A record from the offsets: its values end at the commas up to its line end, or at the
      // text's end.
      const std::size_t start = w.start;
      std::size_t n = 0;
      std::size_t end = c.end;
      bool closed = false;
      while (w.next < c.separators.size()) {
        const std::size_t at = c.begin + c.separators[w.next++];
        if (w.text[at] == '\n') {
          end = at;
          closed = true;
          break;
        }
        if (n < KEPT_VALUES) r.ends[n] = static_cast<std::uint32_t>(at - start);
        ++n;
      }
      w.start = closed ? end + 1 : c.end;
      if (closed && end == start) continue;  // a line with nothing on it
      // The last value ends at the line end, without a CR before it.
      const std::size_t last = n == 0 ? start : start + r.ends[std::min(n, KEPT_VALUES) - 1] + 1;
      std::size_t value_end = end;
      if (closed && value_end > last && w.text[value_end - 1] == '\r') --value_end;
      if (n < KEPT_VALUES) r.ends[n] = static_cast<std::uint32_t>(value_end - start);
      r.count = n + 1;
      r.data = w.text + start;
      r.by_hand = false;
      r.closed = closed;
      w.last = start;
      return true;
    }
    // The chunk's records are taken; the text's end, or more to scan, or a record for the
    // plain reader.
    w.chunk_taken = true;
    w.start = c.end;
    if (c.stop == chunk_stop::text_end) return false;
    if (c.stop == chunk_stop::target) continue;
    if (w.line != 0) w.line += static_cast<std::size_t>(std::count(w.text + w.counted_to, w.text + c.end, '\n'));
    csv_cursor cursor{w.text + c.end, w.text + w.size, csv_line_ends::text, w.line, KEPT_VALUES};
    next_csv_record(cursor, w.by_hand);
    w.line = cursor.line;
    w.counted_to = w.start = static_cast<std::size_t>(cursor.pos - w.text);
    const csv_record& hand = w.by_hand;
    for (std::size_t i = 0; i < hand.ends.size(); ++i) r.ends[i] = static_cast<std::uint32_t>(hand.ends[i]);
    r.count = hand.count;
    if (r.count == 0) r.ends[r.count++] = 0;  // a lone CR's line: one empty value, as a CR LF's
    r.data = hand.text.data();
    r.by_hand = true;
    r.closed = hand.ended_by_line_end;
    w.last = c.end;
    return true;
  }
}

}  // namespace quorvane
