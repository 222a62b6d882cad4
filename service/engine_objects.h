// The engine pass-through objects: ATL_P4S (IATL_P4S, the HTTP/FTP engine method by method, on
// CTaskManager), and the placeholders ATL_BT (IATL_BT) and ATL_EM (IATL_EM). Every method returns
// S_OK; an unknown transfer id leaves the out-parameters unwritten.
#pragma once

#include <cstdint>

#include "platform/rpc_server.h"

namespace zfps {

class CATL_P4S final : public platform::RpcServerObject {
 public:
  platform::HRESULT Invoke(const platform::Guid& iid, std::int32_t dispId,
                           platform::RpcArgs& args) override;
  // The URL probes wait on the server of the URL (up to the engine's time-out): they run off
  // the call thread, so that other clients are not kept waiting. They share no state but the
  // engine's settings, which the engine guards.
  bool RunsOffApartment(const platform::Guid& iid, std::int32_t dispId) const override;
};

// IATL_BT's methods accept their arguments and write nothing; IATL_EM has no methods.
class CATL_Placeholder final : public platform::RpcServerObject {
 public:
  explicit CATL_Placeholder(const platform::Guid& iid) : iid_(iid) {}
  platform::HRESULT Invoke(const platform::Guid& iid, std::int32_t dispId,
                           platform::RpcArgs& args) override;

 private:
  platform::Guid iid_;
};

// Checks a call against the method table of interface `iid`: S_OK, E_NOINTERFACE,
// DISP_E_MEMBERNOTFOUND or a signature mismatch.
platform::HRESULT CheckCall(const platform::Guid& expected, const platform::Guid& iid,
                            std::int32_t dispId, const platform::RpcArgs& args);

}  // namespace zfps
