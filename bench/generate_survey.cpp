// generate_survey RECORDS OUTPUT [IEEE_LIST]: writes a deterministic survey file.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>

#include "bench/survey_generator.hpp"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: generate_survey RECORDS OUTPUT [IEEE_LIST]\n";
    return 2;
  }
  const auto assignments = quorvane::bench::read_assignments(argc > 3 ? argv[3] : "/usr/share/ieee-data/oui.csv");
  // A RECORDS that does not begin with a number parses as 0, and the output is then the two header
  // lines alone.
  const std::string text = quorvane::bench::generate_survey(std::strtoull(argv[1], nullptr, 10), assignments);
  // Binary mode keeps the generator's CRLF line ends from being translated.
  std::ofstream out(argv[2], std::ios::binary);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  return out ? 0 : 1;
}
