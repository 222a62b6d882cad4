// libFuzzer target for the servers' JSON and text replies: the search, update notice, notice
// poll and login replies are read safely whatever arrives, and text after a JSON document never
// changes what the document says.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "client/web/account_service.h"
#include "client/web/json_reading.h"
#include "client/web/search_service.h"
#include "platform/text.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  (void)tunehaul::ParseSearchReply(body);
  (void)tunehaul::ParseUpdateNotice(body);
  const auto notice = tunehaul::ParseNoticeReply(body);
  if (notice) Check(!notice->urlAddr.empty());
  tunehaul::UserInfo info;
  (void)tunehaul::ApplyLoginReply(platform::Utf8ToWide(body), info);

  const auto document = tunehaul::ParseJson(body);
  if (document) {
    for (const char* key : {"result", "result_num", "urladdr", "time", "num_all"}) {
      (void)tunehaul::MemberText(*document, key);
      (void)tunehaul::MemberObject(*document, key);
      (void)tunehaul::MemberArray(*document, key);
    }
    // What a page cache or a proxy appends after the document is ignored.
    const auto followed = tunehaul::ParseJson(std::string(body) + "\n<!-- served in 0.01 s -->");
    Check(followed.has_value());
    Check(*followed == *document);
  }
  return 0;
}
