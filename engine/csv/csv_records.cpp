#include "engine/csv/csv_records.hpp"

#include <algorithm>

namespace quorvane {

bool next_record_of_new_chunk(record_walk& w, record_text& r) {
  for (;;) {
    if (w.chunk_taken) {
      if (w.start >= w.size) return false;
      scan_chunk(w.text, w.size, w.start, w.road, w.chunk);
      w.record = 0;
      w.value = 1;
      w.chunk_taken = false;
    }
    const csv_chunk& c = w.chunk;
    if (w.record < c.record_ends.size()) {
      take_scanned_record(w, r);
      return true;
    }
    // The chunk's records are taken; the text's end, or more to scan, or a record for the
    // plain reader.
    w.chunk_taken = true;
    w.start = c.end;
    if (c.stop == chunk_stop::text_end) return false;
    if (c.stop == chunk_stop::target) continue;
    if (w.line != 0) w.line += static_cast<std::size_t>(std::count(w.text + w.counted_to, w.text + c.end, CSV_LF));
    csv_cursor cursor{w.text + c.end, w.text + w.size, csv_line_ends::text, w.line, KEPT_VALUES};
    read_csv_record(cursor, w.plain_record);
    w.line = cursor.line;
    w.counted_to = w.start = static_cast<std::size_t>(cursor.pos - w.text);
    const csv_record& hand = w.plain_record;
    w.plain_record_ends.assign(1, BEFORE_CHUNK);
    for (const std::size_t end : hand.ends) w.plain_record_ends.push_back(static_cast<std::uint32_t>(end));
    if (hand.count == 0) w.plain_record_ends.push_back(0);  // a line with nothing on it: one empty value
    r.data = hand.text.data();
    r.ends = w.plain_record_ends.data() + 1;
    r.count = std::max<std::size_t>(hand.count, 1);
    r.from_plain_reader = true;
    r.closed = hand.ended_by_line_end;
    w.last = c.end;
    return true;
  }
}

}  // namespace quorvane
