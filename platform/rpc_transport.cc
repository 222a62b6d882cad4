/*
 * Provides the local RPC's Unix-socket transport. It prepares or checks a server's folder, records
 * and collects a start-up failure text, opens listening and connecting stream sockets, and reads
 * peer credentials for PeerPolicy to judge. RpcServerFolder and RpcSystemServerFolder yield the
 * folder that holds the socket path ListenUnix binds and ConnectUnix reaches. SendAll and
 * ReceivePayload move bytes on a connected descriptor; ReceivePayload feeds a FrameReader until it
 * yields one payload. Failures come back as Error values that carry errno or an HRESULT, and
 * UniqueFd closes each descriptor when its owner ends.
 */
#include "platform/rpc_transport.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/file_io.h"
#include "platform/folders.h"

#ifndef SO_PEERGROUPS
// Defined here for headers that lack it. PeerOf treats a failing request as a kernel that reports
// only the primary group.
#define SO_PEERGROUPS 59
#endif

namespace platform {
namespace fs = std::filesystem;
namespace {

// Keeps the raw errno as the error's code and puts strerror's text after the description of what
// failed.
Error ErrnoError(const std::string& what, int err) {
  return Error{what + ": " + std::strerror(err), err};
}

bool FillAddress(const fs::path& path, sockaddr_un& addr) {
  const std::string& s = path.native();
  // Uses >= because sun_path needs room for the terminating NUL, so a path exactly
  // sizeof(sun_path) bytes long is refused.
  if (s.size() >= sizeof(addr.sun_path)) return false;
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  // Copies the NUL as well, into a structure zeroed just above.
  std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
  return true;
}

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  // Closes whatever this object held and takes other's descriptor, leaving other at -1.
  if (this != &other) Reset(other.Release());
  return *this;
}

int UniqueFd::Release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

void UniqueFd::Reset(int fd) {
  // Only a non-negative descriptor is closed, so default, moved-from and released objects close
  // nothing.
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

bool IsValidServerName(std::string_view serverName) {
  // The name becomes one path component. It must be 1 to 64 bytes, not "." or "..", with no slash
  // and no control byte below 0x20; "a/b" fails, "player" passes.
  if (serverName.empty() || serverName.size() > 64 || serverName == "." || serverName == "..") {
    return false;
  }
  for (char c : serverName) {
    if (c == '/' || static_cast<unsigned char>(c) < 0x20) return false;
  }
  return true;
}

Result<fs::path> RpcServerFolder(std::string_view serverName, RpcScope scope,
                                 std::optional<gid_t> group) {
  if (!IsValidServerName(serverName)) {
    return Error{"invalid server name: " + std::string(serverName), EINVAL};
  }
  if (scope == RpcScope::kUser) {
    auto runtime = RuntimeFolder();
    if (!runtime) return runtime.error();
    return PreparePrivateFolder(*runtime / std::string(serverName));
  }
  // The environment override is used only when it is absolute; otherwise the folder goes under
  // kRpcSystemRuntimeDir.
  const char* base = std::getenv(kRpcSystemRuntimeDirEnv);
  const fs::path folder =
      fs::path(base != nullptr && base[0] == '/' ? base : kRpcSystemRuntimeDir) /
      std::string(serverName);
  // With a group the folder gets group read and search, so members can reach the socket.
  const mode_t mode = group ? 0750 : 0700;
  // EEXIST is tolerated so an existing folder is checked below instead.
  if (::mkdir(folder.c_str(), mode) != 0 && errno != EEXIST) {
    return ErrnoError("cannot create " + folder.string(), errno);
  }
  struct stat st {};
  // lstat does not follow links, so a symlink at the path fails the directory test below.
  if (::lstat(folder.c_str(), &st) != 0)
    return ErrnoError("cannot examine " + folder.string(), errno);
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    return Error{"not a directory owned by this user: " + folder.string(), EPERM};
  }
  // A uid of -1 leaves the owner alone; chown runs only when the group differs.
  if (group && (st.st_gid != *group) &&
      ::chown(folder.c_str(), static_cast<uid_t>(-1), *group) != 0) {
    return ErrnoError("cannot give " + folder.string() + " to its group", errno);
  }
  // The mask 07777 includes setuid, setgid and sticky, so a 0755 folder without a group is reset
  // to 0700.
  if ((st.st_mode & 07777) != mode && ::chmod(folder.c_str(), mode) != 0) {
    return ErrnoError("cannot set the mode of " + folder.string(), errno);
  }
  return folder;
}

Result<fs::path> RpcSystemServerFolder(std::string_view serverName) {
  if (!IsValidServerName(serverName)) {
    return Error{"invalid server name: " + std::string(serverName), EINVAL};
  }
  const char* base = std::getenv(kRpcSystemRuntimeDirEnv);
  const fs::path folder =
      fs::path(base != nullptr && base[0] == '/' ? base : kRpcSystemRuntimeDir) /
      std::string(serverName);
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0)
    return ErrnoError("cannot examine " + folder.string(), errno);
  // Nothing is created here. The folder must be a real directory owned by root, with no group or
  // other write bit; 0750 passes, 0775 fails.
  if (!S_ISDIR(st.st_mode) || st.st_uid != 0 || (st.st_mode & 022) != 0) {
    return Error{"not a folder of a system service (owned by root, writable by root only): " +
                     folder.string(),
                 EPERM};
  }
  return folder;
}

Status WriteRpcStartFailure(const std::filesystem::path& folder, std::string_view reason) {
  // A longer reason is cut to its first kRpcStartFailureMaxBytes bytes.
  if (reason.size() > kRpcStartFailureMaxBytes) reason = reason.substr(0, kRpcStartFailureMaxBytes);
  return WriteFileAtomically(folder / kRpcStartFailureName, reason, 0600);
}

