#include "frontends/report.hpp"

#include "frontends/converter_window_win32.hpp"

namespace quorvane {

// The boxes of the window's own runs, without the window.
void report(const run_result& result) {
  if (result.success) {
    show_message_box(nullptr, box_kind::information, SUCCESS_TITLE, result.message);
  } else {
    show_message_box(nullptr, box_kind::error, FAILURE_TITLE, result.message);
  }
}

void report_one_of_several(const run_result&) {}

void report_several(const std::vector<run_result>& results) { report(combined_result(results)); }

}  // namespace quorvane
