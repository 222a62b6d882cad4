// Base64 as the service's interfaces carry binary records and ranges: the standard alphabet with
// "=" padding and a CR LF pair after every 76 output characters (none after the last line).
#pragma once

#include <string>
#include <string_view>

namespace zfps {

std::string EncodeBase64Lines(std::string_view bytes);
// Decodes, skipping every character outside the alphabet (line breaks included); decoding ends
// at the first "=".
std::string DecodeBase64Lenient(std::string_view text);

}  // namespace zfps
