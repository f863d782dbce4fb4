/*
 * Gives the tests temporary folders, whole-file reading and writing, and child processes whose
 * output is captured. start_process makes a capture folder and points the child's standard output
 * and error at the files "out" and "err" in it; wait_process blocks until the child ends, then
 * reads both files into the result. The running_process owns that folder, so it must live until
 * the wait is over. run_process chains the two calls. Windows and POSIX each have their own
 * process code, while file_size_limit exists on POSIX alone.
 */
#include "tests/test_support.hpp"

#include <algorithm>
#include <chrono>
#include <thread>
#include <csignal>
#include <fstream>
#include <iterator>
#include <stdexcept>

#ifdef _WIN32
#include <random>

#include <windows.h>
#include <psapi.h>

#include "engine/platform/windows_text.hpp"
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

namespace quorvane::testing {

temp_dir::temp_dir() {
#ifdef _WIN32
  std::random_device entropy;
  // create_directory returns false when the name is already taken, which draws another number;
  // other errors throw at once. With attempt counting from 0, the 102nd clash gives up.
  for (int attempt = 0;; ++attempt) {
    path = std::filesystem::temp_directory_path() / ("quorvane-test-" + std::to_string(entropy()));
    if (std::filesystem::create_directory(path)) return;
    if (attempt > 100) throw std::runtime_error("cannot make a temporary folder");
  }
#else
  std::string pattern = (std::filesystem::temp_directory_path() / "quorvane-test-XXXXXX").string();
  // mkdtemp replaces the six X in place, so the buffer must be writable and holds the real name
  // afterwards.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path = pattern;
#endif
}

temp_dir::~temp_dir() {
  // Every filesystem call here takes the error code, as an exception leaving a destructor would
  // end the test program.
  std::error_code ec;
  // Tests may leave read-only folders behind: open them up before removing.
  for (auto it = std::filesystem::recursive_directory_iterator(path, ec); !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    if (it->is_directory(ec)) std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  // The walk visits what is inside the folder, not the folder itself.
  std::filesystem::permissions(path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path, ec);
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  // Binary mode keeps line ends as given on Windows too; truncation drops whatever the file held
  // before.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Returns the bytes unchanged, CR LF included. An empty file gives an empty string, a missing one
// throws.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> list_dir(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  // Directory iteration has no set order; sorting lets a test compare the list with a literal.
  std::sort(names.begin(), names.end());
  return names;
}

#ifdef _WIN32
running_process start_process(const std::filesystem::path& program, const std::vector<std::string>& args,
                              const std::filesystem::path& cwd, const std::vector<std::string>&) {
  running_process process;
  process.capture = std::make_unique<temp_dir>();
  // The command line as the C runtime splits it: each argument quoted, inner quotes escaped.
  std::wstring line;
  for (const auto& arg : args) {
    if (!line.empty()) line += L' ';
    line += L'"';
    std::size_t slashes = 0;
    for (const wchar_t c : utf16_of(arg)) {
      if (c == L'\\') {
        ++slashes;
      } else {
        // The backslashes before a quote are already in the line, so adding one more than their
        // number gives 2n+1: for a\"b one is written, two are added, and the program reads back
        // one backslash and a quote.
        if (c == L'"') line.append(slashes + 1, L'\\');
        slashes = 0;
      }
      line += c;
    }
    line.append(slashes, L'\\');
    line += L'"';
  }
  // The child can use these handles only if they are inheritable and CreateProcessW is told to
  // inherit, hence TRUE in both places.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  auto open = [&](const std::filesystem::path& p, DWORD access, DWORD disposition) {
    return ::CreateFileW(p.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  };
  HANDLE in = open(L"NUL", GENERIC_READ, OPEN_EXISTING);
  HANDLE out = open(*process.capture / "out", GENERIC_WRITE, CREATE_ALWAYS);
  HANDLE err = open(*process.capture / "err", GENERIC_WRITE, CREATE_ALWAYS);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION child{};
  // CreateProcessW may write into the command line, so it gets the string's own buffer and not a
  // constant.
  const BOOL started = ::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, cwd.c_str(), &startup, &child);
  ::CloseHandle(in);
  ::CloseHandle(out);
  ::CloseHandle(err);
  if (!started) throw std::runtime_error("cannot start " + program.string());
  ::CloseHandle(child.hThread);
  // The process handle stays open for wait_process, which closes it.
  process.handle = child.hProcess;
  process.id = child.dwProcessId;
  return process;
}

process_result wait_process(running_process& process) {
  ::WaitForSingleObject(process.handle, INFINITE);
  DWORD code = 0;
  ::GetExitCodeProcess(process.handle, &code);
  PROCESS_MEMORY_COUNTERS memory{};
  ::GetProcessMemoryInfo(process.handle, &memory, sizeof memory);
  ::CloseHandle(process.handle);
  process.handle = nullptr;
  process_result result;
  // Codes above the int range turn negative: an access violation, 0xC0000005, gives -1073741819.
  result.status = static_cast<int>(code);
  // Wine's kernel32 exports this function and Windows' does not, which tells the two apart.
  const bool under_wine = ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name") != nullptr;
  if (!under_wine) result.peak_kb = static_cast<long>(memory.PeakWorkingSetSize / 1024);
  // The console streams end lines with CR LF here; the tests compare lines.
  for (auto [text, file] : {std::pair{&result.out, "out"}, std::pair{&result.err, "err"}}) {
    *text = read_file(*process.capture / file);
    // Erases the CR and keeps the LF; a CR without LF after it stays. The search restarts at the
    // front, so CR CR LF also ends as a single LF.
    for (std::size_t at; (at = text->find("\r\n")) != std::string::npos;) text->erase(at, 1);
  }
  return result;
}
#else
file_size_limit::file_size_limit(rlim_t bytes) {
  old_handler = std::signal(SIGXFSZ, SIG_IGN);  // a failed write, not a killed process
  getrlimit(RLIMIT_FSIZE, &old_limit);
  rlimit small = old_limit;
  // Only the soft limit is lowered: an unprivileged process could not raise the hard one again.
  // Children started meanwhile inherit the limit and the ignored signal.
  small.rlim_cur = bytes;
  setrlimit(RLIMIT_FSIZE, &small);
}

file_size_limit::~file_size_limit() {
  // The limit goes back first, so that no write can meet it once the signal has its old effect.
  setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);
}

