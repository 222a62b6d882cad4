// The resume record (name + ".ztcfg3"): which byte ranges of the data file (name + ".zt") are
// complete, and what identifies the remote file, so that a changed file restarts cleanly.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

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

platform::Status SaveResumeRecord(const std::filesystem::path& path, const ResumeRecord& record);
platform::Result<ResumeRecord> LoadResumeRecord(const std::filesystem::path& path);

}  // namespace p2sdrv
