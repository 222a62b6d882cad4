// The short texts the lists show for sizes, speeds and durations.
#pragma once

#include <cstdint>

#include "platform/text.h"

namespace tunehaul {

// "999 B", "1.0KB", "1.4MB", "123MB", "1000KB", "1.0GB": at most four significant characters and
// the unit, without a blank (bytes keep theirs).
platform::WString FormatSize(std::uint64_t bytes);

// "1024B/s", "1.00KB/s", "2.50MB/s".
platform::WString FormatSpeed(int bytesPerSecond);

// "hh:mm:ss"; hours take more digits when needed ("100:00:00").
platform::WString FormatDuration(std::uint32_t seconds);

}  // namespace tunehaul
