// The client half of the local RPC: activation of a registered class (connect to its server, or
// start the server and wait for it), and the object proxy through which methods are called by
// interface and dispatch id. An object is one connection; releasing it closes the connection.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/result.h"
#include "platform/rpc_transport.h"
#include "platform/rpc_types.h"
#include "platform/rpc_wire.h"

namespace platform {

// The switch a server started by activation receives after its registered arguments.
inline constexpr char kEmbeddingSwitch[] = "-Embedding";
// When set, the standard output and error of a server started by activation are appended to
// this file (otherwise they go to /dev/null, as the server is detached from any terminal).
inline constexpr char kRpcServerLogEnv[] = "TUNEHAUL_RPC_SERVER_LOG";

struct RpcActivationOptions {
  // How long activation waits for a server it started to listen.
  std::chrono::milliseconds startTimeout{10000};
  // How long a call waits for its reply; zero waits as long as the method runs.
  std::chrono::milliseconds callTimeout{0};
};

class RpcObject {
 public:
  // Creates an object of `clsid` for `iid` on the server listening at `socketPath`, without
  // activation. Errors carry the HRESULT in Error::code: the server's answer (E_ACCESSDENIED,
  // CLASS_E_CLASSNOTAVAILABLE, E_NOINTERFACE, CO_E_SERVER_STOPPING, ...), or RPC_E_DISCONNECTED
  // when the connection failed or ended before the answer.
  static Result<RpcObject> Create(const std::filesystem::path& socketPath, const Guid& clsid,
                                  const Guid& iid, const RpcActivationOptions& options = {});
  // The same on a socket already connected.
  static Result<RpcObject> CreateOn(UniqueFd fd, const Guid& clsid, const Guid& iid,
                                    const RpcActivationOptions& options = {});

  RpcObject(RpcObject&&) noexcept = default;
  RpcObject& operator=(RpcObject&& other) noexcept;
  RpcObject(const RpcObject&) = delete;
  RpcObject& operator=(const RpcObject&) = delete;
  ~RpcObject() { Release(); }

  // Calls method `dispId` of the object's interface. Returns the method's HRESULT, or the
  // RPC's own failure (RPC_E_DISCONNECTED, RPC_E_TIMEOUT, RPC_E_INVALID_DATA, ...); after such a
  // failure the object is released. Out- and in/out-parameters the method wrote are updated and
  // marked written; the others keep the value the caller preset.
  HRESULT Call(std::int32_t dispId, RpcArgs& args);

  // How long each later call waits for its reply (zero: as long as the method runs).
  void SetCallTimeout(std::chrono::milliseconds timeout) { callTimeout_ = timeout; }

  // Releases the object and closes the connection. Safe to call more than once.
  void Release();
  bool Valid() const { return fd_.valid(); }
  // The server process, from the connection's credentials.
  pid_t ServerPid() const { return serverPid_; }

 private:
  RpcObject(UniqueFd fd, const Guid& iid, std::chrono::milliseconds callTimeout, pid_t serverPid)
      : fd_(std::move(fd)), iid_(iid), callTimeout_(callTimeout), serverPid_(serverPid) {}

  UniqueFd fd_;
  Guid iid_;
  std::chrono::milliseconds callTimeout_{0};
  pid_t serverPid_ = 0;
  std::uint32_t serial_ = 0;
  FrameReader reader_;
};

// CoCreateInstance for a local server: looks the class up (per user, then machine-wide),
// connects to its server and creates the object. When no server listens, starts the registered
// executable with kEmbeddingSwitch (detached, inheriting the environment) and waits for it;
// clients activating at once start one server between them. Errors carry the HRESULT:
// REGDB_E_CLASSNOTREG, CO_E_SERVER_EXEC_FAILURE (cannot start, or it did not listen in time),
// E_ACCESSDENIED, or the server's answer to the creation.
Result<RpcObject> CoCreateInstance(const Guid& clsid, const Guid& iid,
                                   const RpcActivationOptions& options = {});

// Starts `command` (executable and arguments) detached from this process: a new session,
// standard input from /dev/null, output to kRpcServerLogEnv's file or /dev/null, no other
// inherited descriptors, the environment inherited. Returns the new process's id.
Result<pid_t> StartDetached(const std::vector<std::string>& command);

}  // namespace platform
