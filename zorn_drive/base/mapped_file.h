// A file's bytes mapped read-only into memory, for reading a large file without a copy that
// stays resident as a whole.
//
// The pages of a mapping are the file's own page cache: a part given back (`Release`) stops
// counting in the process's memory and comes back from the file when it is read again.
// A mapped file must not be shortened by another program while it is mapped (a read past
// its new end would end the process): the drive maps only its own state file, which it
// replaces whole and never shortens in place.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/status.h"

namespace zorn {

class MappedFile {
 public:
  // Maps the regular file at `path`; as with ReadWholeFile, a symbolic link in its place is
  // not followed. An empty file maps to an empty text.
  static Result<MappedFile> Open(const std::string& path);

  MappedFile() = default;
  MappedFile(MappedFile&& o) noexcept;
  MappedFile& operator=(MappedFile&& o) noexcept;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();

  std::string_view text() const { return {data_, size_}; }
  // Gives back the pages under `part` (a part of text()); the bytes stay readable.
  void Release(std::string_view part) const;

 private:
  MappedFile(const char* data, size_t size) : data_(data), size_(size) {}

  const char* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace zorn
