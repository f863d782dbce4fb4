// Files on POSIX systems: Linux first (O_TMPFILE, O_PATH, /proc/self, write-behind, ACLs).
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <acl/libacl.h>
#include <attr/libattr.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include "engine/platform/file_io.hpp"
#include "engine/platform/file_io_platform.hpp"
#include "engine/platform/interruption.hpp"

namespace quorvane {

namespace {

using platform::throw_errno;

// A descriptor that closes itself.
class descriptor {
 public:
  descriptor() = default;
  explicit descriptor(int fd) : fd_(fd) {}
  descriptor(descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  descriptor& operator=(descriptor&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~descriptor() { reset(); }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd_ = -1;
};

// The path through which the system reopens what an open descriptor holds, itself and not
// whatever may stand under its name by now.
std::string path_of(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// A sticky folder that others may write to, such as /tmp: anyone may leave files there, but
// only remove or rename their own.
bool shared_sticky(const struct stat& folder, mode_t writable_by) {
  return (folder.st_mode & S_ISVTX) && (folder.st_mode & writable_by);
}

bool owned_by_us_or_the_folder(const struct stat& file, const struct stat& folder) {
  return file.st_uid == ::geteuid() || file.st_uid == folder.st_uid;
}

// The kernel follows a link that lies in a sticky folder that all may write to (/tmp) only
// when the link is the follower's or the folder owner's (fs.protected_symlinks). The output's
// links are followed here, a part at a time, so the same rule holds here whatever the
// system's setting: another user's link in /tmp must not aim a conversion at one of our own
// files.
bool may_follow(const struct stat& link, const struct stat& folder) {
  return !shared_sticky(folder, S_IWOTH) || owned_by_us_or_the_folder(link, folder);
}

// Nor is another user's pipe or file there written into or replaced, as the kernel's
// fs.protected_fifos and fs.protected_regular do at level 2: a planted pipe would receive the
// converted file or stall the run, a planted file would stay its planter's to change.
bool may_write(const struct stat& file, const struct stat& folder) {
  return !shared_sticky(folder, S_IWGRP | S_IWOTH) || owned_by_us_or_the_folder(file, folder);
}

// Mode of a new temporary file: that of a new file for a new target (the system applies the
// umask and a folder's default ACL), private for one that takes over an existing file's mode.
constexpr mode_t NEW_FILE_MODE = 0666;
constexpr mode_t PRIVATE_MODE = 0600;

// As the system's own path walk allows.
constexpr int MOST_LINKS = 40;

// The name by which a folder calls itself.
const std::string THIS_FOLDER = ".";

// How /proc's links name a file that has been deleted.
constexpr std::string_view DELETED = " (deleted)";

platform::walk_hook checked_part_hook = nullptr;  // tests only
platform::permission_copy copy_permissions = ::perm_copy_file;

std::string temporary_name(unsigned number) {
  char name[32];
  std::snprintf(name, sizeof name, ".quorvane-%08x", number);
  return name;
}

// Where an output's path leads: the folder that holds the target, reached a part at a time,
// each part opened without following it and checked on what was opened; the target's name
// there; and what stands at that name now, if anything.
struct output_place {
  descriptor folder;  // O_PATH
  struct stat folder_info {};
  std::string name;
  descriptor existing;  // O_PATH; none when nothing stands at the name
  struct stat existing_info {};
  bool without_path = false;  // reached through a link of the system's own: written as it is
  std::filesystem::path shown;  // the path as walked, for messages
};

[[noreturn]] void refuse_planted(const std::string& display, const char* what, const std::filesystem::path& where, const char* refusal) {
  throw std::runtime_error("cannot write '" + display + "': the " + what + " '" + where.string() +
                           "' belongs to another user, in a folder that " + refusal);
}

// Makes `folder` the walk's folder.
void enter_folder(output_place& at, descriptor folder, const std::string& display) {
  if (!folder || ::fstat(folder.get(), &at.folder_info) != 0) throw_errno("cannot create", display, errno);
  at.folder = std::move(folder);
}

// The target is the folder reached itself ("out.csv/", "dir/.", "/"), which the opening
// refuses as the system would.
void target_the_folder(output_place& at) {
  at.name = THIS_FOLDER;
  at.existing = descriptor(::openat(at.folder.get(), THIS_FOLDER.c_str(), O_PATH | O_CLOEXEC));
  at.existing_info = at.folder_info;
}

// Opens a part of the path in `folder`, without following it. A folder on the way is opened
// as one, which mounts it where it is an automount point; a link there (ENOTDIR) is opened as
// itself. None, with errno set, when it cannot be opened.
descriptor open_part(int folder, const std::filesystem::path& part, bool last) {
  descriptor opened(last ? -1 : ::openat(folder, part.c_str(), O_PATH | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC));
  if (!opened && (last || errno == ENOTDIR)) opened = descriptor(::openat(folder, part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  return opened;
}

// The text of the link `opened`, at `next` of the walk, once it is known that it may be
// followed: not planted by another user in a folder that all may write to, not the target when
// `refused` (a link at the target's name that may not be written through), and not one link
// too many.
std::string checked_link_text(const output_place& at, const descriptor& opened, const struct stat& info,
                              const std::filesystem::path& next, bool refused, int& links, const std::string& display) {
  if (!may_follow(info, at.folder_info))
    throw std::runtime_error("cannot write '" + display + "': the link '" + next.string() +
                             "' belongs to another user, in a folder that all users may write to; it is not followed");
  if (refused) throw std::runtime_error("cannot write '" + display + "': it is a link, which is not written through");
  if (links == MOST_LINKS) throw_errno("cannot create", display, ELOOP);
  ++links;
  std::string text(PATH_MAX, '\0');
  const ssize_t length = ::readlinkat(opened.get(), "", text.data(), text.size());
  if (length < 0) throw_errno("cannot create", display, errno);
  text.resize(static_cast<std::size_t>(length));
  return text;
}

// True when the link at the target's name `part`, whose text is `text`, is one of the system's
// own in /proc to something without a path ("pipe:[1234]", "/tmp/x (deleted)"), which the
// system follows straight to it: then that is what stands at the name (`at` filled).
bool reached_without_path(output_place& at, const std::string& text, const std::filesystem::path& part, const std::string& display) {
  if (text.starts_with('/') && !text.ends_with(DELETED)) return false;
  struct statfs system {};
  if (::fstatfs(at.folder.get(), &system) != 0 || system.f_type != PROC_SUPER_MAGIC) return false;
  at.name = part;
  at.existing = descriptor(::openat(at.folder.get(), part.c_str(), O_PATH | O_CLOEXEC));
  if (!at.existing || ::fstat(at.existing.get(), &at.existing_info) != 0) throw_errno("cannot open", display, errno);
  at.without_path = true;
  return true;
}

// Walks the output's path. A link is followed by reading it and walking on from its folder,
// never by the system at an open, so that no one can swap a part for a link between the
// check and the use: each later step is taken from what was opened and checked. Only the
// system's own links in /proc to things without a path (a pipe, a socket: /dev/stdout in a
// pipeline) are followed by the system. With `follow_last` false, a link at the target's
// name is refused.
output_place walk_output_path(const std::string& display, bool follow_last) {
  std::vector<std::filesystem::path> ahead;  // parts still to walk, the next one last
  const auto walk_next = [&ahead](const std::filesystem::path& path) {
    const std::vector<std::filesystem::path> parts(path.begin(), path.end());
    ahead.insert(ahead.end(), parts.rbegin(), parts.rend());
  };
  output_place at;
  enter_folder(at, descriptor(::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC)), display);
  walk_next(path_from_utf8(display));
  std::filesystem::path walked;
  for (int links = 0; !ahead.empty();) {
    const std::filesystem::path part = std::move(ahead.back());
    ahead.pop_back();
    const bool last = ahead.empty();
    if (part == "/") {
      enter_folder(at, descriptor(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC)), display);
      walked = part;
      continue;
    }
    if (part.empty() || part == ".") {  // "out.csv/" or "dir/." names a folder
      if (last) target_the_folder(at);
      continue;
    }
    const std::filesystem::path next = walked / part;
    descriptor opened = open_part(at.folder.get(), part, last);
    if (!opened && errno == ENOENT && last) {  // a new file
      at.name = part;
      break;
    }
    if (!opened) throw_errno("cannot create", display, errno);
    struct stat info {};
    if (::fstat(opened.get(), &info) != 0) throw_errno("cannot create", display, errno);
    if (checked_part_hook) checked_part_hook(next);
    if (S_ISLNK(info.st_mode)) {
      const std::string text = checked_link_text(at, opened, info, next, last && !follow_last, links, display);
      if (last && reached_without_path(at, text, part, display)) {
        walked = next;
        break;
      }
      walk_next(text);
      continue;
    }
    if (last) {
      at.name = part;
      at.existing = std::move(opened);
      at.existing_info = info;
      walked = next;
      break;
    }
    if (!S_ISDIR(info.st_mode)) throw_errno("cannot create", display, ENOTDIR);
    enter_folder(at, std::move(opened), display);
    walked = next;
  }
  if (at.name.empty()) target_the_folder(at);  // "/", or a link to it
  at.shown = at.existing ? walked : walked / at.name;
  return at;
}

// True for the answers of a file system that holds no owners, modes, ACLs or attributes.
bool unsupported(int err) { return err == ENOSYS || err == EOPNOTSUPP || err == ENOTSUP; }

// The new file takes over what the replaced one had: its owner where the system allows it,
// its mode and ACL (named users, the mask) and its extended attributes (user.* among them).
// Gives 0, or the reason it could not.
int keep_permissions(int from, const struct stat& info, int to) {
  // A user who may not give the file away may still give it a group of theirs.
  if ((info.st_uid != ::geteuid() || info.st_gid != ::getegid()) && ::fchown(to, info.st_uid, info.st_gid) != 0)
    (void)!::fchown(to, static_cast<uid_t>(-1), info.st_gid);
  const std::string source = path_of(from);
  const std::string target = path_of(to);
  if (copy_permissions(source.c_str(), target.c_str(), nullptr) != 0 && !unsupported(errno)) return errno;
  // Attributes are read through a descriptor open for reading: a file that this user may not
  // read has none that the user could see.
  const descriptor readable(::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!readable) return errno == EACCES ? 0 : errno;
  // Attributes that only a privileged process may set (security.*) stay behind.
  if (::attr_copy_fd(source.c_str(), readable.get(), target.c_str(), to, nullptr, nullptr) != 0 && !unsupported(errno) && errno != EPERM)
    return errno;
  return 0;
}

#ifdef O_TMPFILE
// Gives the complete unnamed file at `fd` a name of its own in `folder`, for the rename.
std::string name_unnamed_file(int fd, int folder, const std::string& display) {
  std::random_device entropy;
  const std::string proc_path = path_of(fd);
  for (int attempt = 0;; ++attempt) {
    const std::string name = temporary_name(entropy());
    if (::linkat(AT_FDCWD, proc_path.c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return name;
    int err = errno;
    // Without /proc, only a privileged process may link a descriptor directly.
    if (err == ENOENT && ::linkat(fd, "", folder, name.c_str(), AT_EMPTY_PATH) == 0) return name;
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

int compare_file_names(const std::filesystem::path& a, const std::filesystem::path& b) { return a.native().compare(b.native()); }

bool regular_file_exists(const std::filesystem::path& path) noexcept {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

std::optional<file_id> file_id_of(const std::filesystem::path& path) noexcept {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return file_id{static_cast<std::uint64_t>(info.st_dev), 0, static_cast<std::uint64_t>(info.st_ino)};
}

std::optional<std::string> read_start_of_regular_file(const std::filesystem::path& path, std::size_t size) {
  // Reached as the output is: no link of another user's in a shared folder followed, and the
  // very file checked reopened; opening a device may do something of its own, and a pipe would
  // wait for a writer.
  std::optional<output_place> at;
  try {
    at.emplace(walk_output_path(utf8_of(path), true));
  } catch (const std::exception&) {
    return std::nullopt;  // the writing tells why
  }
  if (!at->existing || !S_ISREG(at->existing_info.st_mode) || !may_write(at->existing_info, at->folder_info)) return std::nullopt;
  const descriptor file(::open(path_of(at->existing.get()).c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!file) return std::nullopt;
  std::string start(size, '\0');
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::read(file.get(), start.data() + got, size - got);
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  start.resize(got);
  return start;
}

std::filesystem::path executable_path() {
  std::error_code ec;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) throw std::runtime_error("cannot find the program's own file: " + ec.message());
  return self;
}

namespace platform {

void set_walk_hook_for_tests(walk_hook hook) { checked_part_hook = hook; }

void set_permission_copy_for_tests(permission_copy copy) { copy_permissions = copy ? copy : ::perm_copy_file; }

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

namespace {

// The temporary file of `out` in `folder`: without a name where it may be, otherwise named
// (`out.temporary`) and removed on interruption.
descriptor create_temporary(atomic_output& out, int folder, mode_t mode, temporary_kind kind) {
  descriptor written;
#ifdef O_TMPFILE
  // Without a name, the file vanishes with the process whatever ends it: a kill, a crash,
  // a power cut.
  if (kind == temporary_kind::unnamed_if_possible) {
    written = descriptor(::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
    if (!written && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) throw_errno("cannot create", out.display, errno);
  }
#endif
  // A short name of our own: the target's name may already be as long as names can be.
  std::random_device entropy;
  for (int attempt = 0; !written; ++attempt) {
    const std::string name = temporary_name(entropy());
    const interruptions_held until_guarded;
    written = descriptor(::openat(folder, name.c_str(), O_CREAT | O_EXCL | O_NOFOLLOW | O_WRONLY | O_CLOEXEC, mode));
    if (written) {
      out.temporary = name;
      guard_temporary(folder, out.temporary);
    } else if (errno != EEXIST || attempt >= 100) {
      throw_errno("cannot create", out.display, errno);
    }
  }
  return written;
}

}  // namespace

void open_output(atomic_output& out, temporary_kind kind, target_rule rule) {
  const std::string& display = out.display;
  output_place at = walk_output_path(display, rule == target_rule::any);
  out.target = at.shown;
  const bool exists = static_cast<bool>(at.existing);
  if (exists && (!S_ISREG(at.existing_info.st_mode) || at.without_path)) {
    if (rule == target_rule::regular_file) throw std::runtime_error("cannot write '" + display + "': it is not a regular file");
    if (S_ISFIFO(at.existing_info.st_mode) && !may_write(at.existing_info, at.folder_info))
      refuse_planted(display, "pipe", at.shown, "other users may write to; it is not written to");
    // Devices and pipes cannot be replaced by a rename: written as they are, the very one
    // that was checked.
    out.file = std::fopen(path_of(at.existing.get()).c_str(), "wb");
    if (!out.file) throw_errno("cannot open", display, errno);
    return;
  }
  if (exists && !may_write(at.existing_info, at.folder_info))
    refuse_planted(display, "file", at.shown, "other users may write to; it is not replaced");
  // Replacing by rename would bypass the file's own write protection.
  if (exists && ::access(path_of(at.existing.get()).c_str(), W_OK) != 0) throw_errno("cannot write", display, errno);

  const int folder = at.folder.get();
  descriptor written = create_temporary(out, folder, exists ? PRIVATE_MODE : NEW_FILE_MODE, kind);
  // The destructor does not run when a constructor throws: clean up here.
  int err = exists ? keep_permissions(at.existing.get(), at.existing_info, written.get()) : 0;
  if (err == 0 && !(out.file = ::fdopen(written.get(), "wb"))) err = errno;
  if (err != 0) {
    if (!out.temporary.empty()) {
      unguard_temporary();
      ::unlinkat(folder, out.temporary.c_str(), 0);
    }
    out.temporary.clear();
    throw_errno("cannot create", display, err);
  }
  (void)written.release();
  std::setvbuf(out.file, nullptr, _IONBF, 0);  // callers hand over large chunks
  out.name = std::move(at.name);
  out.folder = at.folder.release();
  out.replaces = true;
}

void close_output(atomic_output& out) noexcept {
  if (out.folder >= 0) ::close(out.folder);
  out.folder = -1;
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
    const interruptions_held until_guarded;
    out.temporary = name_unnamed_file(::fileno(out.file), out.folder, out.display);
    guard_temporary(out.folder, out.temporary);
  }
#endif
}

void replace_target(atomic_output& out) {
  if (::renameat(out.folder, out.temporary.c_str(), out.folder, out.name.c_str()) != 0) throw_errno("cannot replace", out.display, errno);
  unguard_temporary();
}

void discard_temporary(atomic_output& out) noexcept {
  unguard_temporary();
  ::unlinkat(out.folder, out.temporary.c_str(), 0);
}

}  // namespace platform

}  // namespace quorvane
