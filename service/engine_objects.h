// The engine pass-through objects: ATL_P4S (IATL_P4S, the HTTP/FTP engine method by method, on
// CTaskManager), and the placeholders ATL_BT (IATL_BT) and ATL_EM (IATL_EM). Every method returns
// S_OK; an unknown transfer id leaves the out-parameters unwritten.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/rpc_server.h"
#include "platform/user_identity.h"

namespace zfps {

// Who a call is made for. A service that runs as root does a client's file work with that
// client's credentials (identity set), and shows it only its own tasks; a client of its own user,
// or root, works as the service does.
struct ClientUser {
  platform::UserId uid = 0;
  std::optional<platform::UserIdentity> identity;

  static ClientUser Of(const platform::PeerCredentials& peer);
  // The user whose tasks alone the client may see; nullopt: every task.
  std::optional<platform::UserId> Limit() const {
    return identity ? std::optional<platform::UserId>(uid) : std::nullopt;
  }
};

class CATL_P4S final : public platform::RpcServerObject {
 public:
  explicit CATL_P4S(const platform::PeerCredentials& client);
  platform::HRESULT Invoke(const platform::Guid& iid, std::int32_t dispId,
                           platform::RpcArgs& args) override;
  // The URL probes wait on the server of the URL (up to the engine's time-out): they run off
  // the call thread, so that other clients are not kept waiting. They share no state but the
  // engine's settings, which the engine guards.
  bool RunsOffApartment(const platform::Guid& iid, std::int32_t dispId) const override;

 private:
  const ClientUser client_;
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

}  // namespace zfps
