#include "tools/songlib-server/request_log.h"

#include <json/json.h>

#include "platform/text.h"

namespace songlib {
namespace {

// JSON text must be UTF-8: bytes that are not are shown as U+FFFD.
std::string ValidUtf8(const std::string& bytes) {
  if (platform::Utf8ToWideStrict(bytes)) return bytes;
  return platform::WideToUtf8(platform::Utf8ToWide(bytes));
}

}  // namespace

std::uint64_t RequestLog::Add(const LoggedRequest& request) {
  Json::Value record(Json::objectValue);
  record["listener"] = request.listener;
  record["remote"] = request.remote;
  record["method"] = ValidUtf8(request.method);
  record["target"] = ValidUtf8(request.target);
  record["path"] = ValidUtf8(request.path);
  record["query"] = ValidUtf8(request.query);
  Json::Value headers(Json::objectValue);
  for (const auto& [name, value] : request.headers) {
    Json::Value& slot = headers[ValidUtf8(name)];
    // A repeated header keeps every value, joined as HTTP joins them.
    slot = slot.isNull() ? Json::Value(ValidUtf8(value))
                         : Json::Value(slot.asString() + ", " + ValidUtf8(value));
  }
  record["headers"] = headers;
  // The cookie the client sent back, on its own for easy reading (also among the headers).
  std::string cookie;
  for (const auto& [name, value] : request.headers) {
    if (platform::EqualsIgnoreCase(platform::Utf8ToWide(name), u"cookie")) cookie = value;
  }
  record["cookie"] = ValidUtf8(cookie);
  record["body"] = ValidUtf8(request.body);

  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;

  std::lock_guard guard(lock_);
  record["seq"] = static_cast<Json::UInt64>(++count_);
  std::string line = Json::writeString(builder, record) + "\n";
  if (out_ != nullptr) {
    std::fputs(line.c_str(), out_);
    std::fflush(out_);
  }
  kept_.push_back(std::move(line));
  if (kept_.size() > kKeep) kept_.pop_front();
  return count_;
}

std::string RequestLog::Lines() const {
  std::lock_guard guard(lock_);
  std::string all;
  for (const std::string& line : kept_) all += line;
  return all;
}

}  // namespace songlib
