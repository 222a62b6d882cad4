// Fault switches: rules that make replies late, slow, chunked, cut short, malformed or of another
// status, given on the command line or through the control endpoint while the server runs.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace songlib {

enum class JsonFault {
  kNone,
  kTruncated,  // the reply text cut in the middle
  kNumbers,    // numbers where strings belong ("filesize", "num_all", "time", ...)
  kMissing,    // required members left out ("result_num", "filesize", "urladdr", ...)
  kNotJson,    // an HTML error page instead of JSON
  kTrailing,   // the reply followed by an HTML comment, as some page caches and proxies add
  kSecond,     // the reply followed by a second JSON document
};

struct FaultRule {
  int id = 0;
  std::string path;          // applies to paths starting with this (letter case ignored); "" = all
  int delayMs = 0;           // wait before answering
  int status = 0;            // answer with this status instead (0 = the normal reply)
  std::string location;      // Location header for a status fault
  long long dropAfter = -1;  // close the connection after this many body bytes (-1 = never)
  JsonFault json = JsonFault::kNone;
  bool chunked = false;  // send the body with chunked transfer encoding
  int pieceSize = 4096;  // bytes per chunk or per slow piece
  int slowMs = 0;        // pause between pieces of the body
  int remaining = -1;    // requests left before the rule retires (-1 = unlimited)
};

// Builds a rule from "key" -> "value" fields: path, delay, status, location, drop, json
// (truncated|numbers|missing|notjson|trailing|second), chunked (0|1), piece, slow, count. Unknown
// keys and values out of range are errors.
platform::Result<FaultRule> ParseFaultFields(const std::multimap<std::string, std::string>& fields);
// The same from the command-line form "key=value,key=value".
platform::Result<FaultRule> ParseFaultText(std::string_view text);

std::string_view JsonFaultName(JsonFault fault);

// The active rules. The first rule (in the order added) whose path matches a request applies to
// it, and counts down its `remaining`.
class FaultTable {
 public:
  int Add(FaultRule rule);
  void Clear();
  std::optional<FaultRule> Take(std::string_view path);
  std::vector<FaultRule> List() const;

 private:
  mutable std::mutex lock_;
  std::vector<FaultRule> rules_;  // guarded by lock_
  int nextId_ = 1;                // guarded by lock_
};

}  // namespace songlib