std::optional<std::string> TakeRpcStartFailure(const std::filesystem::path& folder) {
  const auto path = folder / kRpcStartFailureName;
  auto text = ReadFileBounded(path, kRpcStartFailureMaxBytes);
  ::unlink(path.c_str());
  // A failed read and an empty record both mean no reason.
  if (!text || text->empty()) return std::nullopt;
  return std::move(*text);
}

Result<PeerCredentials> PeerOf(int fd) {
  struct ucred cred {};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
    return ErrnoError("cannot read the peer's credentials", errno);
  }
  PeerCredentials peer{cred.pid, cred.uid, cred.gid, {}};
  // Starts with room for 64 groups. On ERANGE the kernel reports the bytes it needs: with 100
  // groups, 400 bytes grows the vector to 101, and the retry trims it to 100.
  std::vector<gid_t> groups(64);
  for (int attempt = 0; attempt < 4; ++attempt) {
    socklen_t bytes = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &bytes) == 0) {
      groups.resize(bytes / sizeof(gid_t));
      peer.groups = std::move(groups);
      break;
    }
    // Any other failure leaves groups empty, and the credentials are still returned. The same
    // happens after four ERANGE attempts.
    if (errno != ERANGE) break;  // an older kernel: the primary group only
    groups.resize(bytes / sizeof(gid_t) + 1);
  }
  return peer;
}

PeerPolicy PeerPolicy::SameUser() {
  PeerPolicy policy;
  // Root stays allowed by the field's default, and no group is set.
  policy.ownerUid = ::geteuid();
  return policy;
}

bool PeerPolicy::Allows(const PeerCredentials& peer) const {
  // With ownerUid 1000 and allowedGroup 50, a uid-1001 peer whose supplementary groups include 50
  // is admitted. Without a group, only the owner and (if allowed) root are admitted.
  if (peer.uid == ownerUid) return true;
  if (allowRoot && peer.uid == 0) return true;
  if (allowedGroup) {
    if (peer.gid == *allowedGroup) return true;
    for (gid_t g : peer.groups) {
      if (g == *allowedGroup) return true;
    }
  }
  return false;
}

Result<UniqueFd> ListenUnix(const fs::path& path, mode_t mode, int backlog) {
  sockaddr_un addr;
  if (!FillAddress(path, addr))
    return Error{"socket path too long: " + path.string(), ENAMETOOLONG};
  // Non-blocking, so the accept loop that owns it never stalls; CLOEXEC keeps it out of child
  // processes.
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.valid()) return ErrnoError("cannot create a socket", errno);
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    // A socket left by a server that is gone (the caller holds the server lock, so no live
    // server owns it). Anything else at that path is not ours to remove.
    if (!S_ISSOCK(st.st_mode)) return Error{"not a socket: " + path.string(), EEXIST};
    ::unlink(path.c_str());
  }
  // On any failure from here on, the UniqueFd closes the socket when the function returns.
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    return ErrnoError("cannot bind " + path.string(), errno);
  }
  // The chmod after bind sets the file's mode whatever the process umask is.
  if (::chmod(path.c_str(), mode) != 0) return ErrnoError("cannot chmod " + path.string(), errno);
  if (::listen(fd.get(), backlog) != 0)
    return ErrnoError("cannot listen on " + path.string(), errno);
  return fd;
}

Result<UniqueFd> ConnectUnix(const fs::path& path) {
  sockaddr_un addr;
  if (!FillAddress(path, addr))
    return Error{"socket path too long: " + path.string(), ENAMETOOLONG};
  // Blocking, unlike the listening socket, because the helpers below wait in poll and send.
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return ErrnoError("cannot create a socket", errno);
  int rc;
  do {
    rc = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return ErrnoError("cannot connect to " + path.string(), errno);
  return fd;
}

Status SendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL makes a closed peer an EPIPE error instead of a SIGPIPE. A partial send
    // advances the view and loops.
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error{std::string("RPC connection lost while sending: ") + std::strerror(errno),
                   RPC_E_DISCONNECTED};
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Result<std::string> ReceivePayload(int fd, FrameReader& reader, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  char buffer[16 * 1024];
  while (true) {
    // The reader is asked first, so bytes left over from an earlier read can yield a frame without
    // touching the socket. An error means bad data, and an empty optional means more bytes are
    // needed.
    auto next = reader.Next();
    if (!next) return next.error();
    if (*next) return std::move(**next);
    // -1 waits without limit, used when the timeout is zero or less.
    int waitMs = -1;
    if (timeout.count() > 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return Error{"RPC reply timed out", RPC_E_TIMEOUT};
      // Clamped to 2^30 ms so the remaining time fits poll's int argument.
      waitMs = static_cast<int>(std::min<std::int64_t>(left.count(), 1 << 30));
    }
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, waitMs);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return Error{std::string("poll failed: ") + std::strerror(errno), RPC_E_DISCONNECTED};
    }
    // A poll timeout loops back so the deadline check returns RPC_E_TIMEOUT.
    if (ready == 0) continue;  // the deadline check above ends the wait
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0) {
      // EAGAIN covers a wakeup with no data yet.
      if (errno == EINTR || errno == EAGAIN) continue;
      return Error{std::string("RPC connection lost: ") + std::strerror(errno), RPC_E_DISCONNECTED};
    }
    // An orderly close ends the wait even in the middle of a frame.
    if (n == 0) return Error{"RPC connection closed by the server", RPC_E_DISCONNECTED};
    reader.Append(std::string_view(buffer, static_cast<size_t>(n)));
  }
}

}  // namespace platform
