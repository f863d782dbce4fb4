// The window's decisions, through the same callbacks a toolkit fills, with scripted answers.
#include "frontends/window_logic.hpp"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace quorvane;

namespace {

// One recorded message box. The defaulted comparison covers kind, title and text, so a single
// EXPECT_EQ on a vector of these checks what the boxes said, their order and how many were shown.
struct shown_box {
  box_kind kind;
  std::string title;
  std::string text;
  bool operator==(const shown_box&) const = default;
};

// A window without widgets: fields are strings, boxes and dialogs are recorded and answered.
struct fake_window {
  // The lambdas capture `this`, so the callbacks work on this very object: a copy of the window
  // would still read and write the fields of the one it was copied from. Each test therefore
  // builds its window in place and passes only `w.callbacks` on.
  fake_window() {
    callbacks.input_text = [this] { return input; };
    callbacks.set_input = [this](const std::string& t) { input = t; };
    callbacks.output_text = [this] { return output; };
    callbacks.set_output = [this](const std::string& t) { output = t; };
    callbacks.append_log = [this](const std::string& t) { log_text += t; };
    // Copies the whole log, so `shown_log` lags behind `log_text` by whatever was appended since
    // the last flush. That gap is how the tests tell text merely logged from text already drawn.
    callbacks.flush_redraws = [this] { shown_log = log_text; };
    callbacks.show_box = [this](box_kind kind, std::string_view title, const std::string& text) {
      boxes.push_back({kind, std::string(title), text});
    };
    // Answers are used up front to back, one for each dialog, and nullopt plays the user's cancel.
    // front() needs a non-empty queue, so a test must queue at least as many answers as the
    // dialogs it opens.
    callbacks.ask_file = [this](const file_request& request) {
      requests.push_back(request);
      auto answer = answers.front();
      answers.pop_front();
      return answer;
    };
    // Keeps what was drawn at the moment the run starts, before any result is handed back. As with
    // the dialogs, a result must be queued for each expected run.
    callbacks.convert = [this](const std::string& in, const std::string& out) {
      runs.emplace_back(in, out);
      log_seen_by_run = shown_log;
      auto result = results.front();
      results.pop_front();
      return result;
    };
  }

  // The constructor leaves `convert_each` unset; the test that drops several surveys assigns its
  // own.
  window_callbacks callbacks;
  std::string input, output, log_text, shown_log, log_seen_by_run;
  std::vector<shown_box> boxes;
  std::vector<file_request> requests;
  std::deque<std::optional<std::string>> answers;
  std::vector<std::pair<std::string, std::string>> runs;
  std::deque<run_result> results;
};

}  // namespace

TEST(window_logic, empty_fields_warn_before_any_run) {
  // Blank counts as empty: spaces and tabs, and also the no-break space, which is the two bytes C2
  // A0 in UTF-8. With both fields empty only the input warning is expected, so the input is judged
  // first.
  struct {
    const char* input;
    const char* output;
    shown_box expected;
  } cases[] = {
      {"", "", {box_kind::warning, "No input", "Please select an input WiGLE CSV file."}},
      {" \t ", "out.csv", {box_kind::warning, "No input", "Please select an input WiGLE CSV file."}},
      {"scan.csv", "", {box_kind::warning, "No output", "Please choose an output file."}},
      {"scan.csv", " \xC2\xA0", {box_kind::warning, "No output", "Please choose an output file."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.input) + "|" + c.output);
    fake_window w;
    w.input = c.input;
    w.output = c.output;
    do_convert(w.callbacks);
    // A vector of one: a second box, such as a warning about the output after the one about the
    // input, would fail here.
    EXPECT_EQ(w.boxes, std::vector<shown_box>{c.expected});
    EXPECT_TRUE(w.runs.empty());
    EXPECT_EQ(w.log_text, "");
  }
}

TEST(window_logic, convert_logs_first_then_runs_with_trimmed_paths) {
  fake_window w;
  w.input = "  scan.csv\t";
  w.output = " out.csv ";
  // One result for each of the three calls below. The failure sits in the middle to show that a
  // run after it starts and logs normally.
  w.results = {{true, "Done. Wrote 3 rows to out.csv"}, {false, "Input file not found: gone.csv"},
               {true, "Done. Wrote 1 rows to out.csv"}};
  do_convert(w.callbacks);
  EXPECT_EQ(w.runs.front(), std::make_pair(std::string("scan.csv"), std::string("out.csv")));
  EXPECT_EQ(w.input, "  scan.csv\t");  // the fields stay as typed
  // Must be checked before the next call, since each run overwrites `log_seen_by_run`.
  EXPECT_EQ(w.log_seen_by_run, "Loading OUI vendor database...\n");  // drawn before the run
  EXPECT_EQ(w.boxes.back(), (shown_box{box_kind::information, "Success", "Done. Wrote 3 rows to out.csv"}));

  do_convert(w.callbacks);
  EXPECT_EQ(w.boxes.back(), (shown_box{box_kind::error, "Conversion failed", "Input file not found: gone.csv"}));
  do_convert(w.callbacks);
  // The log grows across runs and is not cleared. A failure gets the prefix "Error: " here, while
  // the box above carries the bare message under its own title.
  EXPECT_EQ(w.log_text,
            "Loading OUI vendor database...\nDone. Wrote 3 rows to out.csv\n"
            "Loading OUI vendor database...\nError: Input file not found: gone.csv\n"
            "Loading OUI vendor database...\nDone. Wrote 1 rows to out.csv\n");
  // Holds only if the log was flushed again after the last result line, not just before the run.
  EXPECT_EQ(w.shown_log, w.log_text);
  EXPECT_EQ(w.runs.size(), 3u);
}

