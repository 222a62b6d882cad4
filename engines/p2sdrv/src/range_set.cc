/*
 * Keeps the byte ranges in a map from begin to end, so finding the range at or before an offset is
 * an ordered search. Add merges a new range with every range it overlaps or touches. Remove splits
 * ranges that stick out of the removed span. The queries walk the sorted map.
 */
#include "engines/p2sdrv/src/range_set.h"

#include <iterator>

namespace p2sdrv {

void RangeSet::Add(std::int64_t begin, std::int64_t end) {
  if (end <= begin) return;
  // prev is the last range starting at or before begin, and it merges when it reaches begin. With
  // [0,10) and [20,30), Add(10,20) joins [0,10), then swallows [20,30), leaving [0,30).
  auto it = ranges_.upper_bound(begin);
  if (it != ranges_.begin()) {
    auto prev = std::prev(it);
    if (prev->second >= begin) {
      begin = prev->first;
      if (prev->second > end) end = prev->second;
      it = ranges_.erase(prev);
    }
  }
  while (it != ranges_.end() && it->first <= end) {
    if (it->second > end) end = it->second;
    it = ranges_.erase(it);
  }
  ranges_.emplace(begin, end);
}

void RangeSet::Remove(std::int64_t begin, std::int64_t end) {
  if (end <= begin) return;
  // Leftover pieces are inserted after the loop, so the iteration never meets an entry it just
  // added.
  std::vector<ByteRange> keep;
  for (auto it = ranges_.begin(); it != ranges_.end();) {
    if (it->second <= begin || it->first >= end) {
      ++it;
      continue;
    }
    if (it->first < begin) keep.push_back({it->first, begin});
    if (it->second > end) keep.push_back({end, it->second});
    it = ranges_.erase(it);
  }
  for (const ByteRange& r : keep) ranges_.emplace(r.begin, r.end);
}

std::int64_t RangeSet::Total() const {
  std::int64_t total = 0;
  for (const auto& [b, e] : ranges_) total += e - b;
  return total;
}

bool RangeSet::Covers(std::int64_t begin, std::int64_t end) const {
  if (end <= begin) return true;
  auto it = ranges_.upper_bound(begin);
  // Only the range starting at or before begin can cover the span, because ranges never touch.
  if (it == ranges_.begin()) return false;
  --it;
  return it->first <= begin && it->second >= end;
}

std::vector<ByteRange> RangeSet::Gaps(std::int64_t size) const {
  std::vector<ByteRange> gaps;
  std::int64_t at = 0;
  for (const auto& [b, e] : ranges_) {
    // Ranges starting at or past size are ignored, and the last gap always ends at size.
    if (b >= size) break;
    if (b > at) gaps.push_back({at, b});
    if (e > at) at = e;
  }
  if (at < size) gaps.push_back({at, size});
  return gaps;
}

std::vector<ByteRange> RangeSet::List() const {
  std::vector<ByteRange> out;
  out.reserve(ranges_.size());
  for (const auto& [b, e] : ranges_) out.push_back({b, e});
  return out;
}

void RangeSet::CutAt(std::int64_t limit) {
  // Ranges starting at limit or later are dropped, and the one straddling limit is shortened to
  // end there.
  auto it = ranges_.lower_bound(limit);
  ranges_.erase(it, ranges_.end());
  if (!ranges_.empty()) {
    auto last = std::prev(ranges_.end());
    if (last->second > limit) last->second = limit;
  }
}

}  // namespace p2sdrv
