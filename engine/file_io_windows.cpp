// Files on Windows: wide-character names, a temporary file that the system removes whatever
// ends the process, ReplaceFileW with its documented failures undone, and patience with the
// programs that open a file for a moment (scanners, indexers, sync clients).
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>
#include <random>
#include <stdexcept>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include "engine/file_io_platform.hpp"
#include "engine/windows_text.hpp"

namespace quorvane {

namespace {

using platform::throw_errno;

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
// Answers that may change in a moment: another program's hold on the file (a scanner, an
// indexer), or a target that appeared or went between two steps. Tried again for a while.
bool worth_another_try(DWORD code) {
  return code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION || code == ERROR_ACCESS_DENIED ||
         code == ERROR_UNABLE_TO_REMOVE_REPLACED ||  // ReplaceFileW's "nothing changed"
         code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_NOT_FOUND;
}

// Calls `attempt` (0 on success, else the system's error code) until it succeeds, fails for
// a reason that will not pass, or about two seconds have gone; gives its last answer.
template <typename Attempt>
DWORD patiently(Attempt attempt) {
  constexpr auto PATIENCE = std::chrono::seconds(2);
  const auto give_up = std::chrono::steady_clock::now() + PATIENCE;
  for (DWORD pause_ms = 10;; pause_ms = std::min<DWORD>(pause_ms * 2, 250)) {
    const DWORD code = attempt();
    if (code == 0 || !worth_another_try(code) || std::chrono::steady_clock::now() + std::chrono::milliseconds(pause_ms) > give_up) return code;
    ::Sleep(pause_ms);
  }
}

int system_replace_file(const wchar_t* replaced, const wchar_t* replacement, const wchar_t* backup) {
  return ::ReplaceFileW(replaced, replacement, backup, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr);
}

platform::replace_file_call replace_file = system_replace_file;

// True unless the system says that nothing is there: a file whose state is unknown is kept.
bool file_exists(const std::filesystem::path& path) {
  if (::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
  const DWORD err = ::GetLastError();
  return err != ERROR_FILE_NOT_FOUND && err != ERROR_PATH_NOT_FOUND;
}

DWORD move_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  return ::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH) ? 0 : ::GetLastError();
}

// Asks first whether the existing target may be replaced, so that a refusal leaves nothing
// half done: 0, or why not.
DWORD may_replace(const std::filesystem::path& target) {
  HANDLE probe = ::CreateFileW(target.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (probe == INVALID_HANDLE_VALUE) return ::GetLastError();
  ::CloseHandle(probe);
  return 0;
}

// Sets whether the open file goes when its last handle closes, whatever ends the process.
bool delete_on_close(HANDLE handle, bool remove) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = remove;
  return ::SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition);
}

// Opens a file or folder only to ask about it: no access to its contents, nothing refused to
// other programs.
HANDLE open_to_ask(const std::filesystem::path& path) {
  return ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// The file that the output path leads to through its symbolic links, even when it does not
// exist yet.
std::filesystem::path follow_links(const std::filesystem::path& given) {
  std::filesystem::path path = given;
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    if (!std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec))) return path;
    std::filesystem::path next = std::filesystem::read_symlink(path, ec);
    if (ec) return path;
    path = next.is_absolute() ? next : path.parent_path() / next;
  }
  return path;  // a loop: let the open report it
}

}  // namespace

bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) noexcept {
  BY_HANDLE_FILE_INFORMATION info[2]{};
  const std::filesystem::path* paths[2] = {&a, &b};
  for (int i = 0; i < 2; ++i) {
    HANDLE handle = open_to_ask(*paths[i]);
    if (handle == INVALID_HANDLE_VALUE) return false;
    const bool known = ::GetFileInformationByHandle(handle, &info[i]);
    ::CloseHandle(handle);
    if (!known) return false;
  }
  return info[0].dwVolumeSerialNumber == info[1].dwVolumeSerialNumber && info[0].nFileIndexHigh == info[1].nFileIndexHigh &&
         info[0].nFileIndexLow == info[1].nFileIndexLow;
}

std::optional<std::string> read_start_of_regular_file(const std::filesystem::path& path, std::size_t size) {
  // Opening a device may do something of its own (a serial port, a console's input).
  if (is_device_name(path)) return std::nullopt;
  // Others may go on writing it; a pipe is never read here.
  HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  std::optional<std::string> start;
  if (::GetFileType(handle) == FILE_TYPE_DISK) {
    start.emplace(size, '\0');
    std::size_t got = 0;
    DWORD n = 0;
    while (got < size && ::ReadFile(handle, start->data() + got, static_cast<DWORD>(size - got), &n, nullptr) && n != 0) got += n;
    start->resize(got);
  }
  ::CloseHandle(handle);
  return start;
}

