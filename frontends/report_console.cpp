/*
 * Successes go to standard error too, so standard output stays empty.
 */
#include "frontends/report.hpp"

#include "engine/console.hpp"

namespace quorvane {

void report(const run_result& result) { write_error_line(result.message); }

}  // namespace quorvane
