// A replacement interrupted part way leaves the folder as it was: the named temporary file is
// removed by the signal's handler, and an unnamed one never appears at all.
#include <csignal>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/test_support.hpp"

using quorvane::testing::list_dir;
using quorvane::testing::read_file;
using quorvane::testing::write_file;

namespace {

struct interrupted {
  std::string kind;
  int signal;
};

}  // namespace

TEST(interruption, leaves_the_target_and_no_temporary_file) {
  const interrupted cases[] = {
      {"named", SIGINT}, {"named", SIGTERM}, {"named", SIGHUP},
      {"unnamed", SIGINT}, {"unnamed", SIGKILL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind + " " + ::strsignal(c.signal));
    quorvane::testing::temp_dir dir;
    write_file(dir / "out.csv", "earlier result");
    auto writer = quorvane::testing::start_process(INTERRUPTED_WRITER, {"interrupted_writer", (dir / "out.csv").string(), c.kind}, dir.path);
    const bool writing = quorvane::testing::wait_until([&] { return read_file(*writer.capture / "out") == "writing\n"; }, 10);
    // A named temporary file stands beside the target while it is written; an unnamed one does not.
    const std::size_t beside = list_dir(dir.path).size();
    ::kill(writer.pid, c.signal);
    const auto result = quorvane::testing::wait_process(writer);
    ASSERT_TRUE(writing) << result.err;
    EXPECT_EQ(beside, c.kind == "named" ? 2u : 1u);
    EXPECT_EQ(result.signal, c.signal);  // ended as the signal ends a process, for the shell to see
    EXPECT_EQ(list_dir(dir.path), std::vector<std::string>{"out.csv"});
    EXPECT_EQ(read_file(dir / "out.csv"), "earlier result");
  }
}