bool is_path_separator(char c) { return c == '/' || c == '\\'; }

std::filesystem::path path_from_utf8(std::string_view utf8) { return std::filesystem::path(utf16_of(utf8)); }

std::string utf8_of(const std::filesystem::path& path) { return utf8_of_utf16(path.native()); }

void prefault_pages(void*, std::size_t) {}

std::filesystem::path executable_path() {
  std::wstring name(MAX_PATH, L'\0');
  while (true) {
    const DWORD n = ::GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
    if (n == 0) throw std::runtime_error("cannot find the program's own file: " + system_message(::GetLastError()));
    if (n < name.size()) return std::filesystem::path(name.substr(0, n));
    name.resize(name.size() * 2);
  }
}

namespace platform {

void set_replace_file_for_tests(replace_file_call call) { replace_file = call ? call : system_replace_file; }

std::FILE* open_for_reading(const std::filesystem::path& path) { return open_file(path, L"rb"); }

bool seek_to(std::FILE* file, std::uint64_t offset) {
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<__int64>::max())) {
    errno = EOVERFLOW;
    return false;
  }
  return ::_fseeki64(file, static_cast<__int64>(offset), SEEK_SET) == 0;
}

std::size_t regular_file_size(std::FILE* file) {
  struct _stat64 info {};
  if (::_fstat64(::_fileno(file), &info) == 0 && (info.st_mode & _S_IFREG)) return static_cast<std::size_t>(info.st_size);
  return 0;
}

void open_output(atomic_output& out, temporary_kind, target_rule rule) {
  // Windows has no files without a name: the named one is marked for deletion while it is
  // written, so that the system removes it when the process ends before the replacement,
  // however it ends (End task, a crash, a logoff).
  const std::string& display = out.display;
  const std::filesystem::path given = path_from_utf8(display);
  std::error_code ec;
  if (rule == target_rule::regular_file && std::filesystem::is_symlink(std::filesystem::symlink_status(given, ec)))
    throw std::runtime_error("cannot write '" + display + "': it is a link, which is not written through");
  out.target = follow_links(given);
  const std::filesystem::path& target = out.target;
  std::FILE*& file = out.file;
  std::filesystem::path& temporary = out.temporary;
  const DWORD attributes = ::GetFileAttributesW(target.c_str());
  const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
  const bool in_place = (exists && (attributes & FILE_ATTRIBUTE_DIRECTORY)) || is_device_name(target);
  if (in_place && rule == target_rule::regular_file) throw std::runtime_error("cannot write '" + display + "': it is not a regular file");
  if (in_place) {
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
    HANDLE handle = ::CreateFileW(name.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      const DWORD err = ::GetLastError();
      if ((err == ERROR_FILE_EXISTS || err == ERROR_ALREADY_EXISTS) && attempt < 100) continue;
      throw_win32("cannot create", display, err);
    }
    // The destructor does not run when a constructor throws: clean up here. A file system
    // that cannot mark files (some network and shared folders) has the file removed by name,
    // as on a failure.
    out.marked_for_deletion = delete_on_close(handle, true);
    if (!out.marked_for_deletion) {
      const DWORD err = ::GetLastError();
      if (err != ERROR_INVALID_PARAMETER && err != ERROR_NOT_SUPPORTED && err != ERROR_INVALID_FUNCTION) {
        ::CloseHandle(handle);
        ::DeleteFileW(name.c_str());
        throw_win32("cannot create", display, err);
      }
    }
    const int fd = ::_open_osfhandle(reinterpret_cast<std::intptr_t>(handle), _O_WRONLY | _O_BINARY);
    if (fd < 0 || !(file = ::_fdopen(fd, "wb"))) {
      const int err = errno;
      if (fd >= 0)
        ::_close(fd);
      else
        ::CloseHandle(handle);
      if (!out.marked_for_deletion) ::DeleteFileW(name.c_str());
      throw_errno("cannot create", display, err);
    }
    temporary = name;
    out.replaces = true;
    std::setvbuf(file, nullptr, _IONBF, 0);  // callers hand over large chunks
    return;
  }
}

void close_output(atomic_output&) noexcept {}

void start_write_back(atomic_output&) {}

