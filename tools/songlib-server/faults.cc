/*
 * Turns fault switch text or fields into a FaultRule and keeps the active rules in an ordered
 * table under one lock. ParseFaultText splits the command-line form into fields and hands them to
 * ParseFaultFields, which checks each key and range. For each request, FaultTable hands out the
 * first rule whose path is a prefix of the request path, and it removes a rule when that rule's
 * count runs out.
 */
#include "tools/songlib-server/faults.h"

#include "platform/text.h"

namespace songlib {
namespace {

// ParseDecimal accepts a leading minus and checks the range; the error names the switch, the range
// and the rejected text.
platform::Result<long long> Number(const std::string& key, const std::string& text, long long min,
                                   long long max) {
  const std::optional<long long> value =
      platform::ParseDecimal<long long>(text, {.minus = true}, min, max);
  if (!value) {
    return platform::Error{"fault switch '" + key + "' needs a whole number from " +
                           std::to_string(min) + " to " + std::to_string(max) + ", not '" + text +
                           "'"};
  }
  return *value;
}

// Paths compare as lower-cased UTF-16, so matching ignores letter case.
std::u16string LowerKey(std::string_view text) {
  return platform::ToLower(platform::Utf8ToWide(text));
}

}  // namespace

std::string_view JsonFaultName(JsonFault fault) {
  switch (fault) {
    case JsonFault::kNone:
      return "none";
    case JsonFault::kTruncated:
      return "truncated";
    case JsonFault::kNumbers:
      return "numbers";
    case JsonFault::kMissing:
      return "missing";
    case JsonFault::kNotJson:
      return "notjson";
    case JsonFault::kTrailing:
      return "trailing";
    case JsonFault::kSecond:
      return "second";
  }
  // Reached only for a value outside the listed enumerators.
  return "none";
}

platform::Result<FaultRule> ParseFaultFields(
    const std::multimap<std::string, std::string>& fields) {
  FaultRule rule;
  constexpr long long kMaxMs = 600000;
  // The multimap visits keys in sorted order and repeated keys in the order given, so with two
  // delay fields the later one is the value left in the rule.
  for (const auto& [key, value] : fields) {
    // Starts as a success, so only the numeric branches below can trigger the error return at the
    // end of the loop.
    platform::Result<long long> number = 0LL;
    if (key == "path") {
      rule.path = value;
      continue;
    }
    if (key == "location") {
      rule.location = value;
      continue;
    }
    if (key == "json") {
      bool known = false;
      for (JsonFault f :
           {JsonFault::kNone, JsonFault::kTruncated, JsonFault::kNumbers, JsonFault::kMissing,
            JsonFault::kNotJson, JsonFault::kTrailing, JsonFault::kSecond}) {
        // Names compare exactly, so "none" is accepted as well, and letter case matters.
        if (value == JsonFaultName(f)) {
          rule.json = f;
          known = true;
        }
      }
      if (!known) {
        return platform::Error{
            "fault switch 'json' takes truncated, numbers, missing, notjson, trailing or "
            "second, not '" +
            value + "'"};
      }
      continue;
    }
    if (key == "delay") {
      number = Number(key, value, 0, kMaxMs);
      if (number) rule.delayMs = static_cast<int>(*number);
    } else if (key == "status") {
      number = Number(key, value, 100, 599);
      if (number) rule.status = static_cast<int>(*number);
    } else if (key == "drop") {
      // A drop of 0 closes the connection before any body byte; the largest allowed value is 2^40.
      number = Number(key, value, 0, 1LL << 40);
      if (number) rule.dropAfter = *number;
    } else if (key == "chunked") {
      number = Number(key, value, 0, 1);
      if (number) rule.chunked = *number == 1;
    } else if (key == "piece") {
      number = Number(key, value, 1, 1 << 20);
      if (number) rule.pieceSize = static_cast<int>(*number);
    } else if (key == "slow") {
      number = Number(key, value, 0, kMaxMs);
      if (number) rule.slowMs = static_cast<int>(*number);
    } else if (key == "count") {
      // count becomes remaining, so a rule given count=1 serves one request.
      number = Number(key, value, 1, 1 << 30);
      if (number) rule.remaining = static_cast<int>(*number);
    } else {
      return platform::Error{"unknown fault switch '" + key +
                             "' (path, delay, status, location, drop, json, chunked, piece, "
                             "slow, count)"};
    }
    if (!number) return number.error();
  }
  return rule;
}

platform::Result<FaultRule> ParseFaultText(std::string_view text) {
  std::multimap<std::string, std::string> fields;
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    const std::string_view pair = text.substr(0, comma);
    const std::size_t eq = pair.find('=');
    // A pair with no "=" or with an empty key fails, while an empty value such as "path=" is kept.
    // A leading comma gives an empty pair and fails the same way; a trailing comma just ends the
    // loop.
    if (eq == std::string_view::npos || eq == 0) {
      return platform::Error{"fault switch '" + std::string(pair) + "' is not key=value"};
    }
    fields.emplace(std::string(pair.substr(0, eq)), std::string(pair.substr(eq + 1)));
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  // Empty text yields no fields and is rejected here.
  if (fields.empty()) return platform::Error{"empty fault switch"};
  return ParseFaultFields(fields);
}

int FaultTable::Add(FaultRule rule) {
  std::lock_guard guard(lock_);
  // Ids start at 1 and are not reused, even after Clear.
  rule.id = nextId_++;
  rules_.push_back(std::move(rule));
  return rules_.back().id;
}

void FaultTable::Clear() {
  std::lock_guard guard(lock_);
  rules_.clear();
}

std::optional<FaultRule> FaultTable::Take(std::string_view path) {
  const std::u16string key = LowerKey(path);
  std::lock_guard guard(lock_);
  for (auto it = rules_.begin(); it != rules_.end(); ++it) {
    // Prefix match: an empty rule path matches every request, and a rule path of /services/
    // matches /services/checkuser/.
    if (key.compare(0, LowerKey(it->path).size(), LowerKey(it->path)) != 0) continue;
    FaultRule taken = *it;
    // The returned copy carries the count from before the decrement. A count of -1 never counts
    // down, and a rule that reaches 0 is removed; the iterator is not touched after the erase
    // because the function returns.
    if (it->remaining > 0 && --it->remaining == 0) rules_.erase(it);
    return taken;
  }
  return std::nullopt;
}

std::vector<FaultRule> FaultTable::List() const {
  std::lock_guard guard(lock_);
  // Returns a copy taken under the lock.
  return rules_;
}

}  // namespace songlib
