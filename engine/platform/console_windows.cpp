#include "engine/platform/console.hpp"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include <windows.h>
#include <shellapi.h>

#include "engine/platform/file_io_platform.hpp"
#include "engine/platform/windows_text.hpp"

namespace quorvane {

namespace {

// To a console as UTF-16, whatever its code page; redirected, as the UTF-8 bytes. A name's
// unpaired surrogate shows as U+FFFD: the bytes stay well-formed UTF-8.
void write_line(std::FILE* stream, DWORD handle_id, std::string_view wtf8) {
  const std::string utf8 = valid_utf8(wtf8);
  HANDLE handle = ::GetStdHandle(handle_id);
  DWORD mode = 0;
  if (handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode)) {
    std::fflush(stream);
    const std::wstring wide = utf16_of(utf8 + "\r\n");
    DWORD written = 0;
    ::WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    return;
  }
  std::fwrite(utf8.data(), 1, utf8.size(), stream);
  std::fputc('\n', stream);
  std::fflush(stream);
}

// The prefixes of a path that the system takes as it stands: their ? is no pattern.
constexpr std::wstring_view VERBATIM_PREFIXES[] = {L"\\\\?\\", L"\\\\.\\", L"\\??\\"};

bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }
bool is_wildcard(wchar_t c) { return c == L'*' || c == L'?'; }

bool exists(const std::wstring& path) {
  return ::GetFileAttributesW(platform::system_call_path(std::filesystem::path(path)).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool same_letter(wchar_t a, wchar_t b) { return a == b || ::CompareStringOrdinal(&a, 1, &b, 1, TRUE) == CSTR_EQUAL; }

// The length of the character at `at`: a surrogate pair is one.
std::size_t character_at(std::wstring_view text, std::size_t at) {
  return at + 1 < text.size() && IS_HIGH_SURROGATE(text[at]) && IS_LOW_SURROGATE(text[at + 1]) ? 2 : 1;
}

// True when `name` matches `pattern`: * any run of characters, ? one, letter case aside, as
// Windows compares names. Matched on the name itself: the system's own matching also takes
// the short 8.3 names, by which *.csv matches a .csvx file.
bool matches(std::wstring_view pattern, std::wstring_view name) {
  std::size_t p = 0, n = 0;
  std::size_t star = std::wstring_view::npos, resume = 0;  // the last * seen, and where its run ends
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == L'*') {
      star = p++;
      resume = n;
    } else if (p < pattern.size() && (pattern[p] == L'?' || same_letter(pattern[p], name[n]))) {
      n += pattern[p++] == L'?' ? character_at(name, n) : 1;
    } else if (star != std::wstring_view::npos) {
      p = star + 1;
      n = resume += character_at(name, resume);
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == L'*') ++p;
  return p == pattern.size();
}

// The names in `folder` (as typed: empty for the current folder) that `pattern` matches,
// folders alone when `folders_only`. A name that begins with a dot is matched, as a shell
// matches it, only by a pattern that begins with one.
std::vector<std::wstring> names_matching(const std::wstring& folder, std::wstring_view pattern, bool folders_only) {
  std::wstring search = platform::system_call_path(std::filesystem::path(folder.empty() ? L"." : folder));
  if (search.empty() || !is_separator(search.back())) search += L'\\';
  search += L'*';
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found{};
  HANDLE walk = ::FindFirstFileExW(search.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (walk == INVALID_HANDLE_VALUE) return names;
  do {
    const std::wstring_view name = found.cFileName;
    if (name == L"." || name == L".." || (name.starts_with(L'.') && !pattern.starts_with(L'.'))) continue;
    if (folders_only && !(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
    if (matches(pattern, name)) names.emplace_back(name);
  } while (::FindNextFileW(walk, &found));
  ::FindClose(walk);
  return names;
}

// Adds to `paths` what `path` names once its patterns from `from` on are matched, a folder
// part at a time, as a shell expands */WigleWifi*.csv.
void expand(const std::wstring& path, std::size_t from, std::vector<std::wstring>& paths) {
  const std::size_t wildcard = std::find_if(path.begin() + from, path.end(), is_wildcard) - path.begin();
  if (wildcard == path.size()) {
    if (exists(path)) paths.push_back(path);
    return;
  }
  std::size_t part = wildcard;
  while (part > from && !is_separator(path[part - 1]) && !(part == from + 2 && path[part - 1] == L':')) --part;
  const std::size_t end = std::find_if(path.begin() + wildcard, path.end(), is_separator) - path.begin();
  const std::wstring folder = path.substr(0, part);
  const std::wstring rest = path.substr(end);
  for (const std::wstring& name : names_matching(folder, std::wstring_view(path).substr(part, end - part), !rest.empty())) {
    if (rest.empty()) {
      paths.push_back(folder + name);
    } else {
      expand(folder + name + rest, part + name.size(), paths);
    }
  }
}

// The paths that `argument` stands for, in name order: letter case aside first, as Windows
// compares names, then as written.
std::vector<std::wstring> paths_of(const std::wstring& argument) {
  std::size_t own = 0;
  for (const std::wstring_view prefix : VERBATIM_PREFIXES)
    if (argument.starts_with(prefix)) own = prefix.size();
  if (std::none_of(argument.begin() + own, argument.end(), is_wildcard) || exists(argument)) return {argument};
  std::vector<std::wstring> paths;
  expand(argument, own, paths);
  if (paths.empty()) return {argument};
  std::sort(paths.begin(), paths.end(), [](const std::wstring& a, const std::wstring& b) {
    const int folded = ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE);
    return folded != CSTR_EQUAL ? folded == CSTR_LESS_THAN : a < b;
  });
  return paths;
}

}  // namespace

void write_error_line(std::string_view utf8) { write_line(stderr, STD_ERROR_HANDLE, utf8); }

void write_output_line(std::string_view utf8) { write_line(stdout, STD_OUTPUT_HANDLE, utf8); }

std::vector<std::string> utf8_arguments(int, char**) {
  // The system's own UTF-16 command line, not the C runtime's argv in the ANSI code page.
  std::vector<std::string> args;
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  for (int i = 0; wide && i < count; ++i) args.push_back(utf8_of_utf16(wide[i]));
  if (wide) ::LocalFree(wide);
  return args;
}

std::vector<std::string> with_patterns_expanded(std::vector<std::string> args) {
  std::vector<std::string> expanded;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::wstring argument = utf16_of(args[i]);
    const std::vector<std::wstring> paths = i == 0 ? std::vector<std::wstring>{argument} : paths_of(argument);
    if (paths.size() == 1 && paths.front() == argument) {
      expanded.push_back(std::move(args[i]));  // as given, byte for byte
      continue;
    }
    for (const std::wstring& path : paths) expanded.push_back(utf8_of_utf16(path));
  }
  return expanded;
}

bool is_platform_help_option(std::string_view arg) { return arg == "/?"; }

}  // namespace quorvane
