// The parts of an eD2k file link the engine needs: "ed2k://|file|<name>|<size>|<hash>|...".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ed2kdrv {

struct FileLink {
  std::u16string name;  // percent-decoded, a plain file name
  std::int64_t size = 0;
  std::u16string hash;  // 32 hexadecimal digits, upper case
};

// nullopt when `link` is not an eD2k file link with a usable name, size and hash.
std::optional<FileLink> ParseFileLink(std::u16string_view link);

}  // namespace ed2kdrv
