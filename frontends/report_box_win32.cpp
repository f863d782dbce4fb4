/*
 * Puts messages into message boxes that have no owner window. Results of a batch are dropped one
 * by one, since report_several gets the full list again.
 */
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

// Empty, so that fifty surveys do not raise fifty boxes.
void report_one_of_several(const run_result&) {}

void report_several(const std::vector<std::string>& inputs, const std::vector<run_result>& results) {
  report(several_summary(inputs, results));
}

void show_answer(std::string_view text) { show_message_box(nullptr, box_kind::information, WINDOW_TITLE, std::string(text)); }

}  // namespace quorvane
