#include "engine/file_io.hpp"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <stdexcept>
#include <system_error>

#include "engine/interruption.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#ifdef __linux__
#include <sys/mman.h>
#endif

#ifdef _WIN32
#include <io.h>
#include <share.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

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

#ifdef _WIN32
// The system's own text for a Win32 error code, on one line.
std::string system_message(DWORD code) {
  wchar_t* text = nullptr;
  const DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring wide = n ? std::wstring(text, n) : L"error " + std::to_wstring(code);
  if (text) ::LocalFree(text);
  while (!wide.empty() && (wide.back() == L'\r' || wide.back() == L'\n' || wide.back() == L' ' || wide.back() == L'.'))
    wide.pop_back();
  return utf8_of(std::filesystem::path(wide));
}

[[noreturn]] void throw_win32(std::string_view action, std::string_view path, DWORD code) {
  throw std::runtime_error(std::string(action) + " '" + std::string(path) + "': " + system_message(code));
}

std::FILE* open_file(const std::filesystem::path& path, const wchar_t* mode) { return ::_wfopen(path.c_str(), mode); }

// NUL, CON, COM1 and the like name devices in every folder, whatever the extension.
bool is_device_name(const std::filesystem::path& path) {
  std::wstring stem = path.filename().wstring();
  stem = stem.substr(0, stem.find(L'.'));
  for (auto& c : stem) c = static_cast<wchar_t>(::towupper(c));
  for (const wchar_t* device : {L"NUL", L"CON", L"PRN", L"AUX", L"CONIN$", L"CONOUT$"})
    if (stem == device) return true;
  return stem.size() == 4 && (stem.starts_with(L"COM") || stem.starts_with(L"LPT")) && stem[3] >= L'1' && stem[3] <= L'9';
}
#else
std::FILE* open_file(const std::filesystem::path& path, const char* mode) { return std::fopen(path.c_str(), mode); }

mode_t creation_mode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}
#endif

#ifdef _WIN32
#define QUORVANE_MODE(m) L##m
#else
#define QUORVANE_MODE(m) m
#endif

}  // namespace

void map_pages_now(void* memory, std::size_t size) {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
  const auto data = static_cast<char*>(memory);
  constexpr std::size_t PAGE = 4096;
  if (size < (std::size_t{64} << 10)) return;
  const auto begin = (reinterpret_cast<std::uintptr_t>(data) + PAGE - 1) / PAGE * PAGE;
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) / PAGE * PAGE;
  ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);  // a hint: older kernels say no
#else
  (void)memory;
  (void)size;
#endif
}

text_buffer make_text_buffer(std::size_t size) {
  text_buffer buffer;
  resize_text_buffer(buffer, size);
  return buffer;
}

text_buffer make_text_buffer(std::string_view bytes) {
  text_buffer buffer = make_text_buffer(bytes.size());
  if (!bytes.empty()) std::memcpy(buffer.data.get(), bytes.data(), bytes.size());
  return buffer;
}

void resize_text_buffer(text_buffer& buffer, std::size_t size) {
  // realloc moves the pages of a large block (mremap) rather than copying them: a survey
  // that grows does not need twice its size on the way.
  void* grown = std::realloc(buffer.data.get(), size + TEXT_PADDING);
  // A failed realloc leaves the old block as it was, and the buffer still owns it. After a success
  // the old pointer is dead, so it is released rather than freed a second time.
  if (!grown) throw std::bad_alloc();
  (void)buffer.data.release();
  buffer.data.reset(static_cast<char*>(grown));
  buffer.size = size;
  std::memset(buffer.end(), 0, TEXT_PADDING);
}

std::filesystem::path path_from_utf8(std::string_view utf8) {
#ifdef _WIN32
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
#else
  return std::filesystem::path(utf8);
#endif
}

std::string utf8_of(const std::filesystem::path& path) {
#ifdef _WIN32
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
#else
  return path.string();
#endif
}

bool regular_file_exists(const std::filesystem::path& path) noexcept {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

text_buffer read_whole_file(const std::filesystem::path& path) {
  const std::string shown = utf8_of(path);
  std::FILE* file = open_file(path, QUORVANE_MODE("rb"));
  if (!file) throw_errno("cannot read", shown, errno);
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> closer(file, std::fclose);

  std::size_t expected = 0;
#ifdef _WIN32
  struct _stat64 info {};
  if (::_fstat64(::_fileno(file), &info) == 0 && (info.st_mode & _S_IFREG)) expected = static_cast<std::size_t>(info.st_size);
#else
  struct stat info {};
  if (::fstat(::fileno(file), &info) == 0 && S_ISREG(info.st_mode)) expected = static_cast<std::size_t>(info.st_size);
#endif

  std::size_t capacity = expected + 1;  // one more byte shows that the file did not grow
  text_buffer buffer = make_text_buffer(capacity);
  map_pages_now(buffer.data.get(), capacity);
  std::size_t got = 0;
  while (true) {
    got += std::fread(buffer.data.get() + got, 1, capacity - got, file);
    if (got < capacity) {
      if (std::ferror(file)) throw_errno("cannot read", shown, errno ? errno : EIO);
      break;
    }
    // The file grew while being read: keep reading.
    capacity *= 2;
    resize_text_buffer(buffer, capacity);
  }
  buffer.size = got;
  std::memset(buffer.end(), 0, TEXT_PADDING);
  return buffer;
}

std::filesystem::path executable_path() {
#ifdef _WIN32
  std::wstring name(MAX_PATH, L'\0');
  while (true) {
    const DWORD n = ::GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
    if (n == 0) throw std::runtime_error("cannot find the program's own file: " + system_message(::GetLastError()));
    if (n < name.size()) return std::filesystem::path(name.substr(0, n));
    name.resize(name.size() * 2);
  }
#endif
  std::error_code ec;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) throw std::runtime_error("cannot find the program's own file: " + ec.message());
  return self;
}

