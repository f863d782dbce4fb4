// What the converter window decides, apart from any toolkit: the toolkit's code builds the
// widgets and fills a window_callbacks; these functions do the rest. Tests fill it too.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/run.hpp"

namespace quorvane {

inline constexpr std::string_view WINDOW_TITLE = "Quorvane";
inline constexpr int WINDOW_WIDTH = 560;
inline constexpr int WINDOW_HEIGHT = 320;
inline constexpr std::string_view INPUT_LABEL = "Input WiGLE CSV:";
inline constexpr std::string_view OUTPUT_LABEL = "Output CSV:";
inline constexpr std::string_view BROWSE_TEXT = "Browse...";
inline constexpr std::string_view CONVERT_TEXT = "Convert";
/// What screen readers call the controls, the same in every window. Both Browse buttons show
/// one text, so their names tell them apart; a field is called by its label, without the colon.
constexpr std::string_view without_colon(std::string_view label) {
  return label.ends_with(':') ? label.substr(0, label.size() - 1) : label;
}
inline constexpr std::string_view INPUT_NAME = without_colon(INPUT_LABEL);
inline constexpr std::string_view OUTPUT_NAME = without_colon(OUTPUT_LABEL);
inline constexpr std::string_view BROWSE_INPUT_NAME = "Browse for the input file";
inline constexpr std::string_view BROWSE_OUTPUT_NAME = "Browse for the output file";
inline constexpr std::string_view CONVERT_NAME = CONVERT_TEXT;
inline constexpr std::string_view LOG_NAME = "Log";
inline constexpr std::string_view OPEN_DIALOG_TITLE = "Select WiGLE CSV";
inline constexpr std::string_view SAVE_DIALOG_TITLE = "Save converted CSV as";
inline constexpr std::string_view DEFAULT_EXTENSION = ".csv";
/// Titles of the boxes that show a run's message.
inline constexpr std::string_view SUCCESS_TITLE = "Success";
inline constexpr std::string_view FAILURE_TITLE = "Conversion failed";
/// File-type filters of both dialogs, in order: a name and its patterns, separated by ';' as
/// Windows writes them. The survey app keeps its surveys compressed, as .csv.gz.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 2> FILE_FILTERS = {{
    {"CSV files", "*.csv;*.csv.gz"},
    {"All files", "*.*"},
}};

enum class box_kind { information, warning, error };

/// The dialog that `choose_input` or `choose_output` asks for.
struct file_request {
  std::string_view title;
  bool save = false;  // a save dialog: default extension and overwrite confirmation
};

struct window_callbacks {
  std::function<std::string()> input_text;
  std::function<void(const std::string&)> set_input;
  std::function<std::string()> output_text;
  std::function<void(const std::string&)> set_output;
  /// Appends text at the end of the log box and scrolls so that the end is visible.
  std::function<void(const std::string&)> append_log;
  /// Carries out pending redraws now, without handling user input.
  std::function<void()> flush_redraws;
  /// A modal message box; returns when the user has closed it.
  std::function<void(box_kind, std::string_view title, const std::string& text)> show_box;
  /// The platform's file dialog; nothing when the user cancels.
  std::function<std::optional<std::string>(const file_request&)> ask_file;
  /// The conversion run; the program leaves it at run_conversion.
  std::function<run_result(const std::string& input, const std::string& output)> convert =
      [](const std::string& input, const std::string& output) { return run_conversion(input, output); };
  /// The conversion of several surveys, each beside itself; `done` gets each result as it
  /// comes. The program leaves it at run_conversions.
  std::function<std::vector<run_result>(const std::vector<std::string>& inputs, const std::function<void(const run_result&)>& done)>
      convert_each = [](const std::vector<std::string>& inputs, const std::function<void(const run_result&)>& done) {
        return run_conversions(inputs, done);
      };
};

/// Appends `msg` and a line end to the log and shows it at once.
void log(window_callbacks& window, const std::string& msg);

/// Takes `path` as the input and its default output path as the output.
void take_input(window_callbacks& window, const std::string& path);

/// Where files were dropped on the window.
enum class drop_place { output_field, elsewhere };

/// Files dropped on the window, in the order the system gives them. Several surveys are each
/// converted beside themselves at once (convert_several). Otherwise the first is taken: as the
/// output when dropped on the output field, else as the input with its default output. A
/// folder is not taken, and of several files the log says that only the first was.
void take_dropped(window_callbacks& window, const std::vector<std::string>& paths, drop_place place);

/// The most failures that the box after several surveys names; the others are counted.
inline constexpr std::size_t MOST_FAILURES_NAMED = 10;

/// What the box after several surveys says, whatever their number, so that it fits a small
/// screen: how many of the `inputs` were converted, then each failure by its survey's path with
/// its message, at most MOST_FAILURES_NAMED of them, then how many more failed. A failure of
/// the whole run (two outputs in one, the vendor list), after which nothing more is converted,
/// has no survey's path. A success only when every survey was converted.
run_result several_summary(const std::vector<std::string>& inputs, const std::vector<run_result>& results);

/// Converts several surveys, each beside itself: the loading line and each one's message in the
/// log as it comes, then one box with their summary (several_summary), titled as a run that
/// failed when any did.
void convert_several(window_callbacks& window, const std::vector<std::string>& paths);

/// The Browse button of the input: open dialog, then take_input; cancel changes nothing.
void choose_input(window_callbacks& window);

/// The Browse button of the output: save dialog; cancel changes nothing.
void choose_output(window_callbacks& window);

/// The Convert button.
void do_convert(window_callbacks& window);

}  // namespace quorvane
