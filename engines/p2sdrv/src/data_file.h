// The target folder and the data file a transfer writes into with positioned writes, and the
// file-system steps around them (the final rename that never replaces another file). Every file
// is reached through the folder opened once, and no symbolic link is ever followed: a link (or
// any other thing that is not a regular file) under a transfer's name is somebody else's. Every
// file operation is done as the folder's user: the user a service that runs as root downloads
// for, so that the kernel allows the service no more than it allows that user.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"
#include "platform/user_identity.h"

namespace p2sdrv {

class Folder {
 public:
  enum class Kind { kNone, kFile, kOther };  // nothing, a regular file, anything else

  Folder() = default;
  ~Folder() { Close(); }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

  // Opens the folder (the user's choice: a link to a folder is followed here, and only here),
  // for the user `user` (by default the one the calling thread acts as; none: the process).
  platform::Status Open(const std::filesystem::path& dir,
                        std::optional<platform::UserIdentity> user = platform::CurrentUserIdentity());
  bool IsOpen() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  const std::filesystem::path& path() const { return path_; }
  const std::optional<platform::UserIdentity>& user() const { return user_; }
  void Close();

  // What `name` is in the folder, without following a link.
  Kind Look(const std::string& name) const;
  // The length of the regular file `name`; -1 when it is missing or anything else.
  std::int64_t SizeOf(const std::string& name) const;
  // Reads a regular file of at most maxBytes whole; a link or anything else is an error.
  platform::Result<std::string> ReadSmall(const std::string& name, std::uint64_t maxBytes) const;
  // Replaces `name` with `bytes` through a new temporary file (created with `mode`), fsync and a
  // rename, then syncs the folder (unless the caller syncs it after further renames): a crash
  // leaves the old file or the new one.
  platform::Status Replace(const std::string& name, std::string_view bytes, unsigned mode,
                           bool syncFolder = true) const;
  // Deletes `name` when it is a regular file; false when it is missing or anything else.
  bool Remove(const std::string& name) const;
  // Renames `from` to `to` unless `to` exists (EEXIST then); with `replace` over it.
  platform::Status Rename(const std::string& from, const std::string& to, bool replace) const;
  // Makes renames and new names in the folder durable.
  platform::Status Sync() const;
  // Syncs the folder through a descriptor of it (from a duplicate of fd()) and closes that:
  // empty, or why the sync failed.
  static std::string SyncAndClose(int descriptor);
  // Sets a regular file's modification time (seconds since the epoch).
  void SetModifiedTime(const std::string& name, std::int64_t seconds) const;

 private:
  int fd_ = -1;
  std::filesystem::path path_;
  std::optional<platform::UserIdentity> user_;
};

class DataFile {
 public:
  DataFile() = default;
  ~DataFile() { Close(); }
  DataFile(const DataFile&) = delete;
  DataFile& operator=(const DataFile&) = delete;

  // Opens the regular file `name` in the folder for reading and writing, or creates it when it
  // does not exist (never through a link, never replacing anything that appeared meanwhile),
  // readable by its owner only; with `truncate` it starts empty.
  platform::Status Open(const Folder& folder, const std::string& name, bool truncate);
  bool IsOpen() const { return fd_ >= 0; }
  // Writes all bytes at `offset`; the error code is errno (ENOSPC on a full disk).
  platform::Status WriteAt(std::int64_t offset, const char* data, std::size_t size);
  platform::Status ReadAt(std::int64_t offset, char* data, std::size_t size) const;
  platform::Status Resize(std::int64_t size);
  // Waits until every byte written so far is on the disk (fdatasync).
  platform::Status Sync();
  // Flushes the file's data to the disk through a second descriptor of it, so that the caller
  // need not hold the lock that guards this object meanwhile: take the descriptor under the lock
  // (DuplicateForFlush; -1 when the file is closed or it cannot be had), then FlushAndClose it
  // without the lock. A close of this object in between does not disturb the flush.
  int DuplicateForFlush() const;
  // True when the flush succeeded.
  static bool FlushAndClose(int descriptor);
  // Starts writing the file's dirty pages to the disk without waiting, so that a later Sync has
  // little left to wait for.
  void StartWriteback();
  // Gives the file the mode a file the user makes has (0666 less the process's umask): for the
  // finished file, which is the user's.
  void SetUsualMode();
  // Frees the disk blocks of [offset, offset + size), which then read as zeros; false when the
  // file system cannot.
  bool PunchHole(std::int64_t offset, std::int64_t size);
  // Current length, -1 when unknown.
  std::int64_t Length() const;
  void Close();

 private:
  int fd_ = -1;
};

}  // namespace p2sdrv
