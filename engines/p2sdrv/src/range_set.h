// A set of byte ranges [begin, end), kept sorted and merged: what of a file is on disk.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

namespace p2sdrv {

struct ByteRange {
  std::int64_t begin = 0;
  std::int64_t end = 0;  // exclusive
  bool operator==(const ByteRange&) const = default;
};

class RangeSet {
 public:
  void Add(std::int64_t begin, std::int64_t end);
  void Remove(std::int64_t begin, std::int64_t end);
  void Clear() { ranges_.clear(); }
  // Bytes covered.
  std::int64_t Total() const;
  // Whether [begin, end) is covered whole.
  bool Covers(std::int64_t begin, std::int64_t end) const;
  // The parts of [0, size) not covered, in order.
  std::vector<ByteRange> Gaps(std::int64_t size) const;
  std::vector<ByteRange> List() const;
  bool Empty() const { return ranges_.empty(); }
  // Keeps only what lies below `limit`.
  void CutAt(std::int64_t limit);

 private:
  std::map<std::int64_t, std::int64_t> ranges_;  // begin -> end, disjoint, not touching
};

}  // namespace p2sdrv
