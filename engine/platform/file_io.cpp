/*
 * Reads files whole and replaces them through a temporary file, leaving what differs between
 * systems to the platform functions. Reading fills a malloc buffer that doubles until a read comes
 * back short. Writing has a fixed order: construct an atomic_output, write, then commit, which
 * flushes, closes and renames; without the commit, the destructor discards the temporary file.
 * Existing files are compared by ID, destinations by folder ID and name.
 */
#include "engine/platform/file_io.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "engine/platform/file_io_platform.hpp"

namespace quorvane {

namespace platform {

void throw_errno(std::string_view action, std::string_view path, int err) {
  throw std::runtime_error(std::string(action) + " '" + std::string(path) + "': " + std::strerror(err));
}

}  // namespace platform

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
  void* grown = std::realloc(buffer.data.get(), std::max<std::size_t>(size, 1));  // never a size of 0, which may free it
  // A failed realloc leaves the old block alive, and the buffer still owns it with its old size.
  if (!grown) throw std::bad_alloc();
  (void)buffer.data.release();
  // The old pointer had to be released first: realloc has already disposed of that block, and
  // reset would free it again.
  buffer.data.reset(static_cast<char*>(grown));
  buffer.size = size;
}

input_file::input_file(const std::filesystem::path& path)
    : shown_(utf8_of(path)), file_(platform::open_for_reading(path), std::fclose) {
  if (!file_) platform::throw_errno("cannot read", shown_, errno);
  size_ = platform::regular_file_size(file_.get());
}

std::size_t input_file::read_at(std::uint64_t offset, char* into, std::size_t size) {
  if (!platform::seek_to(file_.get(), offset)) platform::throw_errno("cannot read", shown_, errno);
  const std::size_t got = std::fread(into, 1, size, file_.get());
  // A short count alone means the end of the file. EIO stands in where the C library left errno at
  // 0.
  if (got < size && std::ferror(file_.get())) platform::throw_errno("cannot read", shown_, errno ? errno : EIO);
  return got;
}

text_buffer read_whole_file(const std::filesystem::path& path) {
  input_file file(path);
  return read_whole_file(file);
}

text_buffer read_whole_file(input_file& file) {
  std::size_t capacity = file.size_at_opening() + 1;  // one more byte shows that the file did not grow
  std::size_t got = 0;
  try {
    text_buffer buffer = make_text_buffer(capacity);
    prefault_pages(buffer.data.get(), capacity);
    // The file may grow while it is read: it is read to its end.
    while ((got += file.read_at(got, buffer.data.get() + got, capacity - got)) == capacity) {
      capacity *= 2;
      resize_text_buffer(buffer, capacity);
    }
    buffer.size = got;
    return buffer;
  } catch (const std::bad_alloc&) {
    throw std::runtime_error("not enough memory for " + std::to_string(std::max(file.size_at_opening(), got)) + " bytes");
  }
}

atomic_output::atomic_output(std::string display_path, temporary_kind kind, target_rule rule) : display(std::move(display_path)) {
  if (display.empty()) platform::throw_errno("cannot create", display, ENOENT);
  platform::open_output(*this, kind, rule);
}

atomic_output::~atomic_output() {
  // The file is closed before its temporary is removed, and close_output comes last because the
  // removal may need the folder it lets go of.
  if (file) std::fclose(file);
  if (!temporary.empty()) platform::discard_temporary(*this);
  platform::close_output(*this);
}

void atomic_output::write(const char* bytes, std::size_t size) {
  if (size != 0 && std::fwrite(bytes, 1, size, file) != size) platform::throw_errno("cannot write", display, errno ? errno : EIO);
  written += size;
  if (replaces) platform::start_write_back(*this);
}

void atomic_output::commit() {
  if (std::fflush(file) != 0) platform::throw_errno("cannot write", display, errno);
  // Only a regular file on disk needs to reach it before the rename.
  if (replaces) platform::flush_output(*this);
  std::FILE* closing = file;
  // Cleared before fclose, which ends the stream even when it fails, so that the destructor does
  // not close it twice.
  file = nullptr;
  if (std::fclose(closing) != 0) platform::throw_errno("cannot write", display, errno);
  if (!replaces) return;
  platform::replace_target(*this);
  // Reached only after the rename: if that throws, a name still set tells the destructor what to
  // remove.
  temporary.clear();
}

bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) noexcept {
  const std::optional<file_id> first = file_id_of(a);
  // Two missing files are not the same file.
  const std::optional<file_id> second = first ? file_id_of(b) : std::nullopt;
  return first && second && *first == *second;
}

bool same_file_name(const std::filesystem::path& a, const std::filesystem::path& b) { return compare_file_names(a, b) == 0; }

std::optional<destination> destination_of(const std::filesystem::path& path) noexcept {
  try {
    const std::optional<file_id> folder = file_id_of(path.has_parent_path() ? path.parent_path() : std::filesystem::path("."));
    if (!folder) return std::nullopt;
    return destination{*folder, path.filename()};
  } catch (const std::exception&) {
    // Copying paths can throw, which must not leave a noexcept function.
    return std::nullopt;
  }
}

int compare_destinations(const destination& a, const destination& b) {
  if (a.folder != b.folder) return a.folder < b.folder ? -1 : 1;
  return compare_file_names(a.name, b.name);
}

void write_file_atomically(const std::string& path, std::string_view bytes, target_rule rule) {
  atomic_output out(path, temporary_kind::unnamed_if_possible, rule);
  out.write(bytes.data(), bytes.size());
  out.commit();
}

}  // namespace quorvane
