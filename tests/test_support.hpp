// Helpers shared by the tests: temporary folders, whole files, child processes.
#pragma once

#include <filesystem>

#include <functional>
#include <memory>
#include <optional>

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/types.h>
#endif
#include <string>
#include <string_view>
#include <vector>

#include "tests/gzip_of.hpp"

namespace quorvane::testing {

/// A small vendor list with two entries, one name needing quotes, as the cache holds it.
inline const std::string TWO_VENDOR_LIST =
    "Registry,Assignment,Organization Name\r\nMA-L,001A2B,\"Ayecom, Inc\"\r\nMA-L,00D0EF,IGT\r\n";

/// A survey as the app exports it: its metadata line, its header and two records.
inline const std::string TWO_RECORD_SURVEY =
    "WigleWifi-1.6,appRelease=2.70\r\n"
    "MAC,SSID,AuthMode,FirstSeen,Channel,Frequency,RSSI,CurrentLatitude,CurrentLongitude,AltitudeMeters,"
    "AccuracyMeters,RCOIs,MfgrId,Type\r\n"
    "00:1a:2b:3c:4d:5e,Home,[WPA2],2024-06-01 08:00:00,6,2437,-61,47.6,-122.3,54.2,3.9,,,WIFI\r\n"
    "00:d0:ef:00:00:01,Office,[ESS],2024-06-01 08:01:00,1,2412,-70,47.7,-122.4,50.0,4.0,,,WIFI\r\n";

/// A fresh folder under the system's temporary folder, removed with everything in it.
struct temp_dir {
  temp_dir();
  ~temp_dir();
  temp_dir(const temp_dir&) = delete;
  temp_dir& operator=(const temp_dir&) = delete;

  std::filesystem::path operator/(std::string_view name) const { return path / name; }
  std::filesystem::path path;
};

void write_file(const std::filesystem::path& path, std::string_view bytes);
std::string read_file(const std::filesystem::path& path);
/// Names of the entries of a folder, sorted.
std::vector<std::string> list_dir(const std::filesystem::path& folder);

#ifndef _WIN32
/// Makes writes past `bytes` fail with EFBIG, as a full disk fails them, while it lives.
struct file_size_limit {
  explicit file_size_limit(rlim_t bytes);
  ~file_size_limit();
  file_size_limit(const file_size_limit&) = delete;
  file_size_limit& operator=(const file_size_limit&) = delete;

  rlimit old_limit{};
  void (*old_handler)(int) = nullptr;
};
#endif

struct process_result {
  int status = -1;  // exit status, or -1 when the process did not exit normally
  int signal = 0;   // the signal that ended it, when one did (POSIX)
  std::string out;
  std::string err;
  /// Peak resident memory; none where the system cannot tell it for a process that has ended
  /// (Wine reads it from the Linux process, which is gone by then, or still counts its loader).
  std::optional<long> peak_kb;
};

/// Runs `program` with `args` (args[0] is what the program sees as its name) in `cwd`, with
/// standard input closed and without the variables named in `unset`, and waits for it.
process_result run_process(const std::filesystem::path& program, const std::vector<std::string>& args,
                           const std::filesystem::path& cwd, const std::vector<std::string>& unset = {});

/// A process started by start_process: how to reach it and where its output goes.
struct running_process {
#ifdef _WIN32
  void* handle = nullptr;
  unsigned long id = 0;
#else
  pid_t pid = -1;
#endif
  std::unique_ptr<temp_dir> capture;
};

/// Starts `program` as run_process does, without waiting for it.
running_process start_process(const std::filesystem::path& program, const std::vector<std::string>& args,
                              const std::filesystem::path& cwd, const std::vector<std::string>& unset = {});

/// Waits for a process from start_process to end.
process_result wait_process(running_process& process);

/// Polls `condition` every millisecond for up to `seconds`; true when it held.
bool wait_until(const std::function<bool()>& condition, double seconds);

}  // namespace quorvane::testing