atomic_output::atomic_output(std::string display_path, temporary_kind kind) : display(std::move(display_path)) {
  if (display.empty()) throw_errno("cannot create", display, ENOENT);
  target = follow_links(path_from_utf8(display));
#ifdef _WIN32
  (void)kind;  // Windows has no files without a name: an interruption removes the named one
  const DWORD attributes = ::GetFileAttributesW(target.c_str());
  const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
  if ((exists && (attributes & FILE_ATTRIBUTE_DIRECTORY)) || is_device_name(target)) {
    // Devices such as NUL cannot be replaced by a rename; a folder fails here with the system's text.
    file = open_file(target, L"wb");
    if (!file) throw_errno("cannot open", display, errno);
    return;
  }
  if (exists && (attributes & FILE_ATTRIBUTE_READONLY)) throw_win32("cannot write", display, ERROR_ACCESS_DENIED);
  const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : std::filesystem::path(L".");
  std::random_device entropy;
  for (int attempt = 0;; ++attempt) {
    const std::filesystem::path name = folder / (L".quorvane-" + std::to_wstring(entropy()) + L".tmp");
    // Shared for deletion, so that the console's interruption handler can remove it while open.
    HANDLE handle = ::CreateFileW(name.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      const DWORD err = ::GetLastError();
      if ((err == ERROR_FILE_EXISTS || err == ERROR_ALREADY_EXISTS) && attempt < 100) continue;
      throw_win32("cannot create", display, err);
    }
    temporary = name;
    guard_temporary(temporary);
    const int fd = ::_open_osfhandle(reinterpret_cast<std::intptr_t>(handle), _O_WRONLY | _O_BINARY);
    if (fd < 0 || !(file = ::_fdopen(fd, "wb"))) {
      // The destructor does not run when a constructor throws: clean up here.
      const int err = errno;
      if (fd >= 0)
        ::_close(fd);
      else
        ::CloseHandle(handle);
      unguard_temporary();
      ::DeleteFileW(name.c_str());
      throw_errno("cannot create", display, err);
    }
    replaces = true;
    std::setvbuf(file, nullptr, _IONBF, 0);  // callers hand over large chunks
    return;
  }
#else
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
  replaces = true;
#endif
}

atomic_output::~atomic_output() {
  if (file) std::fclose(file);
  if (temporary.empty()) return;
  unguard_temporary();
  std::error_code ec;
  std::filesystem::remove(temporary, ec);
}

void atomic_output::write(const char* bytes, std::size_t size) {
  if (size != 0 && std::fwrite(bytes, 1, size, file) != size) throw_errno("cannot write", display, errno ? errno : EIO);
  written += size;
#ifdef __linux__
  // Start the disk write-back while the rest is still being made, so that the flush before
  // the rename has little left to wait for.
  constexpr std::size_t WRITE_BEHIND = std::size_t{8} << 20;
  if (replaces && written - sent_to_disk >= WRITE_BEHIND) {
    ::sync_file_range(::fileno(file), static_cast<off_t>(sent_to_disk), static_cast<off_t>(written - sent_to_disk),
                      SYNC_FILE_RANGE_WRITE);
    sent_to_disk = written;
  }
#endif
}

#if defined(O_TMPFILE) && !defined(_WIN32)
namespace {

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

}  // namespace
#endif

void atomic_output::commit() {
  if (std::fflush(file) != 0) throw_errno("cannot write", display, errno);
  // Only a regular file on disk needs to reach it before the rename.
#ifdef _WIN32
  if (replaces && ::_commit(::_fileno(file)) != 0) throw_errno("cannot write", display, errno);
#else
  if (replaces && ::fsync(::fileno(file)) != 0) throw_errno("cannot write", display, errno);
#endif
#if defined(O_TMPFILE) && !defined(_WIN32)
  if (replaces && temporary.empty()) {
    temporary = name_unnamed_file(::fileno(file), target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path(), display);
    guard_temporary(temporary);
  }
#endif
  std::FILE* closing = file;
  file = nullptr;
  if (std::fclose(closing) != 0) throw_errno("cannot write", display, errno);
  if (!replaces) return;
#ifdef _WIN32
  if (!::MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    throw_win32("cannot replace", display, ::GetLastError());
#else
  if (::rename(temporary.c_str(), target.c_str()) != 0) throw_errno("cannot replace", display, errno);
#endif
  unguard_temporary();
  temporary.clear();
}

void write_file_atomically(const std::string& path, std::string_view bytes) {
  atomic_output out(path);
  out.write(bytes.data(), bytes.size());
  out.commit();
}

}  // namespace quorvane