TEST(window_logic, choosing_files_sets_fields_and_cancel_changes_nothing) {
  fake_window w;
  w.input = "typed.csv";
  w.output = "typed_out.csv";
  // Used in the order of the four calls below: both dialogs cancelled first, then one path for the
  // input and one for the output.
  w.answers = {std::nullopt, std::nullopt, "/data/scan.v2.csv", "/data/sheet.csv"};

  choose_input(w.callbacks);
  choose_output(w.callbacks);
  EXPECT_EQ(w.input, "typed.csv");
  EXPECT_EQ(w.output, "typed_out.csv");

  choose_input(w.callbacks);
  EXPECT_EQ(w.input, "/data/scan.v2.csv");
  // Only the last extension gives way to the suffix: scan.v2.csv becomes scan.v2_converted.csv,
  // keeping the ".v2".
  EXPECT_EQ(w.output, "/data/scan.v2_converted.csv");  // replaces what was typed
  choose_output(w.callbacks);
  EXPECT_EQ(w.input, "/data/scan.v2.csv");
  EXPECT_EQ(w.output, "/data/sheet.csv");

  // ASSERT, not EXPECT, because the indexing below needs these entries. Cancelled dialogs count
  // too: requests 0 and 1 are the two that were cancelled.
  ASSERT_EQ(w.requests.size(), 4u);
  EXPECT_EQ(w.requests[0].title, "Select WiGLE CSV");
  EXPECT_FALSE(w.requests[0].save);
  EXPECT_EQ(w.requests[1].title, "Save converted CSV as");
  EXPECT_TRUE(w.requests[1].save);
  EXPECT_TRUE(w.boxes.empty());
}

