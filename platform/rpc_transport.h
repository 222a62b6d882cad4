// The local RPC's transport: Unix domain stream sockets in a folder named after the server,
// peer credentials and the policy that decides who may connect, and small blocking helpers the
// client side uses.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "platform/rpc_wire.h"

namespace platform {

// Names inside a server's folder.
inline constexpr char kRpcSocketName[] = "rpc.sock";
inline constexpr char kRpcActivationLockName[] = "activation.lock";  // clients: connect or start
inline constexpr char kRpcServerLockName[] = "server.lock";          // held by the listening server
// Why the last server started in the folder could not serve: written by the server before it
// ends, read by the activation that started it (removed before each start).
inline constexpr char kRpcStartFailureName[] = "start-failure";
// The longest start-up failure reason kept; a longer text is cut.
inline constexpr std::size_t kRpcStartFailureMaxBytes = 4096;
// The folder of system-wide servers; TUNEHAUL_SYSTEM_RUNTIME_DIR names another one (tests).
inline constexpr char kRpcSystemRuntimeDir[] = "/run";
inline constexpr char kRpcSystemRuntimeDirEnv[] = "TUNEHAUL_SYSTEM_RUNTIME_DIR";

// A file descriptor owned by one object.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { Reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int Release();
  void Reset(int fd = -1);

 private:
  int fd_ = -1;
};

// Where a server listens: per user in the runtime folder, or system-wide for a system service.
enum class RpcScope { kUser, kSystem };

// The server's folder, created when missing: <runtime folder>/<serverName>/ for kUser (mode
// 0700, owned by this user; the server and the activating client both use it), or
// /run/<serverName>/ for kSystem (owned by this user, root for a system service; mode 0750 and
// group `group` when one is given, so the group's members can reach the socket, else 0700).
// A folder whose owner or mode is wrong is refused. `serverName` must be a plain file name.
Result<std::filesystem::path> RpcServerFolder(std::string_view serverName, RpcScope scope,
                                              std::optional<gid_t> group = std::nullopt);
// The folder of a system-wide server as a client finds it: it must exist, be owned by root and
// be writable by nobody else.
Result<std::filesystem::path> RpcSystemServerFolder(std::string_view serverName);
bool IsValidServerName(std::string_view serverName);

// Records why a server in `folder` could not start serving, for the activation that started it.
Status WriteRpcStartFailure(const std::filesystem::path& folder, std::string_view reason);
// The reason a server in `folder` recorded, if any; the record is removed.
std::optional<std::string> TakeRpcStartFailure(const std::filesystem::path& folder);

// Who is on the other end of a connection.
struct PeerCredentials {
  pid_t pid = 0;
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;  // supplementary groups, where the kernel reports them
};

Result<PeerCredentials> PeerOf(int fd);

// Who may connect to a server: its own user; root when allowRoot; and members of allowedGroup
// (primary or supplementary) when it is set, as a system service admits its local users.
struct PeerPolicy {
  uid_t ownerUid = 0;
  bool allowRoot = true;
  std::optional<gid_t> allowedGroup;

  // The policy of a per-user server run by the effective user.
  static PeerPolicy SameUser();
  bool Allows(const PeerCredentials& peer) const;
};

// A listening socket at `path`, replacing a stale socket file there; the file gets `mode`.
Result<UniqueFd> ListenUnix(const std::filesystem::path& path, mode_t mode, int backlog);
// A blocking connection to the socket at `path`.
Result<UniqueFd> ConnectUnix(const std::filesystem::path& path);

// Sends every byte (a blocking socket). An error with RPC_E_DISCONNECTED when the peer is gone.
Status SendAll(int fd, std::string_view bytes);
// Reads one whole frame's payload from a blocking socket, waiting at most `timeout` in all
// (zero: no limit). Errors: RPC_E_DISCONNECTED (closed, also mid-frame), RPC_E_TIMEOUT,
// RPC_E_INVALID_DATA (a frame over the limit).
Result<std::string> ReceivePayload(int fd, FrameReader& reader, std::chrono::milliseconds timeout);

}  // namespace platform
