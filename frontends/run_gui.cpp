// Opens the window. The Qt window is a module loaded only here, so that command-line runs do
// not pay for loading Qt at every start.
#include "frontends/run_gui.hpp"

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "engine/platform/console.hpp"
#include "engine/platform/file_io.hpp"

#ifdef QUORVANE_WINDOW_MODULE
#include <dlfcn.h>
#endif

namespace quorvane {

namespace {

#ifdef QUORVANE_WINDOW_MODULE
using window_entry = int (*)(int, char**);

// The module beside the executable, in the build tree and where it is installed alike.
window_entry load_window_module() {
  std::filesystem::path folder;
  try {
    folder = executable_path().parent_path();
  } catch (const std::exception&) {
    return nullptr;
  }
  const std::filesystem::path candidate = folder / QUORVANE_WINDOW_MODULE;
  std::error_code unreachable;  // a path too long or a folder closed to us: no window, no crash
  if (!std::filesystem::exists(candidate, unreachable)) return nullptr;
  void* module = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    write_error_line(std::string("The window could not be loaded: ") + ::dlerror());  // Qt missing, say
    return nullptr;
  }
  return reinterpret_cast<window_entry>(::dlsym(module, "quorvane_run_gui"));
}
#endif

}  // namespace

int run_gui(int argc, char** argv) {
#ifdef QUORVANE_WINDOW_MODULE
  if (const window_entry entry = load_window_module()) return entry(argc, argv);
#endif
  const std::vector<std::string> args = utf8_arguments(argc, argv);
  const std::string command = !args.empty() && !args[0].empty() ? args[0] : "quorvane";
  write_output_line("GUI requires Qt 6. Run with: " + command + " <input.csv> [output.csv]");
  return 1;
}

}  // namespace quorvane
