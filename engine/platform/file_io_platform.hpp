// What the file functions need from each platform: file_io_posix.cpp and file_io_windows.cpp
// hold it, file_io.cpp the rest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "engine/platform/atomic_output.hpp"

struct error_context;  // libacl's and libattr's (POSIX)

namespace quorvane::platform {

/// Throws std::runtime_error "{action} '{path}': {the C library's text for err}".
[[noreturn]] void throw_errno(std::string_view action, std::string_view path, int err);

/// Opens a file for reading its bytes; nullptr with errno set when it cannot. Windows throws
/// std::runtime_error "cannot read '{path}': {reason}" instead, in the system's words, or
/// saying that another program holds the file once it has held it for a while.
std::FILE* open_for_reading(const std::filesystem::path& path);

/// The size of an open regular file; 0 for anything else (a pipe, a device).
std::size_t regular_file_size(std::FILE* file);

/// Moves to `offset` bytes from the file's start; false with errno set when it cannot.
bool seek_to(std::FILE* file, std::uint64_t offset);

/// atomic_output's opening: `out.display` is set; follows the path's links to the target and
/// sets `target`, `file`, `temporary` and `replaces` (POSIX: `folder` and `name` too). Throws
/// std::runtime_error when a link on the way may not be followed, or what stands at the
/// target may not be written. Cleans up after itself when it throws.
void open_output(atomic_output& out, temporary_kind kind, target_rule rule);

/// Lets go of what open_output holds beside the file (POSIX: the folder), at the end.
void close_output(atomic_output& out) noexcept;

/// A hint after each write: starts the disk write-back of what has piled up.
void start_write_back(atomic_output& out);

/// Before the file is closed: flushes it to disk and, where the temporary file has no name
/// yet, gives it one.
void flush_output(atomic_output& out);

/// After the file is closed: puts the temporary file in place of the target. Clears
/// `out.temporary` when nothing is left under that name for discard_temporary to remove.
void replace_target(atomic_output& out);

/// Removes the temporary file of an output that is not to be committed; its file is closed.
void discard_temporary(atomic_output& out) noexcept;

/// POSIX only, for tests: called with each part of an output's path once it has been opened
/// and checked, before it is used, so that a test can swap what stands there; nullptr for none.
using walk_hook = void (*)(const std::filesystem::path& checked);
void set_walk_hook_for_tests(walk_hook hook);

/// POSIX only, for tests: stands in for libacl's perm_copy_file, which gives a replacement the
/// mode and ACL of the file it replaces, so that it fails as a file system without
/// permissions makes it fail; nullptr restores the library's.
using permission_copy = int (*)(const char* from, const char* to, ::error_context* context);
void set_permission_copy_for_tests(permission_copy copy);

/// Windows only: `path` as the system's file calls take it: made full as GetFullPathNameW makes
/// it, and a file on a disk in the \\?\ form, which no length limit stops.
std::wstring system_call_path(const std::filesystem::path& path);

/// Windows only, for tests: stands in for ReplaceFileW (replaced, replacement, backup), so that
/// it fails as the system documents it may; nullptr restores the system's.
using replace_file_call = int (*)(const wchar_t* replaced, const wchar_t* replacement, const wchar_t* backup);
void set_replace_file_for_tests(replace_file_call call);

/// Windows only, for tests: stands in for GetFullPathNameW (path, buffer size, buffer), which
/// says whether a name is a device, so that a test can answer as another Windows version does;
/// nullptr restores the system's.
using full_path_call = unsigned long (*)(const wchar_t* path, unsigned long size, wchar_t* buffer);
void set_full_path_for_tests(full_path_call call);

}  // namespace quorvane::platform
