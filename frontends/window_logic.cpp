/*
 * Carries out the window's decisions through window_callbacks, its only access to fields, log,
 * dialogs and conversion. Choosing or dropping a file fills the path fields, which do_convert
 * later reads back; a batch bypasses them and takes its paths straight from the drop. Both kinds
 * of run log a loading line, convert within the same call, and log results before opening a box.
 */
#include "frontends/window_logic.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "engine/csv/text.hpp"
#include "engine/platform/file_io.hpp"

namespace quorvane {

void log(window_callbacks& window, const std::string& msg) {
  window.append_log(msg + "\n");
  // The conversion that follows a loading line runs in the same call, so without the flush that
  // line could stay unseen until it ends.
  window.flush_redraws();
}

void take_input(window_callbacks& window, const std::string& path) {
  window.set_input(path);
  window.set_output(default_output_path(path));
}

void take_dropped(window_callbacks& window, const std::vector<std::string>& paths, drop_place place) {
  if (paths.empty()) return;
  // Decided before the place matters: several surveys dropped on the output field are converted
  // too, and both fields keep their text.
  if (are_several_surveys(paths)) {
    convert_several(window, paths);
    return;
  }
  const std::string& path = paths.front();
  std::error_code ec;
  // With ec, a path that cannot be examined counts as no folder instead of throwing, and is taken.
  if (std::filesystem::is_directory(path_from_utf8(path), ec)) {
    log(window, "Not taken: " + path + " is a folder; drop a survey file.");
    return;
  }
  if (place == drop_place::output_field) {
    window.set_output(path);
  } else {
    take_input(window, path);
  }
  if (paths.size() > 1) log(window, "Only the first of the " + std::to_string(paths.size()) + " dropped files was taken: " + path);
}

run_result several_summary(const std::vector<std::string>& inputs, const std::vector<run_result>& results) {
  const auto converted = static_cast<std::size_t>(std::count_if(results.begin(), results.end(), [](const run_result& r) { return r.success; }));
  run_result summary{!inputs.empty() && converted == inputs.size(),
                     "Converted " + std::to_string(converted) + " of " + std::to_string(inputs.size()) + " surveys."};
  // A run cut short ends with its own failure, in place of the rest.
  const bool cut_short = results.size() < inputs.size();
  std::size_t failures = 0;
  for (std::size_t i = 0; i < results.size(); ++i) {
    // Failures past the limit are still counted: with 12, ten are named and the last line says
    // "and 2 more".
    if (results[i].success || ++failures > MOST_FAILURES_NAMED) continue;
    // With 5 inputs and 3 results, a failure at i = 2 belongs to the run; with 5 results it would
    // be that of inputs[2].
    const bool of_the_run = i >= inputs.size() || (cut_short && i + 1 == results.size());
    summary.message += '\n' + (of_the_run ? "" : inputs[i] + ": ") + results[i].message;
  }
  if (failures > MOST_FAILURES_NAMED) summary.message += "\nand " + std::to_string(failures - MOST_FAILURES_NAMED) + " more";
  return summary;
}

void convert_several(window_callbacks& window, const std::vector<std::string>& paths) {
  log(window, "Loading OUI vendor database...");
  const run_result all = several_summary(paths, window.convert_each(paths, [&](const run_result& result) {
    log(window, result.success ? result.message : "Error: " + result.message);
  }));
  window.show_box(all.success ? box_kind::information : box_kind::error, all.success ? SUCCESS_TITLE : FAILURE_TITLE, all.message);
}

void choose_input(window_callbacks& window) {
  if (const auto path = window.ask_file({OPEN_DIALOG_TITLE, false})) take_input(window, *path);
}

void choose_output(window_callbacks& window) {
  if (const auto path = window.ask_file({SAVE_DIALOG_TITLE, true})) window.set_output(*path);
}

void do_convert(window_callbacks& window) {
  // Trimmed before the checks, so a field holding only blanks counts as empty.
  const std::string input(trim(window.input_text()));
  const std::string output(trim(window.output_text()));
  if (input.empty()) {
    window.show_box(box_kind::warning, "No input", "Please select an input WiGLE CSV file.");
    return;
  }
  if (output.empty()) {
    window.show_box(box_kind::warning, "No output", "Please choose an output file.");
    return;
  }
  log(window, "Loading OUI vendor database...");
  const run_result result = window.convert(input, output);
  if (result.success) {
    log(window, result.message);
    window.show_box(box_kind::information, SUCCESS_TITLE, result.message);
  } else {
    log(window, "Error: " + result.message);
    window.show_box(box_kind::error, FAILURE_TITLE, result.message);
  }
}

}  // namespace quorvane
