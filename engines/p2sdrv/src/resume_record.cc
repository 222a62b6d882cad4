/*
 * Writes and reads the resume record, a small line-based text file. It has a magic first line,
 * then key=value lines for link, referer, folder, name, size, etag, modified time and the ranges
 * already on disk. Formatting and parsing are paired through the escaping below. Parsing checks
 * that ranges are sorted, apart and inside the file before returning a record. Records are saved
 * through a Folder with owner-only permissions and read back with a size bound. CheckNameOwner
 * uses a loaded record to decide whether a name's files belong to a transfer.
 */
#include "engines/p2sdrv/src/resume_record.h"

#include "engines/p2sdrv/src/constants.h"
#include "platform/file_io.h"
#include "platform/text.h"

namespace p2sdrv {
namespace {

// Values are kept on one line: '%', CR and LF are written as %25, %0D, %0A.
std::string Escape(const std::string& value) {
  std::string out;
  // Only these three are escaped, so '=' passes as is; parsing splits a line at its first '='
  // only.
  for (char c : value) {
    if (c == '%')
      out += "%25";
    else if (c == '\r')
      out += "%0D";
    else if (c == '\n')
      out += "%0A";
    else
      out.push_back(c);
  }
  return out;
}

std::string Unescape(std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    // Only the three codes Escape writes are decoded, and only in upper case; any other '%' stays
    // as text.
    if (value[i] == '%' && i + 2 < value.size()) {
      std::string_view code = value.substr(i + 1, 2);
      if (code == "25") {
        out.push_back('%');
        i += 2;
        continue;
      }
      if (code == "0D") {
        out.push_back('\r');
        i += 2;
        continue;
      }
      if (code == "0A") {
        out.push_back('\n');
        i += 2;
        continue;
      }
    }
    out.push_back(value[i]);
  }
  return out;
}

// A leading minus is accepted, so negative numbers parse and are refused later by the callers' own
// checks.
bool ParseInt(std::string_view text, std::int64_t* out) {
  const std::optional<std::int64_t> value =
      platform::ParseDecimal<std::int64_t>(text, {.minus = true});
  if (value) *out = *value;
  return value.has_value();
}

}  // namespace

std::string FormatResumeRecord(const ResumeRecord& record) {
  std::string out = std::string(kRecordMagic) + "\n";
  out += "url=" + Escape(record.url) + "\n";
  out += "referer=" + Escape(record.referer) + "\n";
  out += "dir=" + Escape(record.targetDir) + "\n";
  out += "name=" + Escape(record.name) + "\n";
  out += "size=" + std::to_string(record.size) + "\n";
  out += "etag=" + Escape(record.etag) + "\n";
  out += "modified=" + Escape(record.lastModified) + "\n";
  out += "ranges=";
  bool first = true;
  for (const ByteRange& r : record.ranges) {
    if (!first) out.push_back(',');
    first = false;
    out += std::to_string(r.begin) + "-" + std::to_string(r.end);
  }
  out += "\n";
  return out;
}

