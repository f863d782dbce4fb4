// Files on POSIX systems: Linux first (O_TMPFILE, /proc/self/exe, write-behind).
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <random>
#include <stdexcept>
#include <system_error>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/file_io_platform.hpp"
#include "engine/interruption.hpp"

namespace quorvane {

namespace {

using platform::throw_errno;

mode_t creation_mode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

#ifdef O_TMPFILE
// Gives the complete unnamed file at `fd` a name of its own in `folder`, for the rename.
std::filesystem::path name_unnamed_file(int fd, const std::filesystem::path& folder, const std::string& display) {
  std::random_device entropy;
  char proc_path[64];
  std::snprintf(proc_path, sizeof proc_path, "/proc/self/fd/%d", fd);
  for (int attempt = 0;; ++attempt) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%08x", entropy());
    const std::filesystem::path name = folder / (std::string(".quorvane-") + suffix);
    if (::linkat(AT_FDCWD, proc_path, AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return name;
    int err = errno;
    // Without /proc, only a privileged process may link a descriptor directly.
    if (err == ENOENT && ::linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0) return name;
    if (err == ENOENT) err = errno;
    if (err != EEXIST || attempt >= 100) throw_errno("cannot replace", display, err);
  }
}

#endif

}  // namespace

bool is_path_separator(char c) { return c == '/'; }

std::filesystem::path path_from_utf8(std::string_view utf8) { return std::filesystem::path(utf8); }

std::string utf8_of(const std::filesystem::path& path) { return path.string(); }

void map_pages_now(void* memory, std::size_t size) {
#ifdef MADV_POPULATE_WRITE
  constexpr std::size_t PAGE = 4096;
  if (size < (std::size_t{64} << 10)) return;
  const auto begin = (reinterpret_cast<std::uintptr_t>(memory) + PAGE - 1) / PAGE * PAGE;
  const auto end = (reinterpret_cast<std::uintptr_t>(memory) + size) / PAGE * PAGE;
  ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);  // a hint: older kernels say no
#else
  (void)memory;
  (void)size;
#endif
}

std::filesystem::path executable_path() {
  std::error_code ec;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) throw std::runtime_error("cannot find the program's own file: " + ec.message());
  return self;
}

namespace platform {

std::FILE* open_for_reading(const std::filesystem::path& path) { return std::fopen(path.c_str(), "rb"); }

std::size_t regular_file_size(std::FILE* file) {
  struct stat info {};
  if (::fstat(::fileno(file), &info) == 0 && S_ISREG(info.st_mode)) return static_cast<std::size_t>(info.st_size);
  return 0;
}

void open_output(atomic_output& out, temporary_kind kind) {
  const std::string& display = out.display;
  const std::filesystem::path& target = out.target;
  std::FILE*& file = out.file;
  std::filesystem::path& temporary = out.temporary;
  struct stat existing {};
  // Devices and pipes cannot be replaced by a rename: write to them as they are. The system
  // follows the links itself here: /dev/stdout leads through /proc to a pipe that has no path.
  const std::filesystem::path given = path_from_utf8(display);
  const bool exists = ::stat(given.c_str(), &existing) == 0;  // of the file the links lead to
  if (exists && !S_ISREG(existing.st_mode)) {
    file = std::fopen(given.c_str(), "wb");
    if (!file) throw_errno("cannot open", display, errno);
    return;
  }
  // Replacing by rename would bypass the file's own write protection.
  if (exists && ::access(target.c_str(), W_OK) != 0) throw_errno("cannot write", display, errno);

  const std::filesystem::path folder = target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
  int fd = -1;
#ifdef O_TMPFILE
  // Without a name, the file vanishes with the process whatever ends it: a kill, a crash,
  // a power cut.
  if (kind == temporary_kind::unnamed_if_possible) {
    fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) throw_errno("cannot create", display, errno);
  }
#endif
  if (fd < 0) {
    // A short name of our own: the target's name may already be as long as names can be.
    std::string pattern = folder.string() + "/.quorvane-XXXXXX";
    fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) throw_errno("cannot create", display, errno);
    temporary = pattern;
    guard_temporary(temporary);
  }
  // The destructor does not run when a constructor throws: clean up here.
  int err = 0;
  // Keep the owner where the system allows it; the mode can always be kept.
  if (exists && (existing.st_uid != ::geteuid() || existing.st_gid != ::getegid()))
    (void)!::fchown(fd, existing.st_uid, existing.st_gid);
  if (::fchmod(fd, exists ? (existing.st_mode & 07777) : creation_mode()) != 0) err = errno;
  if (err == 0 && !(file = ::fdopen(fd, "wb"))) err = errno;
  if (err == 0) std::setvbuf(file, nullptr, _IONBF, 0);  // callers hand over large chunks
  if (err != 0) {
    ::close(fd);
    if (!temporary.empty()) {
      unguard_temporary();
      ::unlink(temporary.c_str());
    }
    throw_errno("cannot create", display, err);
  }
  out.replaces = true;
}

void start_write_back(atomic_output& out) {
#ifdef __linux__
  // Start the disk write-back while the rest is still being made, so that the flush before
  // the rename has little left to wait for.
  constexpr std::size_t WRITE_BEHIND = std::size_t{8} << 20;
  if (out.written - out.sent_to_disk >= WRITE_BEHIND) {
    ::sync_file_range(::fileno(out.file), static_cast<off_t>(out.sent_to_disk), static_cast<off_t>(out.written - out.sent_to_disk),
                      SYNC_FILE_RANGE_WRITE);
    out.sent_to_disk = out.written;
  }
#else
  (void)out;
#endif
}

void flush_output(atomic_output& out) {
  if (::fsync(::fileno(out.file)) != 0) throw_errno("cannot write", out.display, errno);
#ifdef O_TMPFILE
  if (out.temporary.empty()) {
    out.temporary = name_unnamed_file(::fileno(out.file), out.target.parent_path().empty() ? std::filesystem::path(".") : out.target.parent_path(),
                                      out.display);
    guard_temporary(out.temporary);
  }
#endif
}

void replace_target(atomic_output& out) {
  if (::rename(out.temporary.c_str(), out.target.c_str()) != 0) throw_errno("cannot replace", out.display, errno);
}

}  // namespace platform

}  // namespace quorvane
