// Whole-file reads with a size bound, and crash-safe rewrites: a file we rewrite is written to a
// temporary file in the same folder, flushed to disk and renamed over the old one, so a crash
// mid-save leaves either the old file or the new one, never a missing or half-written file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace platform {

// Reads a regular file whole. Fails for a missing file, a directory, a read error, or a file
// larger than maxBytes.
Result<std::string> ReadFileBounded(const std::filesystem::path& path, std::uint64_t maxBytes);

// The first headBytes bytes of a regular file (all of a shorter one), with the checks of
// ReadFileBounded: fails for a missing file, a directory, a read error, or a file larger than
// maxBytes. For a look at a file's start (its byte-order mark) without reading it whole.
Result<std::string> ReadFileHead(const std::filesystem::path& path, std::size_t headBytes,
                                 std::uint64_t maxBytes);

// Replaces `path` with `bytes` through a temporary file and a rename. The new file takes the old
// file's permission bits, or `mode` when there was none.
Status WriteFileAtomically(const std::filesystem::path& path, std::string_view bytes,
                           unsigned mode = 0644);

// Creates a file that must not exist yet and writes `bytes` into it. Fails when the file exists
// or cannot be created.
Status CreateNewFile(const std::filesystem::path& path, std::string_view bytes,
                     unsigned mode = 0644);

// Deletes a file even when it is read-only (its write permission is restored first). Fails for
// a missing file or anything that is not a file.
Status RemoveFileForce(const std::filesystem::path& path);

// Moves a file that cannot be read whole out of the way, so that nothing ever overwrites it:
// renamed in its own folder to "<name>.<label>-<yyyymmdd-hhmmss>" (local time), with "-2",
// "-3", ... added when that name is taken (an existing file is never replaced). The new path,
// or why the file could not be moved.
Result<std::filesystem::path> MoveFileAside(const std::filesystem::path& path,
                                            std::string_view label);

// What identifies one version of a file on disk, to notice that another writer replaced it.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t mtimeNs = 0;
  bool operator==(const FileIdentity&) const = default;
};

// nullopt when the file does not exist (or cannot be examined).
std::optional<FileIdentity> IdentifyFile(const std::filesystem::path& path);

}  // namespace platform
