// The result of one call on the download service: the value the call returned, or why there is
// none. The reason is a sentence for people (it ends up in the download list, in tunehaul-cli
// and in the client log); the HRESULT is the machine-readable cause: the activation's or the
// call's own failure code, or S_FALSE when the service answered but wrote no result (a task it
// does not know, a start it refused).
#pragma once

#include <string>

#include "platform/hresult.h"
#include "platform/result.h"

namespace tunehaul {

struct ServiceError {
  platform::HRESULT hr = platform::E_FAIL;
  std::string reason;  // UTF-8
};

template <class T>
class [[nodiscard]] ServiceResult : public platform::Result<T, ServiceError> {
 public:
  using platform::Result<T, ServiceError>::Result;

  // S_OK for a value, else the failure's code.
  platform::HRESULT hr() const { return this->ok() ? platform::S_OK : this->error().hr; }
  // Empty for a value.
  const std::string& reason() const {
    static const std::string kNone;
    return this->ok() ? kNone : this->error().reason;
  }
};

// The value of a call that returns nothing but may fail.
struct ServiceDone {};
using ServiceStatus = ServiceResult<ServiceDone>;

}  // namespace tunehaul
