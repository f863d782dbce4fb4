#include "frontends/window_logic.hpp"

#include <filesystem>
#include <system_error>

#include "engine/file_io.hpp"
#include "engine/text.hpp"

namespace quorvane {

void log(window_callbacks& window, const std::string& msg) {
  window.append_log(msg + "\n");
  window.flush_redraws();
}

void take_input(window_callbacks& window, const std::string& path) {
  window.set_input(path);
  window.set_output(default_output_path(path));
}

void take_dropped(window_callbacks& window, const std::vector<std::string>& paths, drop_place place) {
  if (paths.empty()) return;
  if (are_several_surveys(paths)) {
    convert_several(window, paths);
    return;
  }
  const std::string& path = paths.front();
  std::error_code ec;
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

void convert_several(window_callbacks& window, const std::vector<std::string>& paths) {
  log(window, "Loading OUI vendor database...");
  const run_result all = combined_result(window.convert_each(paths, [&](const run_result& result) {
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