namespace {

// The earlier file, once the new one is in place; a scanner may hold it for a moment.
void remove_backup(const std::filesystem::path& backup) {
  patiently([&]() -> DWORD { return ::DeleteFileW(backup.c_str()) || ::GetLastError() == ERROR_FILE_NOT_FOUND ? 0 : ::GetLastError(); });
}

[[noreturn]] void throw_replace_failure(const atomic_output& out, DWORD err) {
  // A spreadsheet that has the file open is this program's usual neighbour.
  if (err == ERROR_SHARING_VIOLATION || err == ERROR_LOCK_VIOLATION || err == ERROR_UNABLE_TO_REMOVE_REPLACED)
    throw std::runtime_error("cannot replace '" + out.display + "': the file is in use by another program; close it there and convert again");
  throw_win32("cannot replace", out.display, err);
}

// After ReplaceFileW failed with `err`: its documented failures leave the earlier file at the
// target or under the backup name, and the new one under its temporary name unless it got
// to the target. Ends with a whole file at the target wherever the system allows: the new one
// (0), else the earlier one (`err`). Where neither can be put there, both stay where they are
// and the message says where.
DWORD undo_failed_replace(atomic_output& out, const std::filesystem::path& target, const std::filesystem::path& replacement,
                          const std::filesystem::path& backup, DWORD err) {
  const bool new_file_waits = file_exists(replacement);
  const bool earlier_file_aside = file_exists(backup);
  if (file_exists(target)) {
    if (!new_file_waits) {  // the new file is in place, whatever was said
      remove_backup(backup);
      return 0;
    }
    if (!earlier_file_aside) return err;  // nothing changed
    // Something else took the target's name meanwhile: nothing is removed.
  } else {
    if (new_file_waits && patiently([&] { return move_file(replacement, target); }) == 0) {
      remove_backup(backup);
      return 0;
    }
    if (earlier_file_aside && patiently([&] { return move_file(backup, target); }) == 0) return err;
  }
  // Neither could be put at the target: whatever is left stays, and the message says where.
  std::string where;
  if (new_file_waits) {
    out.temporary.clear();  // the only copy of the new file: not to be removed
    where += "; the converted file is kept as '" + utf8_of(replacement) + "'";
  }
  if (earlier_file_aside) where += std::string(where.empty() ? "; " : " and ") + "the earlier file is kept as '" + utf8_of(backup) + "'";
  throw std::runtime_error("cannot replace '" + out.display + "': " + system_message(err) + where);
}

}  // namespace

void flush_output(atomic_output& out) {
  const int fd = ::_fileno(out.file);
  if (::_commit(fd) != 0) throw_errno("cannot write", out.display, errno);
  // The wait for another program's hold on the target is spent while the file is still
  // marked for deletion, so that ending the process meanwhile leaves nothing.
  // A target that is not there needs no waiting.
  const std::filesystem::path target = std::filesystem::absolute(out.target);
  const DWORD refused = patiently([&] {
    const DWORD err = may_replace(target);
    return err == ERROR_FILE_NOT_FOUND ? 0 : err;
  });
  if (refused != 0) throw_replace_failure(out, refused);
  // Complete: from here the file must outlive its handle, to be put in place.
  if (out.marked_for_deletion && !delete_on_close(reinterpret_cast<HANDLE>(::_get_osfhandle(fd)), false))
    throw_win32("cannot write", out.display, ::GetLastError());
}

void replace_target(atomic_output& out) {
  // ReplaceFileW keeps the replaced file's ACL and attributes; a target not there yet is moved to.
  const std::filesystem::path target = std::filesystem::absolute(out.target);
  const std::filesystem::path replacement = std::filesystem::absolute(out.temporary);
  std::filesystem::path backup = replacement;
  backup.replace_extension(L".old");
  const DWORD err = patiently([&]() -> DWORD {
    const DWORD attributes = ::GetFileAttributesW(target.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return move_file(replacement, target);
    if (const DWORD refused = may_replace(target)) return refused;
    // With a backup name, the earlier file can be put back after any of the documented failures.
    if (!replace_file(target.c_str(), replacement.c_str(), backup.c_str()))
      if (const DWORD failed = undo_failed_replace(out, target, replacement, backup, ::GetLastError())) return failed;
    remove_backup(backup);
    ::SetFileAttributesW(target.c_str(), attributes);  // as ReplaceFileW does; Wine's does not
    return 0;
  });
  if (err != 0) throw_replace_failure(out, err);
}

void discard_temporary(atomic_output& out) noexcept {
  // An open temporary file went with its handle; this one was closed for the replacement.
  ::DeleteFileW(out.temporary.c_str());
}

}  // namespace platform

}  // namespace quorvane
