// Files on Windows: full paths as the system makes them (shares, \\?\ paths, drive-relative
// paths, long paths, device names), wide-character names, a temporary file that the system
// removes whatever ends the process, ReplaceFileW with its documented failures undone and its
// outcome read from the disk, and patience with the programs that open a file for a moment
// (scanners, indexers, sync clients).
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <limits>
#include <optional>
#include <random>
#include <stdexcept>
#include <system_error>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include "engine/platform/file_io.hpp"
#include "engine/platform/file_io_platform.hpp"
#include "engine/platform/windows_text.hpp"

namespace quorvane {

namespace {

using platform::throw_errno;

[[noreturn]] void throw_win32(std::string_view action, std::string_view path, DWORD code) {
  throw std::runtime_error(std::string(action) + " '" + std::string(path) + "': " + system_message(code));
}

// The same words for a file that another program holds, whether it is read or replaced: a
// spreadsheet that has it open is this program's usual neighbour.
constexpr std::string_view IN_USE = "the file is in use by another program; close it there and convert again";

// An outcome that the system reported as done while the target does not hold the new file
// (bit 29 marks an application's own code).
constexpr DWORD NOT_IN_PLACE = 0x20000000 | 1;

std::string reason(DWORD code) {
  return code == NOT_IN_PLACE ? "the system reported the file replaced, but the converted file is not there" : system_message(code);
}

// Closes its handle at the end of its scope.
struct owned_handle {
  HANDLE handle = INVALID_HANDLE_VALUE;
  ~owned_handle() {
    if (handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
  }
  explicit operator bool() const { return handle != INVALID_HANDLE_VALUE; }
};

unsigned long system_full_path(const wchar_t* path, unsigned long size, wchar_t* buffer) {
  return ::GetFullPathNameW(path, size, buffer, nullptr);
}

platform::full_path_call get_full_path = system_full_path;

constexpr std::wstring_view LOCAL_DEVICE = L"\\\\.\\";  // \\.\, the system's devices
constexpr std::wstring_view VERBATIM = L"\\\\?\\";      // \\?\, handed to the file system as it is
constexpr std::wstring_view NT_OBJECTS = L"\\??\\";
constexpr std::wstring_view UNC = L"UNC\\";

// The full path of `path` as GetFullPathNameW makes it, so that shares (\\server\share),
// \\?\ paths, drive-relative paths (C:out.csv, from that drive's current folder) and forward
// slashes mean what they mean to Windows, and device names become \\.\NAME as this Windows
// version decides. (mingw-w64's std::filesystem::absolute folds a share into the current drive.)
std::wstring full_path(const std::filesystem::path& path) {
  const std::wstring& given = path.native();
  std::wstring full(MAX_PATH, L'\0');
  while (true) {
    const DWORD n = get_full_path(given.c_str(), static_cast<DWORD>(full.size()), full.data());
    if (n == 0) return given;  // the call that uses it says what is wrong with it
    if (n < full.size()) {
      full.resize(n);
      return full;
    }
    full.resize(n);  // the size it needs, its terminating zero included
  }
}

bool starts_with_letters(std::wstring_view text, std::wstring_view prefix) {
  return text.size() >= prefix.size() &&
         ::CompareStringOrdinal(text.data(), static_cast<int>(prefix.size()), prefix.data(), static_cast<int>(prefix.size()), TRUE) ==
             CSTR_EQUAL;
}

// A drive's path: C:\...
bool names_drive_path(std::wstring_view path) {
  return path.size() >= 3 && ((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z')) && path[1] == L':' &&
         path[2] == L'\\';
}

// After a \\.\ or \\?\ prefix: a drive's path, a share's (UNC\...) or a volume's
// (Volume{...}\...), which name files on a disk as any other path does.
bool names_disk_path(std::wstring_view rest) {
  return names_drive_path(rest) || starts_with_letters(rest, UNC) ||
         (starts_with_letters(rest, L"Volume{") && rest.find(L'\\') != std::wstring_view::npos);
}

// True when the system takes a full path for a device (NUL, COM1, a console, a pipe) rather
// than a file on a disk. Which names are devices is GetFullPathNameW's answer: Windows 11 takes
// AUX.csv for a file, earlier versions for the device AUX.
bool names_device(std::wstring_view full) {
  for (const std::wstring_view prefix : {LOCAL_DEVICE, VERBATIM, NT_OBJECTS})
    if (full.starts_with(prefix)) return !names_disk_path(full.substr(prefix.size()));
  return false;
}

// What the file calls are given for a full path: a file on a disk in the \\?\ form, which no
// length limit stops (260 characters while long paths are off, Windows' default) and which
// the system takes as it stands, as GetFullPathNameW decided it; a device as it is.
std::wstring for_calls(std::wstring_view full) {
  if (full.starts_with(VERBATIM) || full.starts_with(NT_OBJECTS) || names_device(full)) return std::wstring(full);
  if (full.starts_with(LOCAL_DEVICE)) return std::wstring(VERBATIM).append(full.substr(LOCAL_DEVICE.size()));
  if (full.starts_with(L"\\\\")) return std::wstring(VERBATIM).append(UNC).append(full.substr(2));
  if (names_drive_path(full)) return std::wstring(VERBATIM).append(full);
  return std::wstring(full);
}

std::wstring system_path(const std::filesystem::path& path) { return for_calls(full_path(path)); }

// Opens a file or folder only to ask about it: attributes only, which no program's sharing
// mode refuses and which refuses none.
HANDLE open_to_ask(const std::wstring& call_path) {
  return ::CreateFileW(call_path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// A file's volume and ID: the 128-bit ID of FILE_ID_INFO (ReFS's 64-bit index is not unique),
// else the 64-bit index where the file system or the system does not give it. All zero when
// neither is known.
struct file_identity {
  std::uint64_t volume = 0;
  FILE_ID_128 id{};
};

file_identity identity_of(HANDLE file) {
  file_identity identity;
  FILE_ID_INFO wide{};
  if (::GetFileInformationByHandleEx(file, FileIdInfo, &wide, sizeof wide)) {
    identity.volume = wide.VolumeSerialNumber;
    identity.id = wide.FileId;
    return identity;
  }
  BY_HANDLE_FILE_INFORMATION narrow{};
  if (::GetFileInformationByHandle(file, &narrow)) {
    identity.volume = narrow.dwVolumeSerialNumber;
    const std::uint64_t index = (std::uint64_t{narrow.nFileIndexHigh} << 32) | narrow.nFileIndexLow;
    std::memcpy(identity.id.Identifier, &index, sizeof index);
  }
  return identity;
}

// Some network file systems give every file the ID zero: that says nothing.
bool known(const file_identity& identity) {
  constexpr FILE_ID_128 NONE{};
  return std::memcmp(&identity.id, &NONE, sizeof NONE) != 0;
}

bool same_identity(const file_identity& a, const file_identity& b) {
  return known(a) && a.volume == b.volume && std::memcmp(&a.id, &b.id, sizeof a.id) == 0;
}

// The new file of a replacement, held through the renames with no access to its contents,
// and its volume as read before them: Wine reads a renamed file's volume as zero. Its ID is
// read afresh each time, as FAT's follows the name.
struct held_file {
  HANDLE handle;
  std::uint64_t volume;
};

// True when `call_path` leads to the held file. Where the file system gives no IDs, the same
// size and time of the last write (to 100 ns) stand for them.
bool leads_to(const std::wstring& call_path, const held_file& file) {
  const owned_handle there{open_to_ask(call_path)};
  if (!there) return false;
  file_identity ours = identity_of(file.handle);
  ours.volume = file.volume;
  const file_identity theirs = identity_of(there.handle);
  if (known(ours) || known(theirs)) return same_identity(ours, theirs);
  FILE_BASIC_INFO times[2]{};
  FILE_STANDARD_INFO sizes[2]{};
  const HANDLE both[2] = {file.handle, there.handle};
  for (int i = 0; i < 2; ++i)
    if (!::GetFileInformationByHandleEx(both[i], FileBasicInfo, &times[i], sizeof times[i]) ||
        !::GetFileInformationByHandleEx(both[i], FileStandardInfo, &sizes[i], sizeof sizes[i]))
      return false;
  return times[0].LastWriteTime.QuadPart == times[1].LastWriteTime.QuadPart && sizes[0].EndOfFile.QuadPart == sizes[1].EndOfFile.QuadPart;
}

// Answers that may change in a moment: another program's hold on the file (a scanner, an
// indexer), or a target that appeared or went between two steps. Tried again for a while.
bool worth_another_try(DWORD code) {
  return code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION || code == ERROR_ACCESS_DENIED ||
         code == ERROR_UNABLE_TO_REMOVE_REPLACED ||  // ReplaceFileW's "nothing changed"
         code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_NOT_FOUND;
}

bool held_by_another_program(DWORD code) { return code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION; }

// Calls `attempt` (0 on success, else the system's error code) until it succeeds, fails for
// a reason that `passes` does not expect to pass, or about two seconds have gone; gives its
// last answer.
template <typename Attempt>
DWORD patiently(Attempt attempt, bool (*passes)(DWORD) = worth_another_try) {
  constexpr auto PATIENCE = std::chrono::seconds(2);
  const auto give_up = std::chrono::steady_clock::now() + PATIENCE;
  for (DWORD pause_ms = 10;; pause_ms = std::min<DWORD>(pause_ms * 2, 250)) {
    const DWORD code = attempt();
    if (code == 0 || !passes(code) || std::chrono::steady_clock::now() + std::chrono::milliseconds(pause_ms) > give_up) return code;
    ::Sleep(pause_ms);
  }
}

int system_replace_file(const wchar_t* replaced, const wchar_t* replacement, const wchar_t* backup) {
  return ::ReplaceFileW(replaced, replacement, backup, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr);
}

platform::replace_file_call replace_file = system_replace_file;

// True unless the system says that nothing is there: a file whose state is unknown is kept.
bool file_exists(const std::wstring& call_path) {
  if (::GetFileAttributesW(call_path.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
  const DWORD err = ::GetLastError();
  return err != ERROR_FILE_NOT_FOUND && err != ERROR_PATH_NOT_FOUND;
}

DWORD move_file(const std::wstring& from, const std::wstring& to) {
  return ::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH) ? 0 : ::GetLastError();
}

// Asks first whether the existing target may be replaced, so that a refusal leaves nothing
// half done: 0, or why not.
DWORD may_replace(const std::wstring& target) {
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

// A C stream on an open handle, which it then owns; nullptr with errno set, the handle closed.
std::FILE* stream_of(HANDLE handle, int flags, const char* mode) {
  const int fd = ::_open_osfhandle(reinterpret_cast<std::intptr_t>(handle), flags | _O_BINARY);
  if (fd < 0) {
    const int err = errno;
    ::CloseHandle(handle);
    errno = err;
    return nullptr;
  }
  std::FILE* stream = ::_fdopen(fd, mode);
  if (!stream) {
    const int err = errno;
    ::_close(fd);
    errno = err;
  }
  return stream;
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

int compare_file_names(const std::filesystem::path& a, const std::filesystem::path& b) {
  // As NTFS compares names: code unit by code unit, upper-cased.
  const std::wstring& x = a.native();
  const std::wstring& y = b.native();
  return ::CompareStringOrdinal(x.data(), static_cast<int>(x.size()), y.data(), static_cast<int>(y.size()), TRUE) - CSTR_EQUAL;
}

bool regular_file_exists(const std::filesystem::path& path) noexcept {
  std::error_code ec;
  if (std::filesystem::is_regular_file(path, ec)) return true;
  // The C runtime under the standard library cannot look at a \\?\ path, the form that long
  // paths take: the file is asked by opening it then.
  try {
    return read_start_of_regular_file(path, 0).has_value();
  } catch (const std::exception&) {
    return false;
  }
}

std::optional<file_id> file_id_of(const std::filesystem::path& path) noexcept {
  try {
    const std::wstring full = full_path(path);
    // Opening a device may do something of its own (a serial port, a console's input).
    if (names_device(full)) return std::nullopt;
    const owned_handle file{open_to_ask(for_calls(full))};
    if (!file) return std::nullopt;
    const file_identity identity = identity_of(file.handle);
    if (!known(identity)) return std::nullopt;
    file_id id{identity.volume, 0, 0};
    std::memcpy(&id.high, identity.id.Identifier, sizeof id.high);
    std::memcpy(&id.low, identity.id.Identifier + sizeof id.high, sizeof id.low);
    return id;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<std::string> read_start_of_regular_file(const std::filesystem::path& path, std::size_t size) {
  const std::wstring full = full_path(path);
  // Opening a device may do something of its own (a serial port, a console's input).
  if (names_device(full)) return std::nullopt;
  // Others may go on writing it; a pipe is never read here.
  const owned_handle file{::CreateFileW(for_calls(full).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
  if (!file || ::GetFileType(file.handle) != FILE_TYPE_DISK) return std::nullopt;
  std::string start(size, '\0');
  std::size_t got = 0;
  DWORD n = 0;
  while (got < size && ::ReadFile(file.handle, start.data() + got, static_cast<DWORD>(std::min<std::size_t>(size - got, MAXDWORD)), &n, nullptr) &&
         n != 0)
    got += n;
  start.resize(got);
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
    if (n < name.size()) break;
    name.resize(name.size() * 2);
  }
  name.resize(std::wcslen(name.c_str()));
  if (name.starts_with(L"\\\\") || names_drive_path(name)) return name;
  // Wine names a program started from a share UNC\server\share\..., no full path: the
  // process's image is asked then.
  std::wstring image(32768, L'\0');
  DWORD size = static_cast<DWORD>(image.size());
  if (::QueryFullProcessImageNameW(::GetCurrentProcess(), 0, image.data(), &size)) return image.substr(0, size);
  return name;
}

namespace platform {

std::wstring system_call_path(const std::filesystem::path& path) { return system_path(path); }

void set_replace_file_for_tests(replace_file_call call) { replace_file = call ? call : system_replace_file; }

void set_full_path_for_tests(full_path_call call) { get_full_path = call ? call : system_full_path; }

std::FILE* open_for_reading(const std::filesystem::path& path) {
  const std::wstring name = system_path(path);
  HANDLE handle = INVALID_HANDLE_VALUE;
  // A scanner's or an indexer's hold passes; a spreadsheet's does not.
  const DWORD err = patiently(
      [&]() -> DWORD {
        handle = ::CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        return handle == INVALID_HANDLE_VALUE ? ::GetLastError() : 0;
      },
      held_by_another_program);
  if (held_by_another_program(err)) throw std::runtime_error("cannot read '" + utf8_of(path) + "': " + std::string(IN_USE));
  if (err != 0) throw_win32("cannot read", utf8_of(path), err);
  std::FILE* file = stream_of(handle, _O_RDONLY, "rb");
  if (!file) throw_errno("cannot read", utf8_of(path), errno);
  return file;
}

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

namespace {

// The named temporary file of `out` in `folder`, marked for deletion where the file system can
// mark files.
void create_temporary(atomic_output& out, const std::wstring& folder) {
  const std::string& display = out.display;
  std::random_device entropy;
  for (int attempt = 0;; ++attempt) {
    const std::wstring name = folder + L".quorvane-" + std::to_wstring(entropy()) + L".tmp";
    HANDLE handle = ::CreateFileW(for_calls(name).c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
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
        ::DeleteFileW(for_calls(name).c_str());
        throw_win32("cannot create", display, err);
      }
    }
    out.file = stream_of(handle, _O_WRONLY, "wb");
    if (!out.file) {
      const int err = errno;
      if (!out.marked_for_deletion) ::DeleteFileW(for_calls(name).c_str());
      throw_errno("cannot create", display, err);
    }
    out.temporary = name;
    out.replaces = true;
    std::setvbuf(out.file, nullptr, _IONBF, 0);  // callers hand over large chunks
    return;
  }
}

}  // namespace

void open_output(atomic_output& out, temporary_kind, target_rule rule) {
  // Windows has no files without a name: the named one is marked for deletion while it is
  // written, so that the system removes it when the process ends before the replacement,
  // however it ends (End task, a crash, a logoff).
  const std::string& display = out.display;
  const std::filesystem::path given = path_from_utf8(display);
  std::error_code ec;
  if (rule == target_rule::regular_file && std::filesystem::is_symlink(std::filesystem::symlink_status(given, ec)))
    throw std::runtime_error("cannot write '" + display + "': it is a link, which is not written through");
  out.target = full_path(follow_links(given));
  const std::wstring& target = out.target.native();
  const std::wstring target_call = for_calls(target);
  const DWORD attributes = ::GetFileAttributesW(target_call.c_str());
  const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
  const bool in_place = names_device(target) || (exists && (attributes & FILE_ATTRIBUTE_DIRECTORY));
  if (in_place && rule == target_rule::regular_file) throw std::runtime_error("cannot write '" + display + "': it is not a regular file");
  if (in_place) {
    // A device cannot be replaced by a rename; a folder fails here with the system's text.
    HANDLE handle = ::CreateFileW(target_call.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) throw_win32("cannot open", display, ::GetLastError());
    if (!(out.file = stream_of(handle, _O_WRONLY, "wb"))) throw_errno("cannot open", display, errno);
    return;
  }
  if (exists && (attributes & FILE_ATTRIBUTE_READONLY)) throw_win32("cannot write", display, ERROR_ACCESS_DENIED);
  const std::size_t name_starts = target.rfind(L'\\') + 1;
  if (name_starts == 0) throw_win32("cannot create", display, ERROR_INVALID_NAME);
  const std::wstring folder = target.substr(0, name_starts);
  create_temporary(out, folder);
}

void close_output(atomic_output&) noexcept {}

void start_write_back(atomic_output&) {}

namespace {

// The names of one replacement, as the file calls take them.
struct replacement_names {
  std::wstring target;
  std::wstring replacement;  // the temporary file
  std::wstring backup;       // where ReplaceFileW puts the earlier file aside
};

// The backup's full name: the temporary file's, with .old for .tmp.
std::wstring backup_of(const std::wstring& temporary) { return temporary.substr(0, temporary.rfind(L'.')) + L".old"; }

// The earlier file, once the new one is in place; a scanner may hold it for a moment.
void remove_backup(const std::wstring& backup) {
  patiently([&]() -> DWORD { return ::DeleteFileW(backup.c_str()) || ::GetLastError() == ERROR_FILE_NOT_FOUND ? 0 : ::GetLastError(); });
}

[[noreturn]] void throw_replace_failure(const atomic_output& out, DWORD err) {
  if (err == ERROR_SHARING_VIOLATION || err == ERROR_LOCK_VIOLATION || err == ERROR_UNABLE_TO_REMOVE_REPLACED)
    throw std::runtime_error("cannot replace '" + out.display + "': " + std::string(IN_USE));
  throw std::runtime_error("cannot replace '" + out.display + "': " + reason(err));
}

// After ReplaceFileW failed with `err`: its documented failures leave the earlier file at the
// target or under the backup name, and the new one under its temporary name unless it got to
// the target. Which is where is read from the disk, by the new file's ID, never guessed from
// a name that is missing. Ends with a whole file at the target wherever the system allows:
// the new one (0), else the earlier one (`err`). Where neither can be put there, both stay
// where they are and the message says where.
DWORD settle_failed_replace(atomic_output& out, const replacement_names& names, const held_file& new_file, DWORD err) {
  const std::filesystem::path converted = out.temporary;
  const std::filesystem::path earlier = backup_of(converted.native());
  if (leads_to(names.target, new_file)) {  // the new file is in place, whatever was said
    remove_backup(names.backup);
    return 0;
  }
  const bool new_file_waits = leads_to(names.replacement, new_file);
  const bool earlier_file_aside = file_exists(names.backup);
  if (file_exists(names.target)) {
    if (new_file_waits && !earlier_file_aside) return err;  // nothing changed
    // Something else took the target's name meanwhile, or the new file went elsewhere:
    // nothing is removed.
  } else {
    if (new_file_waits && patiently([&] { return move_file(names.replacement, names.target); }) == 0 &&
        leads_to(names.target, new_file)) {
      remove_backup(names.backup);
      return 0;
    }
    if (earlier_file_aside && patiently([&] { return move_file(names.backup, names.target); }) == 0) return err;
  }
  // Neither could be put at the target: whatever is left stays, and the message says where.
  std::string where;
  if (new_file_waits) {
    out.temporary.clear();  // the only copy of the new file: not to be removed
    where += "; the converted file is kept as '" + utf8_of(converted) + "'";
  }
  if (earlier_file_aside) where += std::string(where.empty() ? "; " : " and ") + "the earlier file is kept as '" + utf8_of(earlier) + "'";
  throw std::runtime_error("cannot replace '" + out.display + "': " + reason(err) + where);
}

}  // namespace

void flush_output(atomic_output& out) {
  const int fd = ::_fileno(out.file);
  if (::_commit(fd) != 0) throw_errno("cannot write", out.display, errno);
  // The wait for another program's hold on the target is spent while the file is still
  // marked for deletion, so that ending the process meanwhile leaves nothing.
  // A target that is not there needs no waiting.
  const std::wstring target = for_calls(out.target.native());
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
  const replacement_names names{for_calls(out.target.native()), for_calls(out.temporary.native()),
                                for_calls(backup_of(out.temporary.native()))};
  // Whether the new file has reached the target is asked of the file itself, whatever the
  // names say.
  const owned_handle held{open_to_ask(names.replacement)};
  if (!held) throw_win32("cannot replace", out.display, ::GetLastError());
  const held_file new_file{held.handle, identity_of(held.handle).volume};
  const DWORD err = patiently([&]() -> DWORD {
    const DWORD attributes = ::GetFileAttributesW(names.target.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      if (const DWORD failed = move_file(names.replacement, names.target)) return failed;
      return leads_to(names.target, new_file) ? 0 : NOT_IN_PLACE;
    }
    if (const DWORD refused = may_replace(names.target)) return refused;
    // With a backup name, the earlier file can be put back after any of the documented failures.
    if (!replace_file(names.target.c_str(), names.replacement.c_str(), names.backup.c_str()))
      return settle_failed_replace(out, names, new_file, ::GetLastError());
    remove_backup(names.backup);
    if (!leads_to(names.target, new_file)) return NOT_IN_PLACE;
    ::SetFileAttributesW(names.target.c_str(), attributes);  // as ReplaceFileW does; Wine's does not
    return 0;
  });
  if (err != 0) throw_replace_failure(out, err);
}

void discard_temporary(atomic_output& out) noexcept {
  // An open temporary file went with its handle; this one was closed for the replacement.
  ::DeleteFileW(for_calls(out.temporary.native()).c_str());
}

}  // namespace platform

}  // namespace quorvane
