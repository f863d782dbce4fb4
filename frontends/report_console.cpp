/*
 * Writes run messages to the error stream and answers to the output stream, so redirected output
 * holds no run messages.
 */
#include "frontends/report.hpp"

#include "engine/platform/console.hpp"

namespace quorvane {

void report(const run_result& result) { write_error_line(result.message); }

void report_one_of_several(const run_result& result) { report(result); }

void report_several(const std::vector<std::string>&, const std::vector<run_result>&) {}

void show_answer(std::string_view text) { write_output_line(text); }

}  // namespace quorvane
