// The data file a transfer writes into with positioned writes, and the file-system steps around
// it (the final rename that never replaces another file).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "platform/result.h"

namespace p2sdrv {

class DataFile {
 public:
  DataFile() = default;
  ~DataFile() { Close(); }
  DataFile(const DataFile&) = delete;
  DataFile& operator=(const DataFile&) = delete;

  // Opens or creates the file for reading and writing; with `truncate` it starts empty.
  platform::Status Open(const std::filesystem::path& path, bool truncate);
  bool IsOpen() const { return fd_ >= 0; }
  // Writes all bytes at `offset`; the error code is errno (ENOSPC on a full disk).
  platform::Status WriteAt(std::int64_t offset, const char* data, std::size_t size);
  platform::Status ReadAt(std::int64_t offset, char* data, std::size_t size) const;
  platform::Status Resize(std::int64_t size);
  // Frees the disk blocks of [offset, offset + size), which then read as zeros; false when the
  // file system cannot.
  bool PunchHole(std::int64_t offset, std::int64_t size);
  // Current length, -1 when unknown.
  std::int64_t Length() const;
  void Close();

 private:
  int fd_ = -1;
};

// Renames `from` to `to` unless `to` exists (EEXIST then).
platform::Status RenameNoReplace(const std::filesystem::path& from,
                                 const std::filesystem::path& to);
// Sets a file's modification time (seconds since the epoch).
void SetModifiedTime(const std::filesystem::path& path, std::int64_t seconds);

}  // namespace p2sdrv
