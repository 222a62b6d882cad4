// The JSON replies, written the way the client reads them: raw UTF-8, every value a string, no
// "\u" escapes, and the catalogue path with single Windows backslashes (the client doubles every
// backslash before it parses, so a JSON escape would not survive). A fault mode writes the same
// reply malformed.
#pragma once

#include <string>

#include "tools/songlib-server/catalog.h"
#include "tools/songlib-server/faults.h"

namespace songlib {

struct NoticeInfo {
  std::string urlAddr;  // the page the client's notice window shows
  std::string time;     // version stamp, decimal text
  std::string urlType;  // kind of notice, decimal text; empty leaves the member out
};

// {"result":[{song}...],"result_num":{"num_all":"N"}}
std::string SearchReplyJson(const SearchPage& page, JsonFault fault);
// {"result":{"add_time":"...","num":"N"}}
std::string UpdateNoticeJson(const UpdateInfo& info, JsonFault fault);
// {"urladdr":"...","time":"N","urltype":"N"}
std::string NoticeJson(const NoticeInfo& notice, JsonFault fault);

}  // namespace songlib
