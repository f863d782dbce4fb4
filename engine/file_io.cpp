#include "engine/file_io.hpp"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvane {

namespace {

[[noreturn]] void throw_errno(std::string_view action, std::string_view path, int err) {
  throw std::runtime_error(std::string(action) + " '" + std::string(path) + "': " + std::strerror(err));
}

// Symbolic links are followed to the file they name, even when that file does not exist yet.
std::filesystem::path follow_links(std::filesystem::path path) {
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    if (!std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec))) return path;
    std::filesystem::path next = std::filesystem::read_symlink(path, ec);
    if (ec) return path;
    path = next.is_absolute() ? next : path.parent_path() / next;
  }
  return path;  // a loop: let the open report it
}

mode_t creation_mode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

}  // namespace

text_buffer make_text_buffer(std::string_view bytes) {
  text_buffer buffer;
  buffer.data = std::make_unique_for_overwrite<char[]>(bytes.size() + 1);
  buffer.size = bytes.size();
  if (!bytes.empty()) std::memcpy(buffer.data.get(), bytes.data(), bytes.size());
  return buffer;
}

std::filesystem::path path_from_utf8(std::string_view utf8) { return std::filesystem::path(utf8); }

bool regular_file_exists(const std::filesystem::path& path) noexcept {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

text_buffer read_whole_file(const std::filesystem::path& path) {
  const std::string shown = path.string();
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) throw_errno("cannot read", shown, errno);
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> closer(file, std::fclose);

  struct stat info {};
  std::size_t expected = 0;
  if (::fstat(::fileno(file), &info) == 0 && S_ISREG(info.st_mode)) expected = static_cast<std::size_t>(info.st_size);

  text_buffer buffer;
  std::size_t capacity = expected + 1;  // one more byte shows that the file did not grow
  buffer.data = std::make_unique_for_overwrite<char[]>(capacity);
  while (true) {
    const std::size_t got = std::fread(buffer.data.get() + buffer.size, 1, capacity - buffer.size, file);
    buffer.size += got;
    if (buffer.size < capacity) {
      if (std::ferror(file)) throw_errno("cannot read", shown, errno ? errno : EIO);
      break;
    }
    // The file grew while being read: keep reading.
    const std::size_t larger = capacity * 2;
    auto bigger = std::make_unique_for_overwrite<char[]>(larger);
    std::memcpy(bigger.get(), buffer.data.get(), buffer.size);
    buffer.data = std::move(bigger);
    capacity = larger;
  }
  return buffer;
}

std::filesystem::path executable_path() {
  std::error_code ec;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) throw std::runtime_error("cannot find the program's own file: " + ec.message());
  return self;
}

atomic_output::atomic_output(std::string display_path) : display(std::move(display_path)) {
  if (display.empty()) throw_errno("cannot create", display, ENOENT);
  target = follow_links(path_from_utf8(display));

  struct stat existing {};
  const bool exists = ::stat(target.c_str(), &existing) == 0;
  if (exists && !S_ISREG(existing.st_mode)) {
    // Devices and pipes cannot be replaced by a rename: write to them as they are.
    file = std::fopen(target.c_str(), "wb");
    if (!file) throw_errno("cannot open", display, errno);
    return;
  }
  // Replacing by rename would bypass the file's own write protection.
  if (exists && ::access(target.c_str(), W_OK) != 0) throw_errno("cannot write", display, errno);

  // A short name of our own: the target's name may already be as long as names can be.
  std::filesystem::path folder = target.parent_path();
  std::string pattern = (folder.empty() ? std::string(".") : folder.string()) + "/.quorvane-XXXXXX";
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0) throw_errno("cannot create", display, errno);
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
    ::unlink(pattern.c_str());
    throw_errno("cannot create", display, err);
  }
  temporary = pattern;
}

atomic_output::~atomic_output() {
  if (file) std::fclose(file);
  if (!temporary.empty()) ::unlink(temporary.c_str());
}

void atomic_output::write(const char* bytes, std::size_t size) {
  if (size != 0 && std::fwrite(bytes, 1, size, file) != size) throw_errno("cannot write", display, errno ? errno : EIO);
  written += size;
#ifdef __linux__
  // Start the disk write-back while the rest is still being made, so that the flush before
  // the rename has little left to wait for.
  constexpr std::size_t WRITE_BEHIND = std::size_t{8} << 20;
  if (!temporary.empty() && written - sent_to_disk >= WRITE_BEHIND) {
    ::sync_file_range(::fileno(file), static_cast<off_t>(sent_to_disk), static_cast<off_t>(written - sent_to_disk),
                      SYNC_FILE_RANGE_WRITE);
    sent_to_disk = written;
  }
#endif
}

void atomic_output::commit() {
  if (std::fflush(file) != 0) throw_errno("cannot write", display, errno);
  // Only a regular file on disk needs to reach it before the rename.
  if (!temporary.empty() && ::fsync(::fileno(file)) != 0) throw_errno("cannot write", display, errno);
  std::FILE* closing = file;
  file = nullptr;
  if (std::fclose(closing) != 0) throw_errno("cannot write", display, errno);
  if (temporary.empty()) return;
  if (::rename(temporary.c_str(), target.c_str()) != 0) throw_errno("cannot replace", display, errno);
  temporary.clear();
}

void write_file_atomically(const std::string& path, std::string_view bytes) {
  atomic_output out(path);
  out.write(bytes.data(), bytes.size());
  out.commit();
}

}  // namespace quorvane
