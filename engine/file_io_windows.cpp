// Files on Windows: wide-character names, a temporary file that the console's interruptions
// can remove, ReplaceFileW.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <random>
#include <stdexcept>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include "engine/file_io_platform.hpp"
#include "engine/interruption.hpp"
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
}  // namespace

bool is_path_separator(char c) { return c == '/' || c == '\\'; }

std::filesystem::path path_from_utf8(std::string_view utf8) { return std::filesystem::path(utf16_of(utf8)); }

std::string utf8_of(const std::filesystem::path& path) { return utf8_of_utf16(path.native()); }

void map_pages_now(void*, std::size_t) {}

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

std::FILE* open_for_reading(const std::filesystem::path& path) { return open_file(path, L"rb"); }

std::size_t regular_file_size(std::FILE* file) {
  struct _stat64 info {};
  if (::_fstat64(::_fileno(file), &info) == 0 && (info.st_mode & _S_IFREG)) return static_cast<std::size_t>(info.st_size);
  return 0;
}

void open_output(atomic_output& out, temporary_kind) {
  // Windows has no files without a name: an interruption removes the named one.
  const std::string& display = out.display;
  const std::filesystem::path& target = out.target;
  std::FILE*& file = out.file;
  std::filesystem::path& temporary = out.temporary;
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
    out.replaces = true;
    std::setvbuf(file, nullptr, _IONBF, 0);  // callers hand over large chunks
    return;
  }
}

void start_write_back(atomic_output&) {}

void flush_output(atomic_output& out) {
  if (::_commit(::_fileno(out.file)) != 0) throw_errno("cannot write", out.display, errno);
}

void replace_target(atomic_output& out) {
  // ReplaceFileW keeps the replaced file's ACL and attributes; a target not there yet is moved to.
  const std::filesystem::path target = std::filesystem::absolute(out.target);
  const DWORD attributes = ::GetFileAttributesW(target.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    if (!::MoveFileExW(out.temporary.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH))
      throw_win32("cannot replace", out.display, ::GetLastError());
    return;
  }
  // A spreadsheet that has the file open is this program's usual neighbour: ask first whether
  // the file may be replaced, so that a refusal leaves nothing half done.
  HANDLE probe = ::CreateFileW(target.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (probe == INVALID_HANDLE_VALUE) {
    const DWORD err = ::GetLastError();
    if (err == ERROR_SHARING_VIOLATION || err == ERROR_LOCK_VIOLATION)
      throw std::runtime_error("cannot replace '" + out.display +
                               "': the file is in use by another program; close it there and convert again");
    throw_win32("cannot replace", out.display, err);
  }
  ::CloseHandle(probe);
  const std::filesystem::path replacement = std::filesystem::absolute(out.temporary);
  if (!::ReplaceFileW(target.c_str(), replacement.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr))
    throw_win32("cannot replace", out.display, ::GetLastError());
  ::SetFileAttributesW(target.c_str(), attributes);  // as ReplaceFileW does; Wine's does not
}

}  // namespace platform

}  // namespace quorvane
