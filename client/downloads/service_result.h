// The result of one call on the download service: the value the call returned, or why there is
// none. The reason is a sentence for people (it ends up in the download list, in tunehaul-cli
// and in the client log); the HRESULT is the machine-readable cause: the activation's or the
// call's own failure code, or S_FALSE when the service answered but wrote no result (a task it
// does not know, a start it refused).
#pragma once

#include <string>
#include <utility>
#include <variant>

#include "platform/hresult.h"

namespace tunehaul {

struct ServiceError {
  platform::HRESULT hr = platform::E_FAIL;
  std::string reason;  // UTF-8
};

template <class T>
class [[nodiscard]] ServiceResult {
 public:
  ServiceResult(T value) : v_(std::move(value)) {}              // NOLINT: implicit by design
  ServiceResult(ServiceError error) : v_(std::move(error)) {}  // NOLINT: implicit by design

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  const ServiceError& error() const { return std::get<1>(v_); }

  // S_OK for a value, else the failure's code.
  platform::HRESULT hr() const { return ok() ? platform::S_OK : error().hr; }
  // Empty for a value.
  const std::string& reason() const {
    static const std::string kNone;
    return ok() ? kNone : error().reason;
  }

 private:
  std::variant<T, ServiceError> v_;
};

// The value of a call that returns nothing but may fail.
struct ServiceDone {};
using ServiceStatus = ServiceResult<ServiceDone>;

}  // namespace tunehaul
