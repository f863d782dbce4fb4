// Atomic replacement of a file: the output that a reader never sees half-written, as the
// file functions and each platform's half of them know it.
#pragma once

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <string>

namespace quorvane {

/// How an atomic_output keeps its bytes until they are complete.
enum class temporary_kind {
  /// A file without a name in the target's folder (O_TMPFILE on Linux), named only when
  /// complete: nothing is left behind whatever ends the process. Falls back to `named` where
  /// the system or the file system has no such files.
  unnamed_if_possible,
  /// A named temporary file in the target's folder, removed on failure and on interruption.
  named,
};

/// What an atomic_output may write at its path.
enum class target_rule {
  /// A regular file is replaced, a device or a pipe written as it is, a link followed.
  any,
  /// A regular file is replaced or a new one made; a link, a device, a pipe or a folder at
  /// the path is left alone, and the output fails (the cache).
  regular_file,
};

/// Writes a file so that a reader never sees it half-written: the bytes go to a temporary
/// file in the target's folder, which replaces the target only after the whole file has been
/// written and flushed. A target that exists but is not a regular file (a device, a pipe) is
/// written directly. A symbolic link is followed: its target is replaced. Destroying an
/// uncommitted output removes the temporary file and leaves the target as it was.
struct atomic_output {
  explicit atomic_output(std::string display_path, temporary_kind kind = temporary_kind::unnamed_if_possible,
                         target_rule rule = target_rule::any);
  ~atomic_output();
  atomic_output(const atomic_output&) = delete;
  atomic_output& operator=(const atomic_output&) = delete;

  /// Throws std::runtime_error with the path and the system's text.
  void write(const char* bytes, std::size_t size);
  /// Flushes, closes and puts the file in place. Throws like write.
  void commit();

  std::string display;              // the path as the caller gave it, for messages
  std::filesystem::path target;     // after following links
  std::filesystem::path temporary;  // the named temporary file, when there is one (POSIX: its name in `folder`)
  int folder = -1;                  // POSIX: the target's folder, reached a part at a time and checked
  std::string name;                 // POSIX: the target's name in that folder
  bool replaces = false;            // false when writing the target directly
  bool marked_for_deletion = false; // Windows: the system removes the open temporary file at its close
  std::FILE* file = nullptr;
  std::size_t written = 0;      // bytes handed to the file so far
  std::size_t sent_to_disk = 0; // of those, bytes whose write-back has been started
};

}  // namespace quorvane
