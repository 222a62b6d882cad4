// A one-off question to a server about a file (name and size), outside any transfer.
#pragma once

#include <cstdint>
#include <string>

#include "platform/result.h"

namespace p2sdrv {

struct ProbeAnswer {
  std::string name;        // made safe
  std::int64_t size = -1;  // -1: unknown
};

platform::Result<ProbeAnswer> ProbeUrl(const std::string& link);

}  // namespace p2sdrv