TEST(window_logic, dropped_files_set_the_field_they_land_on_and_say_what_was_left) {
  // A folder that really exists, as the refusal depends on what the file system says of the path.
  const std::string folder = std::filesystem::temp_directory_path().string();
  // A drop elsewhere sets the input and derives the output from it; a drop on the output field
  // sets the output alone. A folder in first place refuses the whole drop: in the last case a.csv,
  // though a file, is not taken either.
  struct {
    const char* name;
    std::vector<std::string> paths;
    drop_place place;
    std::string input, output, log;
  } cases[] = {
      {"a file anywhere", {"walk.csv"}, drop_place::elsewhere, "walk.csv", "walk_converted.csv", ""},
      {"a file on the output field", {"sheet.csv"}, drop_place::output_field, "typed.csv", "sheet.csv", ""},
      {"several files", {"a.csv", "b.csv", "c.csv"}, drop_place::elsewhere, "a.csv", "a_converted.csv",
       "Only the first of the 3 dropped files was taken: a.csv\n"},
      {"several files on the output field", {"a.csv", "b.csv"}, drop_place::output_field, "typed.csv", "a.csv",
       "Only the first of the 2 dropped files was taken: a.csv\n"},
      {"a folder", {folder}, drop_place::elsewhere, "typed.csv", "typed_converted.csv", "Not taken: " + folder + " is a folder; drop a survey file.\n"},
      {"a folder on the output field", {folder, "a.csv"}, drop_place::output_field, "typed.csv", "typed_converted.csv",
       "Not taken: " + folder + " is a folder; drop a survey file.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake_window w;
    w.input = "typed.csv";
    w.output = "typed_converted.csv";
    take_dropped(w.callbacks, c.paths, c.place);
    EXPECT_EQ(w.input, c.input);
    EXPECT_EQ(w.output, c.output);
    EXPECT_EQ(w.log_text, c.log);
    EXPECT_EQ(w.shown_log, c.log);  // shown at once
  }
}

TEST(window_logic, several_dropped_surveys_are_each_converted_with_one_box) {
  // Real surveys, as the rule that tells several surveys reads their first bytes.
  const auto folder = std::filesystem::temp_directory_path() / "quorvane-window-logic-drop";
  // Accepts a folder left by an earlier run, and "wb" below empties files already in it.
  std::filesystem::create_directories(folder);
  const std::string a = (folder / "a.csv").string(), b = (folder / "b.csv").string();
  for (const std::string& path : {a, b}) {
    // Binary mode, so that the \r\n below is written as it stands; text mode on Windows would turn
    // it into \r\r\n.
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("WigleWifi-1.6,appRelease=2.70\r\nMAC,SSID\r\n", f);
    std::fclose(f);
  }
  // The vendor line is expected once for the whole batch, not once for each survey. One failure is
  // enough to make the box an error, yet the survey after it is still converted and counted: 1 of
  // 2.
  struct {
    const char* name;
    std::vector<run_result> results;
    std::string log;
    shown_box box;
  } cases[] = {
      {"all converted", {{true, "Done. Wrote 1 rows to a_converted.csv"}, {true, "Done. Wrote 2 rows to b_converted.csv"}},
       "Loading OUI vendor database...\nDone. Wrote 1 rows to a_converted.csv\nDone. Wrote 2 rows to b_converted.csv\n",
       {box_kind::information, "Success", "Converted 2 of 2 surveys."}},
      {"one failed", {{false, "No data rows found in input file."}, {true, "Done. Wrote 2 rows to b_converted.csv"}},
       "Loading OUI vendor database...\nError: No data rows found in input file.\nDone. Wrote 2 rows to b_converted.csv\n",
       {box_kind::error, "Conversion failed", "Converted 1 of 2 surveys.\n" + a + ": No data rows found in input file."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake_window w;
    w.input = "typed.csv";
    std::vector<std::string> asked, logs_seen;
    // Hands over each result through `done` as it comes and returns the full list at the end, so
    // the log can follow the progress while the box waits for the total.
    w.callbacks.convert_each = [&](const std::vector<std::string>& inputs, const std::function<void(const run_result&)>& done) {
      asked = inputs;
      for (const run_result& r : c.results) {
        logs_seen.push_back(w.shown_log);  // what was drawn before each conversion
        done(r);
      }
      return c.results;
    };
    // Dropped on the output field on purpose: with several surveys the place does not matter, and
    // neither path ends up in a field.
    take_dropped(w.callbacks, {a, b}, drop_place::output_field);
    EXPECT_EQ(asked, (std::vector<std::string>{a, b}));
    EXPECT_EQ(w.log_text, c.log);
    EXPECT_EQ(w.shown_log, c.log);
    EXPECT_EQ(logs_seen.front(), "Loading OUI vendor database...\n");
    EXPECT_EQ(w.boxes, std::vector<shown_box>{c.box});
    EXPECT_EQ(w.input, "typed.csv");  // the fields are left as they were
  }
  std::filesystem::remove_all(folder);
}

TEST(window_logic, the_box_after_several_surveys_sums_them_up_in_a_few_lines) {
  // Surveys s1.csv, s2.csv, ... of which those numbered in `failed` fail with their own line.
  const auto run_of = [](int count, std::vector<int> failed) {
    std::pair<std::vector<std::string>, std::vector<run_result>> run;
    for (int i = 1; i <= count; ++i) {
      const std::string name = "s" + std::to_string(i) + ".csv";
      run.first.push_back(name);
      const bool fails = std::find(failed.begin(), failed.end(), i) != failed.end();
      run.second.push_back(fails ? run_result{false, "No data rows found in input file."} : run_result{true, "Done. Wrote 1 rows to x"});
    }
    return run;
  };
  // Starts with the line break, so failures can be appended straight after the first line of the
  // summary.
  const auto failure = [](int i) { return "\ns" + std::to_string(i) + ".csv: No data rows found in input file."; };
  std::string ten_failures;
  for (int i = 1; i <= 10; ++i) ten_failures += failure(i);
  const std::vector<std::string> four = {"a.csv", "b.csv", "c.tsv", "d.csv"};
  // At most ten failures are named and the rest counted: 13 failures of 60 give "Converted 47 of
  // 60", ten lines and "and 3 more", while exactly ten get no such tail. The last two cases have
  // fewer results than inputs: there the final failure concerns the run as a whole and stands
  // without a file name, though a.csv's own failure before it keeps its name.
  struct {
    const char* name;
    std::vector<std::string> inputs;
    std::vector<run_result> results;
    run_result box;
  } cases[] = {
      {"all converted", run_of(60, {}).first, run_of(60, {}).second, {true, "Converted 60 of 60 surveys."}},
      {"two failed", run_of(60, {7, 60}).first, run_of(60, {7, 60}).second, {false, "Converted 58 of 60 surveys." + failure(7) + failure(60)}},
      {"ten failed: each named", run_of(12, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}).first, run_of(12, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}).second,
       {false, "Converted 2 of 12 surveys." + ten_failures}},
      {"thirteen failed: ten named", run_of(60, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 20, 30, 40}).first,
       run_of(60, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 20, 30, 40}).second, {false, "Converted 47 of 60 surveys." + ten_failures + "\nand 3 more"}},
      {"two outputs in one: nothing converted", four, {{false, "Two surveys would be written to the same file: c_converted.csv"}},
       {false, "Converted 0 of 4 surveys.\nTwo surveys would be written to the same file: c_converted.csv"}},
      {"the vendor list failed after a survey", four,
       {{false, "Input file not found: a.csv"}, {false, "Cannot download OUI data: timed out"}},
       {false, "Converted 0 of 4 surveys.\na.csv: Input file not found: a.csv\nCannot download OUI data: timed out"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const run_result box = several_summary(c.inputs, c.results);
    // False as soon as one survey fails, even with 58 of 60 converted.
    EXPECT_EQ(box.success, c.box.success);
    EXPECT_EQ(box.message, c.box.message);
  }
}
