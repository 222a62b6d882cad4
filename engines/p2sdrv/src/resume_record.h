// The resume record (name + ".ztcfg3"): which byte ranges of the data file (name + ".zt") are
// complete, and what identifies the remote file, so that a changed file restarts cleanly.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engines/p2sdrv/src/data_file.h"
#include "engines/p2sdrv/src/range_set.h"
#include "platform/result.h"

namespace p2sdrv {

struct ResumeRecord {
  std::string url;  // the URL fetched (after "zipfetch://" is taken off)
  std::string referer;
  std::string targetDir;   // UTF-8
  std::string name;        // the final file name inside targetDir
  std::int64_t size = -1;  // -1: unknown
  std::string etag;
  std::string lastModified;
  std::vector<ByteRange> ranges;  // complete ranges, sorted, disjoint, inside [0, size)
};

std::string FormatResumeRecord(const ResumeRecord& record);
// Rejects anything malformed: a wrong first line, a bad number, ranges out of order, overlapping
// or outside the size.
platform::Result<ResumeRecord> ParseResumeRecord(std::string_view text);

// `syncFolder` false: the caller syncs the folder after further renames in it.
platform::Status SaveResumeRecord(const Folder& folder, const std::string& fileName,
                                  const ResumeRecord& record, bool syncFolder = true);
// Reads a record in the folder (never through a link).
platform::Result<ResumeRecord> LoadResumeRecord(const Folder& folder, const std::string& fileName);
platform::Result<ResumeRecord> LoadResumeRecord(const std::filesystem::path& path);

// Whose the files of a name in the folder (`<name>.zt`, `<name>.ztcfg3`) are.
struct NameOwner {
  enum class Kind { kFree, kOurs, kForeign };
  Kind kind = Kind::kFree;
  bool dataFile = false;  // `<name>.zt` is there (a regular file)
  bool recordFile = false;  // `<name>.ztcfg3` is there (a regular file)
  // The record, when it reads, and is of `url` into `dir`.
  std::optional<ResumeRecord> record;
};

// The files of `name` are a download's own when `name` is its stored file name (`stored`: the
// name the core keeps for the task and passes back in the parameter record), or, before a name
// is stored, when the record `<name>.ztcfg3` reads and its URL and folder are the download's.
// Anything else is another's and is left alone: a file whose record is missing, unreadable or of
// another download, and any link, folder or other non-regular file under either name, even the
// stored one. Neither file there: the name is free.
NameOwner CheckNameOwner(const Folder& folder, const std::string& name, bool stored,
                         const std::string& url, const std::string& dir);

}  // namespace p2sdrv
