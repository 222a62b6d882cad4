// The byte ranges an HTTP/FTP engine's resume record (".ztcfg3") claims, for tests that wait
// until a download has kept something, or that check what a record claims against the source.
#pragma once

#include <charconv>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

// The ranges of the record's "ranges=a-b,c-d" line (ends exclusive); none when it has none.
inline std::vector<std::pair<std::size_t, std::size_t>> ClaimedRanges(const std::string& record) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  const std::size_t at = record.find("\nranges=");
  if (at == std::string::npos) return out;
  const std::string line = record.substr(at + 8, record.find('\n', at + 1) - at - 8);
  std::size_t p = 0;
  while (p < line.size()) {
    std::size_t comma = line.find(',', p);
    if (comma == std::string::npos) comma = line.size();
    const std::string item = line.substr(p, comma - p);
    const std::size_t dash = item.find('-');
    std::size_t begin = 0, end = 0;
    if (dash != std::string::npos &&
        std::from_chars(item.data(), item.data() + dash, begin).ptr == item.data() + dash &&
        std::from_chars(item.data() + dash + 1, item.data() + item.size(), end).ptr ==
            item.data() + item.size()) {
      out.emplace_back(begin, end);
    }
    p = comma + 1;
  }
  return out;
}

// The bytes those ranges cover.
inline std::size_t ClaimedBytes(const std::string& record) {
  std::size_t total = 0;
  for (const auto& [begin, end] : ClaimedRanges(record)) total += end - begin;
  return total;
}

}  // namespace testsupport
