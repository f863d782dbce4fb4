#include "engine/run.hpp"

#include <algorithm>
#include <new>
#include <optional>
#include <set>
#include <utility>

#include "engine/platform/file_io.hpp"
#include "engine/survey/conversion.hpp"
#include "engine/survey/file_format.hpp"
#include "engine/survey/gzip_stream.hpp"
#include "engine/survey/survey_reader.hpp"

namespace quorvane {

namespace {

// A survey of up to this much text (about 16 thousand records) takes from the list only its
// own keys' names, which spares the memory pages of a whole map. Each record costs an insert,
// though, into a table as large as the survey's distinct keys, and a walk of its own: past
// this size the whole list costs less (BENCHMARKS.md, "The small survey's keys").
constexpr std::size_t MOST_BYTES_ASKING = std::size_t{2} << 20;

// What went wrong, in words for the user: the standard library names exhausted memory
// "std::bad_alloc".
std::string describe(const std::exception& e) {
  if (dynamic_cast<const std::bad_alloc*>(&e)) return "not enough memory";
  return e.what();
}

// The first bytes of an existing file that show what it is.
constexpr std::size_t SURVEY_SIGN_BYTES = std::size_t{64} << 10;

// What stands at a path, for the rules that keep files from being lost.
enum class file_found { nothing, survey, no_csv_text, other };

file_found what_stands_at(const std::filesystem::path& path) {
  const auto start = read_start_of_regular_file(path, SURVEY_SIGN_BYTES);
  if (!start) return file_found::nothing;
  const file_format format = format_of(*start);
  if (format == file_format::gzip ? begins_as_survey(inflate_gzip_start(*start, SURVEY_SIGN_BYTES)) : begins_as_survey(*start))
    return file_found::survey;
  // What the input's rule names as no CSV text: a workbook, a KML export, UTF-16 text, any
  // compressed file that is no survey...
  return format == file_format::text ? file_found::other : file_found::no_csv_text;
}

// Why a run must not begin: its input is missing, or its output must not be replaced, being
// another survey (which a slip such as `quorvane *.csv` over two surveys would lose) or a file
// of another kind, such as the user's workbook named as the output. The input itself,
// converted in place, is not another.
std::optional<run_result> refusal_before_reading(const std::string& input_path, const std::string& output_path) {
  const std::filesystem::path input = path_from_utf8(input_path);
  if (input_path.empty() || !regular_file_exists(input)) return run_result{false, "Input file not found: " + input_path};
  if (output_path.empty()) return std::nullopt;
  const std::filesystem::path output = path_from_utf8(output_path);
  if (same_file(input, output)) return std::nullopt;
  switch (what_stands_at(output)) {
    case file_found::survey: return run_result{false, "Output file is a WiGLE survey and was not replaced: " + output_path};
    case file_found::no_csv_text: return run_result{false, "Output file is not a CSV file and was not replaced: " + output_path};
    case file_found::nothing:
    case file_found::other: break;
  }
  return std::nullopt;
}

// A survey as a run has read it: its text and header, or the message that says why it could
// not be read, which waits until the vendor list's own failures have been told.
struct survey_read {
  survey_text survey;
  std::string shown;  // its path, for messages
  std::string failure;
};

survey_read read_survey(const std::string& input_path, scan_road road) {
  survey_read read;
  const std::filesystem::path path = path_from_utf8(input_path);
  read.shown = utf8_of(path);
  try {
    read.survey = read_survey_file(path, road);
  } catch (const std::exception& e) {
    read.failure = "Failed to read input file: " + describe(e);
  }
  return read;
}

std::string unreadable_record(const survey_read& read, const csv_error& e) {
  return "Failed to read input file: " + read.shown + ": " + e.what();
}

// The keys of a small survey's MACs, for a list of those alone; a record that cannot be read
// is the survey's failure.
vendor_map keys_asked_by(survey_read& read) {
  try {
    if (read.failure.empty() && read.survey.text.size <= MOST_BYTES_ASKING) return vendors_asked_by(read.survey);
  } catch (const csv_error& e) {
    read.failure = unreadable_record(read, e);
  }
  return vendor_map();
}

// Loads the vendor list into `vendors`; the run's message when it fails.
std::optional<run_result> load_vendors(vendor_map& vendors, const vendor_source& source, vendor_map asked) {
  try {
    vendors = load_oui_vendors(true, source, std::move(asked));
  } catch (const final_failure& e) {
    return run_result{false, e.what()};
  } catch (const std::exception& e) {
    return run_result{false, "Failed to load OUI database: " + describe(e)};
  }
  return std::nullopt;
}

// The rest of a run once the vendors are there: the read's failure, or the converted file. A
// record that cannot be read fails the run as the read does, the output left as it was, and is
// told before the output's own failure (write_conversion_file).
run_result write_survey(const survey_read& read, const vendor_map& vendors, const std::string& output_path) {
  if (!read.failure.empty()) return {false, read.failure};
  std::size_t written;
  try {
    written = write_conversion_file(read.survey, vendors, output_path);
  } catch (const csv_error& e) {
    return {false, unreadable_record(read, e)};
  } catch (const std::exception& e) {
    return {false, "Failed to write output: " + describe(e)};
  }
  if (written == 0) return {false, "No data rows found in input file."};
  return {true, "Done. Wrote " + std::to_string(written) + " rows to " + output_path};
}

// The first of `outputs` that another before it would write too, if any. Sorted by
// destination, the outputs of one file lie side by side, each in the order given: the second
// of each such run is a clash, and the first of those in the order given is the one told.
// Sorting, not comparing every pair: `quorvane */WigleWifi*.csv` over thousands of folders.
std::optional<std::size_t> first_of_one_destination(const std::vector<std::string>& outputs) {
  std::vector<std::pair<destination, std::size_t>> known;
  for (std::size_t i = 0; i < outputs.size(); ++i)
    if (auto place = destination_of(path_from_utf8(outputs[i]))) known.emplace_back(std::move(*place), i);
  std::sort(known.begin(), known.end(), [](const auto& a, const auto& b) {
    const int order = compare_destinations(a.first, b.first);
    return order != 0 ? order < 0 : a.second < b.second;
  });
  std::optional<std::size_t> first;
  for (std::size_t k = 1; k < known.size(); ++k)
    if (compare_destinations(known[k - 1].first, known[k].first) == 0 && (!first || known[k].second < *first)) first = known[k].second;
  return first;
}

// An output file as a run has written it: its name in letter case folded (which some file
// systems fold, a FAT card's) and the file's ID once written.
using written_file = std::pair<std::string, file_id>;

std::string folded_name(const std::filesystem::path& output) {
  std::string name = utf8_of(output.filename());
  for (char& c : name) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return name;
}

// True when `output` is one of the files already written, by a name that differs only in
// letter case.
bool written_over(const std::set<written_file>& written, const std::string& output) {
  const std::filesystem::path path = path_from_utf8(output);
  const std::optional<file_id> id = file_id_of(path);
  return id && written.contains({folded_name(path), *id});
}

}  // namespace

std::string default_output_path(std::string_view path) {
  std::size_t name = path.size();
  while (name > 0 && !is_path_separator(path[name - 1])) --name;
  const std::size_t dot = path.rfind('.');
  // An extension needs something other than a dot before it within the name.
  std::size_t stem = path.size();
  if (dot != std::string_view::npos && dot >= name) {
    const std::string_view before = path.substr(name, dot - name);
    if (before.find_first_not_of('.') != std::string_view::npos) stem = dot;
  }
  return std::string(path.substr(0, stem)) + "_converted.csv";
}

run_result run_conversion(const std::string& input_path, const std::string& output_path,
                          const vendor_source& source, scan_road road) {
  try {
    if (auto refusal = refusal_before_reading(input_path, output_path)) return std::move(*refusal);
    // The survey is read first, so that the list can be taken for its keys only.
    survey_read read = read_survey(input_path, road);
    vendor_map vendors;
    if (auto failure = load_vendors(vendors, source, keys_asked_by(read))) return std::move(*failure);
    return write_survey(read, vendors, output_path);
  } catch (const std::exception& e) {
    return {false, describe(e)};  // memory, between the steps that say what they were doing
  }
}

bool is_survey_file(const std::string& path) { return what_stands_at(path_from_utf8(path)) == file_found::survey; }

bool are_several_surveys(const std::vector<std::string>& paths) {
  if (paths.size() < 2 || !std::all_of(paths.begin(), paths.end(), is_survey_file)) return false;
  const std::filesystem::path first = path_from_utf8(paths.front());
  return std::any_of(paths.begin() + 1, paths.end(), [&](const std::string& p) { return !same_file(first, path_from_utf8(p)); });
}

run_result combined_result(const std::vector<run_result>& results) {
  run_result all{!results.empty(), {}};
  for (const run_result& r : results) {
    all.success = all.success && r.success;
    if (!all.message.empty()) all.message += '\n';
    all.message += r.message;
  }
  return all;
}

std::vector<run_result> run_conversions(const std::vector<std::string>& inputs, const std::function<void(const run_result&)>& done,
                                        const vendor_source& source) {
  std::vector<run_result> results;
  const auto give = [&](run_result result) {
    results.push_back(std::move(result));
    if (done) done(results.back());
  };
  std::vector<std::string> outputs;
  try {
    for (const std::string& input : inputs) outputs.push_back(default_output_path(input));
    if (const auto clash = first_of_one_destination(outputs)) {
      give({false, "Two surveys would be written to the same file: " + outputs[*clash]});
      return results;
    }
  } catch (const std::exception& e) {
    give({false, describe(e)});
    return results;
  }
  // One list for all of them: the whole of it, loaded when the first survey has been read.
  std::optional<vendor_map> vendors;
  std::set<written_file> written;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    run_result result;
    try {
      if (auto refusal = refusal_before_reading(inputs[i], outputs[i])) {
        result = std::move(*refusal);
      } else if (written_over(written, outputs[i])) {
        // Names that the file system takes for one (case on a FAT card): never one over another.
        result = {false, "Two surveys would be written to the same file: " + outputs[i]};
      } else {
        const survey_read read = read_survey(inputs[i], fastest_road());
        if (!vendors) {
          vendor_map loaded;
          if (auto failure = load_vendors(loaded, source, vendor_map())) {
            give(std::move(*failure));
            return results;
          }
          vendors = std::move(loaded);
        }
        result = write_survey(read, *vendors, outputs[i]);
        if (result.success) {
          const std::filesystem::path output = path_from_utf8(outputs[i]);
          if (const std::optional<file_id> id = file_id_of(output)) written.emplace(folded_name(output), *id);
        }
      }
    } catch (const std::exception& e) {
      result = {false, describe(e)};
    }
    give(std::move(result));
  }
  return results;
}

}  // namespace quorvane
