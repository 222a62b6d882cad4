/*
 * Builds the short display texts for byte counts, transfer speeds and elapsed times. Sizes go
 * through Scaled, which prints one decimal and then trims the number to fit the width. Units
 * switch at 1000 of the smaller unit rather than at 1024. Speeds and durations are single snprintf
 * calls whose ASCII output is widened.
 */
#include "client/web/format.h"

#include <cstdio>
#include <string>

namespace tunehaul {
namespace {

platform::WString Widen(const std::string& ascii) {
  return platform::WString(ascii.begin(), ascii.end());
}

// "%.1f <unit>" of the quotient rounded to single precision, then cut to at most four
// characters of number (three when that leaves no decimal part) with the unit appended.
platform::WString Scaled(double quotient, const char* unit) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f %s", static_cast<double>(static_cast<float>(quotient)),
                unit);
  std::string text = buf;
  // Every unit passed in has two letters, so the last two characters are the unit. The blank
  // before it stays in `number` and is trimmed below.
  const std::string unitText = text.substr(text.size() - 2);
  std::string number = text.substr(0, text.size() - 2);
  // Example: 123.4 MB prints "123.4 " with '.' at index 3, giving "123MB". 1500 bytes prints "1.5
  // ", cut to four characters and trimmed to "1.5KB".
  number = number.substr(0, number.find('.') == 3 ? 3 : 4);
  return Widen(std::string(platform::Trim(number, " ", " ")) + unitText);
}

}  // namespace

platform::WString FormatSize(std::uint64_t bytes) {
  const double n = static_cast<double>(bytes);
  // The thresholds are 1000 of the lower unit: 1,048,576,000 bytes is 1000 MB, which becomes 0.977
  // GB, printed "1.0GB".
  if (bytes >= 1048576000ULL) return Scaled(n / 1073741824.0, "GB");
  if (bytes >= 1024000ULL) return Scaled(n / 1048576.0, "MB");
  if (bytes >= 1000ULL) return Scaled(n / 1024.0, "KB");
  return Widen(std::to_string(bytes) + " B");
}

platform::WString FormatSpeed(int bytesPerSecond) {
  char buf[64];
  if (bytesPerSecond > 1048576) {
    std::snprintf(buf, sizeof buf, "%.2fMB/s", bytesPerSecond / 1048576.0);
  } else if (bytesPerSecond > 1024) {
    std::snprintf(buf, sizeof buf, "%.2fKB/s", bytesPerSecond / 1024.0);
  } else {
    std::snprintf(buf, sizeof buf, "%dB/s", bytesPerSecond);
  }
  return Widen(buf);
}

platform::WString FormatDuration(std::uint32_t seconds) {
  char buf[32];
  // Minutes and seconds wrap at 60 but hours do not, so 360000 seconds give "100:00:00".
  std::snprintf(buf, sizeof buf, "%02u:%02u:%02u", seconds / 3600, seconds / 60 % 60, seconds % 60);
  return Widen(buf);
}

}  // namespace tunehaul
