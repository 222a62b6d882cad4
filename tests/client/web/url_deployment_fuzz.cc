// libFuzzer target for addresses and the deployment file: any text is parsed or refused safely,
// an escaped request URL holds no byte that would break a request line, and a deployment that is
// accepted names http servers.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "client/web/deployment.h"
#include "client/web/url.h"
#include "platform/text.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const platform::WString wide = platform::Utf8ToWide(text);
  (void)tunehaul::ParseUrl(wide);
  (void)tunehaul::EscapeQueryUrl(wide, true);
  (void)tunehaul::EscapeQueryUrl(wide, false);
  for (const char c : tunehaul::EscapeNonAscii(wide)) {
    Check(static_cast<unsigned char>(c) < 0x80);
  }
  if (const auto escaped = tunehaul::EscapeRequestUrl(wide)) {
    for (const char c : *escaped) {
      Check(c != ' ' && c != '\r' && c != '\n' && c != '\0');
    }
  }
  const auto deployment = tunehaul::ParseDeployment(text, "fuzz");
  if (deployment) {
    for (const auto* server : {&deployment->webServer, &deployment->downloadServer}) {
      Check(platform::WideToUtf8(*server).rfind("http", 0) == 0);
    }
  }
  return 0;
}
