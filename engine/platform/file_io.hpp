// Files and paths: whole-file reads, atomic replacement of a file, the executable's folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/platform/atomic_output.hpp"

namespace quorvane {

struct free_deleter {
  void operator()(char* p) const noexcept { std::free(p); }
};

/// A file's bytes, read in one piece. Not zero-filled first: survey files are large. Held in
/// memory from malloc, so that growing it moves pages instead of copying them
/// (resize_text_buffer).
struct text_buffer {
  std::unique_ptr<char[], free_deleter> data;
  std::size_t size = 0;

  std::string_view view() const { return {data.get(), size}; }
  char* begin() { return data.get(); }
  char* end() { return data.get() + size; }
};

/// Maps the pages of a large new block of memory in one call, rather than one page fault at a
/// time as it is first written: on a virtual machine each fault is dear. A hint: where the
/// system cannot, nothing happens.
void prefault_pages(void* memory, std::size_t size);

/// A buffer for `size` bytes. Throws std::bad_alloc.
text_buffer make_text_buffer(std::size_t size);

/// Copies `bytes` into a new buffer.
text_buffer make_text_buffer(std::string_view bytes);

/// Makes room for `size` bytes, keeping those there.
void resize_text_buffer(text_buffer& buffer, std::size_t size);

/// True for the characters that separate the folders of a path here: / and, on Windows, \.
bool is_path_separator(char c);

/// A path from a UTF-8 string, as the program carries all texts.
std::filesystem::path path_from_utf8(std::string_view utf8);

/// The UTF-8 text of a path, for messages.
std::string utf8_of(const std::filesystem::path& path);

/// True when `path` names an existing regular file (a link to one counts).
bool regular_file_exists(const std::filesystem::path& path) noexcept;

/// What tells an existing file from every other: its device and inode, or on Windows its
/// volume and file ID.
struct file_id {
  std::uint64_t device = 0;
  std::uint64_t high = 0, low = 0;
  auto operator<=>(const file_id&) const = default;
};

/// The ID of the existing file that `path` leads to, whatever links or letter case lead there;
/// nothing when there is none or it cannot be told (on Windows a device, or a file system that
/// gives every file the ID zero).
std::optional<file_id> file_id_of(const std::filesystem::path& path) noexcept;

/// True when both paths lead to one existing file (file_id_of).
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) noexcept;

/// Orders two file names, without folders, as the file system tells them apart: by their
/// text, or on Windows by their text but for letter case. Negative, 0 (one name) or positive.
int compare_file_names(const std::filesystem::path& a, const std::filesystem::path& b);

/// True when two file names, without folders, name one file in a folder (compare_file_names).
bool same_file_name(const std::filesystem::path& a, const std::filesystem::path& b);

/// Where writing to a path writes: an existing folder, by its ID, and a name in it.
struct destination {
  file_id folder;
  std::filesystem::path name;
};

/// The destination of `path`; nothing when its folder's ID cannot be told (file_id_of).
std::optional<destination> destination_of(const std::filesystem::path& path) noexcept;

/// Orders destinations: 0 for two that write one file (one folder, one name by
/// compare_file_names), so that sorted, those lie side by side.
int compare_destinations(const destination& a, const destination& b);

/// The first `size` bytes of the regular file at `path` (links followed), or all of a shorter
/// one; nothing for anything else (a pipe, a device, a folder) and for a file that cannot be
/// read. Never waits on a pipe or a device.
std::optional<std::string> read_start_of_regular_file(const std::filesystem::path& path, std::size_t size);

/// A file open for reading in pieces. Throws std::runtime_error "cannot read '{path}':
/// {reason}".
class input_file {
 public:
  explicit input_file(const std::filesystem::path& path);
  /// Reads the bytes from `offset` on into [into, into + size); fewer than `size` only at the
  /// file's end.
  std::size_t read_at(std::uint64_t offset, char* into, std::size_t size);
  /// The size that the file had when opened; 0 for anything but a regular file.
  std::size_t size_at_opening() const { return size_; }

 private:
  std::string shown_;  // for messages
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file_;
  std::size_t size_ = 0;
};

/// Reads the whole file. Throws std::runtime_error "cannot read '{path}': {reason}", or "not
/// enough memory for {size} bytes".
text_buffer read_whole_file(const std::filesystem::path& path);

/// Same, of a file already open.
text_buffer read_whole_file(input_file& file);

/// The running executable's file, as the operating system reports it.
std::filesystem::path executable_path();

/// Replaces the file at `path` with `bytes` through an atomic_output; throws on failure.
void write_file_atomically(const std::string& path, std::string_view bytes, target_rule rule = target_rule::any);

}  // namespace quorvane