platform::Result<ResumeRecord> ParseResumeRecord(std::string_view text) {
  ResumeRecord record;
  std::size_t at = 0;
  bool magic = false;
  bool haveUrl = false;
  bool haveSize = false;
  bool haveRanges = false;
  // Every line must end in '\n', so a record cut off mid-line is refused as a whole.
  while (at < text.size()) {
    std::size_t nl = text.find('\n', at);
    if (nl == std::string_view::npos) return platform::Error{"resume record: truncated line"};
    std::string_view line = text.substr(at, nl - at);
    at = nl + 1;
    if (!magic) {
      if (line != kRecordMagic) return platform::Error{"resume record: unknown format"};
      magic = true;
      continue;
    }
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) return platform::Error{"resume record: malformed line"};
    std::string_view key = line.substr(0, eq);
    std::string_view value = line.substr(eq + 1);
    if (key == "url") {
      record.url = Unescape(value);
      // An empty url counts as missing.
      haveUrl = !record.url.empty();
    } else if (key == "referer") {
      record.referer = Unescape(value);
    } else if (key == "dir") {
      record.targetDir = Unescape(value);
    } else if (key == "name") {
      record.name = Unescape(value);
    } else if (key == "size") {
      if (!ParseInt(value, &record.size) || record.size < -1)
        return platform::Error{"resume record: bad size"};
      haveSize = true;
    } else if (key == "etag") {
      record.etag = Unescape(value);
    } else if (key == "modified") {
      record.lastModified = Unescape(value);
    } else if (key == "ranges") {
      // An empty ranges= line is valid and means nothing is on disk yet. A repeated ranges line
      // appends, while other repeated keys overwrite.
      haveRanges = true;
      std::size_t p = 0;
      while (p < value.size()) {
        std::size_t comma = value.find(',', p);
        std::string_view item =
            value.substr(p, comma == std::string_view::npos ? value.npos : comma - p);
        p = comma == std::string_view::npos ? value.size() : comma + 1;
        std::size_t dash = item.find('-');
        ByteRange r;
        if (dash == std::string_view::npos || !ParseInt(item.substr(0, dash), &r.begin) ||
            !ParseInt(item.substr(dash + 1), &r.end))
          return platform::Error{"resume record: bad range"};
        record.ranges.push_back(r);
      }
    }  // unknown keys are skipped: later versions may add some
  }
  // url, size and ranges must all appear.
  if (!magic || !haveUrl || !haveSize || !haveRanges)
    return platform::Error{"resume record: missing fields"};
  std::int64_t last = -1;
  for (const ByteRange& r : record.ranges) {
    // Touching ranges are refused because begin must exceed the previous end. For example, size
    // 100 with 0-40,40-60 fails. With size -1, any range fails.
    if (r.begin < 0 || r.end <= r.begin || r.begin <= last || record.size < 0 ||
        r.end > record.size)
      return platform::Error{"resume record: ranges out of order or outside the file"};
    last = r.end;
  }
  return record;
}

platform::Status SaveResumeRecord(const Folder& folder, const std::string& fileName,
                                  const ResumeRecord& record, bool syncFolder) {
  // Owner only: the record holds the link, with any user name and password in it.
  return folder.Replace(fileName, FormatResumeRecord(record), 0600, syncFolder);
}

platform::Result<ResumeRecord> LoadResumeRecord(const Folder& folder, const std::string& fileName) {
  auto text = folder.ReadSmall(fileName, kMaxRecordBytes);
  if (!text) return text.error();
  return ParseResumeRecord(*text);
}

// Kind::kOther on either file makes the name foreign. With neither file present, a
// default-constructed owner is returned. Otherwise the name is ours when the caller stored it, or
// when the record loads and matches both url and dir.
NameOwner CheckNameOwner(const Folder& folder, const std::string& name, bool stored,
                         const std::string& url, const std::string& dir) {
  NameOwner owner;
  const Folder::Kind data = folder.Look(name + kDataSuffix);
  const Folder::Kind record = folder.Look(name + kRecordSuffix);
  if (data == Folder::Kind::kOther || record == Folder::Kind::kOther) {
    owner.kind = NameOwner::Kind::kForeign;
    return owner;
  }
  owner.dataFile = data == Folder::Kind::kFile;
  owner.recordFile = record == Folder::Kind::kFile;
  if (!owner.dataFile && !owner.recordFile) return owner;
  if (owner.recordFile) {
    auto loaded = LoadResumeRecord(folder, name + kRecordSuffix);
    // A record that fails to load, or names another link or folder, is ignored rather than
    // reported.
    if (loaded && loaded->url == url && loaded->targetDir == dir) owner.record = std::move(*loaded);
  }
  owner.kind = stored || owner.record ? NameOwner::Kind::kOurs : NameOwner::Kind::kForeign;
  return owner;
}

// Path-based variant for callers without an open Folder, such as ParseResume.
platform::Result<ResumeRecord> LoadResumeRecord(const std::filesystem::path& path) {
  auto text = platform::ReadFileBounded(path, kMaxRecordBytes);
  if (!text) return text.error();
  return ParseResumeRecord(*text);
}

}  // namespace p2sdrv
