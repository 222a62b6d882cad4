// Safe reading of the servers' JSON replies: a reply that does not parse, a missing member or a
// member of another type never throws; the callers get "absent" and decide.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <json/value.h>

namespace tunehaul {

// Parses the JSON document at the start of `text` (blanks before it allowed); whatever follows
// that document is ignored. nullopt when `text` does not begin with a whole JSON document.
std::optional<Json::Value> ParseJson(std::string_view text);

// The member `key` of `object` as text: a string as it stands, a number or a boolean in its
// decimal or word form. nullopt when `object` is not an object, the member is missing, or it is
// null, an array or an object.
std::optional<std::string> MemberText(const Json::Value& object, const char* key);

// The member `key` of `object` when it is of the given kind; nullptr otherwise.
const Json::Value* MemberObject(const Json::Value& object, const char* key);
const Json::Value* MemberArray(const Json::Value& object, const char* key);

// Text cut before its first blank, when that blank is not the first character ("2024-01-02
// 10:00" gives "2024-01-02").
std::u16string CutAtFirstBlank(std::u16string text);

}  // namespace tunehaul