running_process start_process(const std::filesystem::path& program, const std::vector<std::string>& args,
                              const std::filesystem::path& cwd, const std::vector<std::string>& unset) {
  running_process process;
  process.capture = std::make_unique<temp_dir>();
  const std::string out_path = (*process.capture / "out").string();
  const std::string err_path = (*process.capture / "err").string();
  // There before the child runs: under qemu-user posix_spawn returns before the child has
  // opened them, and a caller may read them at once.
  write_file(out_path, "");
  write_file(err_path, "");

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // File actions run in the child in the order they were added, so the folder changes after the
  // output files are open.
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());

  std::vector<char*> argv;
  // These pointers refer to the caller's strings, which must stay unchanged until posix_spawn
  // returns; the null ends the array.
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  std::vector<char*> env;
  for (char** e = environ; *e; ++e) {
    const std::string_view entry(*e);
    const bool dropped = std::any_of(unset.begin(), unset.end(), [&](const std::string& name) {
      // Matches whole names: unsetting HOME drops HOME=/root but keeps HOMEPAGE=x, where a P
      // stands in place of the equals sign. The size check keeps that index in range.
      return entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=';
    });
    if (!dropped) env.push_back(*e);
  }
  env.push_back(nullptr);

  // Unlike posix_spawnp, this does not search PATH. It returns the error number instead of setting
  // errno.
  const int spawned = posix_spawn(&process.pid, program.c_str(), &actions, nullptr, argv.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error("cannot start " + program.string());
  return process;
}

// Call this once per process: wait4 reaps the child, after which its pid may belong to another. It
// also reports the usage of this child, where getrusage would mix in the others already waited
// for.
process_result wait_process(running_process& process) {
  int wait_status = 0;
  rusage usage{};
  ::wait4(process.pid, &wait_status, 0, &usage);
  process_result result;
  result.peak_kb = usage.ru_maxrss;
  // A child killed by SIGKILL gives status -1 and signal 9; one that exits with 3 gives status 3
  // and signal 0.
  result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
  result.signal = WIFSIGNALED(wait_status) ? WTERMSIG(wait_status) : 0;
  result.out = read_file(*process.capture / "out");
  result.err = read_file(*process.capture / "err");
  return result;
}

#endif

process_result run_process(const std::filesystem::path& program, const std::vector<std::string>& args,
                           const std::filesystem::path& cwd, const std::vector<std::string>& unset) {
  // The local owns the capture folder, which is removed on return; the result holds its own copies
  // of the output.
  running_process process = start_process(program, args, cwd, unset);
  return wait_process(process);
}

bool wait_until(const std::function<bool()>& condition, double seconds) {
  // The steady clock is not moved by changes to the system time.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  // The condition is tested before the deadline, so it runs at least once even for zero seconds. A
  // slow condition is not interrupted.
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace quorvane::testing
