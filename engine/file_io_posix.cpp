// Files on POSIX systems: Linux first (O_TMPFILE, /proc/self/exe, write-behind).
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/file_io_platform.hpp"
#include "engine/interruption.hpp"

namespace quorvane {

namespace {

using platform::throw_errno;

// The kernel follows a link that lies in a sticky folder that all may write to (/tmp) only
// when the link is the follower's or the folder owner's (fs.protected_symlinks). The output's
// links are resolved here, for the rename, so the same rule holds here whatever the system's
// setting: another user's link in /tmp must not aim a conversion at one of our own files.
bool may_follow(const struct stat& link, const struct stat& folder) {
  const bool shared = (folder.st_mode & S_ISVTX) && (folder.st_mode & S_IWOTH);
  return !shared || link.st_uid == ::geteuid() || link.st_uid == folder.st_uid;
}

// Mode of a new temporary file: that of a new file for a new target (the system applies the
// umask and a folder's default ACL), private for one that takes over an existing file's mode.
constexpr mode_t NEW_FILE_MODE = 0666;
constexpr mode_t PRIVATE_MODE = 0600;

std::string temporary_name(unsigned number) {
  char name[32];
  std::snprintf(name, sizeof name, ".quorvane-%08x", number);
  return name;
}

#ifdef O_TMPFILE
// Gives the complete unnamed file at `fd` a name of its own in `folder`, for the rename.
std::filesystem::path name_unnamed_file(int fd, const std::filesystem::path& folder, const std::string& display) {
  std::random_device entropy;
  char proc_path[64];
  std::snprintf(proc_path, sizeof proc_path, "/proc/self/fd/%d", fd);
  for (int attempt = 0;; ++attempt) {
    const std::filesystem::path name = folder / temporary_name(entropy());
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

void prefault_pages(void* memory, std::size_t size) {
#ifdef MADV_POPULATE_WRITE
  constexpr std::size_t PAGE = 4096;
  if (size < (std::size_t{64} << 10)) return;
  const auto begin = (reinterpret_cast<std::uintptr_t>(memory) + PAGE - 1) / PAGE * PAGE;
  const auto end = (reinterpret_cast<std::uintptr_t>(memory) + size) / PAGE * PAGE;
#ifdef MADV_HUGEPAGE
  // Huge pages where the system gives them on request (Debian's default): a 2 MB page costs
  // about what one 4 KB page does to map.
  constexpr std::uintptr_t HUGE_PAGE = std::uintptr_t{2} << 20;
  const auto huge_begin = (begin + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
  const auto huge_end = end / HUGE_PAGE * HUGE_PAGE;
  if (huge_begin < huge_end) ::madvise(reinterpret_cast<void*>(huge_begin), huge_end - huge_begin, MADV_HUGEPAGE);
#endif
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

std::filesystem::path follow_links(const std::string& display) {
  // Walks the path a part at a time; `walked` never holds a link, so a link's relative text
  // and ".." both mean what they mean to the system.
  std::vector<std::filesystem::path> ahead;  // parts still to walk, the next one last
  const auto walk_next = [&ahead](const std::filesystem::path& path) {
    const std::vector<std::filesystem::path> parts(path.begin(), path.end());
    ahead.insert(ahead.end(), parts.rbegin(), parts.rend());
  };
  walk_next(path_from_utf8(display));
  std::filesystem::path walked;
  for (int links = 0; !ahead.empty();) {
    const std::filesystem::path part = std::move(ahead.back());
    ahead.pop_back();
    if (part.empty() || part == ".") continue;
    const std::filesystem::path next = part == "/" ? part : walked / part;
    struct stat link {};
    // A part that is not there is created or refused by the open; so is a loop.
    if (links == 40 || ::lstat(next.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) {
      walked = next;
      continue;
    }
    struct stat folder {};
    if (::stat(walked.empty() ? "." : walked.c_str(), &folder) == 0 && !may_follow(link, folder))
      throw std::runtime_error("cannot write '" + display + "': the link '" + next.string() +
                               "' belongs to another user, in a folder that all users may write to; it is not followed");
    std::string text(PATH_MAX, '\0');
    const ssize_t length = ::readlink(next.c_str(), text.data(), text.size());
    if (length < 0) {
      walked = next;
      continue;
    }
    text.resize(static_cast<std::size_t>(length));
    ++links;
    if (text.starts_with('/')) walked.clear();
    walk_next(text);
  }
  // "out.csv/" names a folder: kept so, the open refuses it as the system would.
  const std::filesystem::path given = path_from_utf8(display);
  if (given.filename().empty() || given.filename() == "." || given.filename() == "..") walked /= "";
  return walked;
}

std::FILE* open_for_reading(const std::filesystem::path& path) { return std::fopen(path.c_str(), "rb"); }

bool seek_to(std::FILE* file, std::uint64_t offset) {
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
    errno = EOVERFLOW;
    return false;
  }
  return ::fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
}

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
  if (!exists && errno != ENOENT) throw_errno("cannot create", display, errno);  // a loop, a file as a folder
  if (exists && !S_ISREG(existing.st_mode)) {
    file = std::fopen(given.c_str(), "wb");
    if (!file) throw_errno("cannot open", display, errno);
    return;
  }
  // Replacing by rename would bypass the file's own write protection.
  if (exists && ::access(target.c_str(), W_OK) != 0) throw_errno("cannot write", display, errno);

  const std::filesystem::path folder = target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
  int fd = -1;
  const mode_t mode = exists ? PRIVATE_MODE : NEW_FILE_MODE;
#ifdef O_TMPFILE
  // Without a name, the file vanishes with the process whatever ends it: a kill, a crash,
  // a power cut.
  if (kind == temporary_kind::unnamed_if_possible) {
    fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    if (fd < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) throw_errno("cannot create", display, errno);
  }
#endif
  // A short name of our own: the target's name may already be as long as names can be.
  std::random_device entropy;
  for (int attempt = 0; fd < 0; ++attempt) {
    const std::filesystem::path name = folder / temporary_name(entropy());
    fd = ::open(name.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, mode);
    if (fd >= 0) {
      temporary = name;
      guard_temporary(temporary);
    } else if (errno != EEXIST || attempt >= 100) {
      throw_errno("cannot create", display, errno);
    }
  }
  // The destructor does not run when a constructor throws: clean up here.
  int err = 0;
  // Keep the owner where the system allows it; the mode can always be kept.
  if (exists && (existing.st_uid != ::geteuid() || existing.st_gid != ::getegid()))
    (void)!::fchown(fd, existing.st_uid, existing.st_gid);
  if (exists && ::fchmod(fd, existing.st_mode & 07777) != 0) err = errno;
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
  unguard_temporary();
}

void discard_temporary(atomic_output& out) noexcept {
  unguard_temporary();
  ::unlink(out.temporary.c_str());
}

}  // namespace platform

}  // namespace quorvane
