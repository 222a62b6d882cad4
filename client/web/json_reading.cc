#include "client/web/json_reading.h"

#include <memory>

#include <json/reader.h>

namespace tunehaul {

std::optional<Json::Value> ParseJson(std::string_view text) {
  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  // Some servers, and the page caches in front of them, add text after the document: an HTML
  // comment, or a second document. The first whole document is the reply; what follows it is
  // not read. A reply without a whole first document, or with other text before it, still fails.
  builder["failIfExtra"] = false;
  builder["rejectDupKeys"] = false;
  builder["stackLimit"] = 200;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value root;
  std::string errors;
  try {
    if (!reader->parse(text.data(), text.data() + text.size(), &root, &errors)) {
      return std::nullopt;
    }
  } catch (const std::exception&) {  // jsoncpp throws for documents beyond its limits
    return std::nullopt;
  }
  return root;
}

std::optional<std::string> MemberText(const Json::Value& object, const char* key) {
  if (!object.isObject()) return std::nullopt;
  const Json::Value* member = object.find(key, key + std::char_traits<char>::length(key));
  if (member == nullptr) return std::nullopt;
  switch (member->type()) {
    case Json::stringValue:
      return member->asString();
    case Json::intValue:
      return std::to_string(member->asLargestInt());
    case Json::uintValue:
      return std::to_string(member->asLargestUInt());
    case Json::realValue: {
      const double v = member->asDouble();
      // Whole numbers read as their integer text; others keep their fractional form.
      if (v >= -9.2e18 && v <= 9.2e18 && v == static_cast<double>(static_cast<long long>(v))) {
        return std::to_string(static_cast<long long>(v));
      }
      return std::to_string(v);
    }
    case Json::booleanValue:
      return member->asBool() ? "true" : "false";
    default:
      return std::nullopt;
  }
}

const Json::Value* MemberObject(const Json::Value& object, const char* key) {
  if (!object.isObject()) return nullptr;
  const Json::Value* member = object.find(key, key + std::char_traits<char>::length(key));
  return member != nullptr && member->isObject() ? member : nullptr;
}

const Json::Value* MemberArray(const Json::Value& object, const char* key) {
  if (!object.isObject()) return nullptr;
  const Json::Value* member = object.find(key, key + std::char_traits<char>::length(key));
  return member != nullptr && member->isArray() ? member : nullptr;
}

std::u16string CutAtFirstBlank(std::u16string text) {
  const std::size_t blank = text.find(u' ');
  if (blank != std::u16string::npos && blank > 0) text.resize(blank);
  return text;
}

}  // namespace tunehaul
