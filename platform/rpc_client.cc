#include "platform/rpc_client.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>

#include "platform/rpc_registration.h"

#ifndef CLOSE_RANGE_CLOEXEC
#define CLOSE_RANGE_CLOEXEC (1U << 2)
#endif

namespace platform {
namespace fs = std::filesystem;
namespace {

using Clock = std::chrono::steady_clock;

// How often activation looks whether a server it started listens yet.
constexpr auto kStartPollInterval = std::chrono::milliseconds(5);
// How long a client whose request could not be sent still reads for the server's fault.
constexpr auto kRefusalReadTime = std::chrono::milliseconds(200);
// How long activation waits for a server it started, which closed its first connection, to end.
constexpr auto kStartedServerEndWait = std::chrono::seconds(2);

// Messages on the start pipe: a tag byte and a 32-bit number.
constexpr char kTagPid = 'P';
constexpr char kTagExecFailed = 'E';
constexpr char kTagForkFailed = 'F';

void WriteRecord(int fd, char tag, std::int32_t value) {
  char record[5];
  record[0] = tag;
  std::memcpy(record + 1, &value, sizeof value);
  (void)!::write(fd, record, sizeof record);
}

// A started server that is gone, or a zombie not yet reaped (it was detached from this process,
// so its parent is init, which may reap late).
bool ProcessEnded(pid_t pid) {
  if (::kill(pid, 0) != 0) return errno == ESRCH;
  const std::string statPath = "/proc/" + std::to_string(pid) + "/stat";
  UniqueFd stat(::open(statPath.c_str(), O_RDONLY | O_CLOEXEC));
  if (!stat.valid()) return false;
  char buffer[512];
  const ssize_t n = ::read(stat.get(), buffer, sizeof buffer - 1);
  if (n <= 0) return false;
  const std::string_view text(buffer, static_cast<size_t>(n));
  const size_t close = text.rfind(')');
  return close != std::string_view::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

bool Retryable(int hr) {
  return hr == RPC_E_DISCONNECTED || hr == CO_E_SERVER_STOPPING;
}

Error ExecFailure(const std::string& what) {
  return Error{what, CO_E_SERVER_EXEC_FAILURE};
}

// The error of a server that could not start serving, with the reason it recorded.
Error StartFailure(const fs::path& folder, const std::string& what) {
  const std::optional<std::string> reason = TakeRpcStartFailure(folder);
  return ExecFailure(reason ? what + ": " + *reason : what);
}

// With the activation lock of the server's folder held: connects when a server listens by now,
// else starts one and waits until it listens. Ok when a server listens at `socket`, with the
// process this call started, if it started one.
Result<std::optional<pid_t>> ConnectOrStart(const fs::path& folder, const fs::path& socket,
                                            const std::vector<std::string>& command,
                                            Clock::time_point deadline) {
  const fs::path lockPath = folder / kRpcActivationLockName;
  UniqueFd lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock.valid()) {
    return ExecFailure("cannot open " + lockPath.string() + ": " + std::strerror(errno));
  }
  while (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) {
      return ExecFailure("cannot lock " + lockPath.string() + ": " + std::strerror(errno));
    }
    if (Clock::now() >= deadline) return ExecFailure("timed out waiting for another activation");
    std::this_thread::sleep_for(kStartPollInterval);
  }
  // Another client may have started the server while this one waited for the lock.
  if (ConnectUnix(socket)) return std::optional<pid_t>();
  // A reason left by an earlier server is not this start's.
  (void)TakeRpcStartFailure(folder);
  std::vector<std::string> argv = command;
  argv.push_back(kEmbeddingSwitch);
  auto pid = StartDetached(argv);
  if (!pid) return pid.error();
  while (true) {
    if (ConnectUnix(socket)) return std::optional<pid_t>(*pid);
    if (ProcessEnded(*pid)) {
      return StartFailure(folder, "the server " + command[0] + " ended before it listened");
    }
    if (Clock::now() >= deadline) {
      return StartFailure(folder, "the server " + command[0] + " did not listen in time");
    }
    std::this_thread::sleep_for(kStartPollInterval);
  }
}

// A server this activation started listened, then closed or turned the object away: it failed
// after listening. Waits a moment for it to end, so that its reason is recorded.
Error StartedServerFailed(const fs::path& folder, pid_t pid, const std::string& executable,
                          Clock::time_point deadline) {
  const auto until = std::min(deadline, Clock::now() + kStartedServerEndWait);
  while (!ProcessEnded(pid) && Clock::now() < until) std::this_thread::sleep_for(kStartPollInterval);
  return StartFailure(folder, "the server " + executable + " stopped before it served");
}

}  // namespace

RpcObject& RpcObject::operator=(RpcObject&& other) noexcept {
  if (this != &other) {
    Release();
    fd_ = std::move(other.fd_);
    iid_ = other.iid_;
    callTimeout_ = other.callTimeout_;
    serverPid_ = other.serverPid_;
    serial_ = other.serial_;
    reader_ = std::move(other.reader_);
  }
  return *this;
}

Result<RpcObject> RpcObject::Create(const fs::path& socketPath, const Guid& clsid, const Guid& iid,
                                    const RpcActivationOptions& options) {
  auto fd = ConnectUnix(socketPath);
  if (!fd) return Error{fd.error().message, RPC_E_DISCONNECTED};
  return CreateOn(std::move(*fd), clsid, iid, options);
}

Result<RpcObject> RpcObject::CreateOn(UniqueFd fd, const Guid& clsid, const Guid& iid,
                                      const RpcActivationOptions& options) {
  auto peer = PeerOf(fd.get());
  if (!peer) return Error{peer.error().message, RPC_E_DISCONNECTED};
  // Only a server of this user, or root's system service, is trusted with our calls.
  if (peer->uid != ::geteuid() && peer->uid != 0) {
    return Error{"the server runs as another user (uid " + std::to_string(peer->uid) + ")",
                 E_ACCESSDENIED};
  }
  auto frame = EncodeFrame(RpcCreate{kRpcProtocolVersion, clsid, iid});
  if (!frame) return frame.error();
  const Status sent = SendAll(fd.get(), *frame);
  FrameReader reader;
  // A server that turns the connection away sends its fault and closes, possibly before the
  // request went out: the fault is read in either case.
  auto payload =
      ReceivePayload(fd.get(), reader, sent.ok() ? options.startTimeout : kRefusalReadTime);
  if (!payload) return sent.ok() ? payload.error() : sent.error();
  auto message = DecodePayload(*payload);
  if (!message) return message.error();
  if (auto* fault = std::get_if<RpcFault>(&*message)) {
    return Error{"the server refused the object: " + WideToUtf8(fault->text), fault->hr};
  }
  auto* created = std::get_if<RpcCreated>(&*message);
  if (created == nullptr) {
    return Error{"unexpected reply to the creation of an object", RPC_E_INVALID_DATA};
  }
  if (Failed(created->hr)) {
    char text[80];
    std::snprintf(text, sizeof text, "the server could not create the object (0x%08X)",
                  static_cast<unsigned>(created->hr));
    return Error{text, created->hr};
  }
  RpcObject object(std::move(fd), iid, options.callTimeout, peer->pid);
  object.reader_ = std::move(reader);
  return object;
}

HRESULT RpcObject::Call(std::int32_t dispId, RpcArgs& args) {
  if (!fd_.valid()) return RPC_E_DISCONNECTED;
  RpcCall call{++serial_, iid_, dispId, args};
  auto frame = EncodeFrame(call);
  if (!frame) return E_INVALIDARG;  // the arguments cannot cross; the object stays usable
  if (!SendAll(fd_.get(), *frame)) {
    Release();
    return RPC_E_DISCONNECTED;
  }
  auto payload = ReceivePayload(fd_.get(), reader_, callTimeout_);
  if (!payload) {
    Release();
    return static_cast<HRESULT>(payload.error().code);
  }
  auto message = DecodePayload(*payload);
  if (!message) {
    Release();
    return RPC_E_INVALID_DATA;
  }
  if (auto* fault = std::get_if<RpcFault>(&*message)) {
    Release();
    return fault->hr;
  }
  auto* ret = std::get_if<RpcReturn>(&*message);
  if (ret == nullptr || ret->serial != call.serial) {
    Release();
    return RPC_E_INVALID_DATA;
  }
  // The reply must describe exactly this call's out-parameters, or none of it is taken.
  size_t outCount = 0;
  for (const RpcArg& a : args) {
    if (!HasOut(a.direction)) continue;
    if (outCount >= ret->outs.size() || ret->outs[outCount].value.type != a.value.type) {
      Release();
      return RPC_E_INVALID_DATA;
    }
    ++outCount;
  }
  if (outCount != ret->outs.size()) {
    Release();
    return RPC_E_INVALID_DATA;
  }
  size_t o = 0;
  for (RpcArg& a : args) {
    if (!HasOut(a.direction)) continue;
    RpcReturnedValue& out = ret->outs[o++];
    a.written = out.written;
    if (out.written) a.value = std::move(out.value);
  }
  return ret->hr;
}

void RpcObject::Release() {
  if (!fd_.valid()) return;
  if (auto frame = EncodeFrame(RpcRelease{})) {
    (void)::send(fd_.get(), frame->data(), frame->size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  }
  fd_.Reset();
}

Result<RpcObject> CoCreateInstance(const Guid& clsid, const Guid& iid,
                                   const RpcActivationOptions& options) {
  auto location = LookupClass(clsid);
  if (!location) return location.error();
  auto folder = location->scope == RpcScope::kSystem
                    ? RpcSystemServerFolder(location->serverName)
                    : RpcServerFolder(location->serverName, RpcScope::kUser);
  if (!folder) return ExecFailure(folder.error().message);
  const fs::path socket = *folder / kRpcSocketName;
  const auto deadline = Clock::now() + options.startTimeout;
  // One activation starts at most one server: a server it started that fails is a failure of
  // the activation, never a reason to start another.
  std::optional<pid_t> started;
  while (true) {
    if (auto fd = ConnectUnix(socket)) {
      auto object = RpcObject::CreateOn(std::move(*fd), clsid, iid, options);
      if (object || !Retryable(object.error().code)) return object;
      if (started) return StartedServerFailed(*folder, *started, location->command[0], deadline);
      // A server that is ending turns new objects away or closes; wait for it to go and try
      // again, which starts its successor.
      if (Clock::now() >= deadline) return object;
      std::this_thread::sleep_for(kStartPollInterval);
      continue;
    }
    if (location->scope == RpcScope::kSystem) {
      return ExecFailure("the system service " + location->serverName + " is not running");
    }
    if (started) return StartedServerFailed(*folder, *started, location->command[0], deadline);
    if (Clock::now() >= deadline) return ExecFailure("the server did not start in time");
    auto listening = ConnectOrStart(*folder, socket, location->command, deadline);
    if (!listening) return listening.error();
    if (*listening) started = *listening;
  }
}

Result<pid_t> StartDetached(const std::vector<std::string>& command) {
  if (command.empty()) return ExecFailure("no command to start");
  // Everything the children need is prepared before fork: after it, only async-signal-safe
  // calls are made.
  std::vector<char*> argv;
  for (const std::string& arg : command) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const char* logEnv = std::getenv(kRpcServerLogEnv);
  const std::string logPath = logEnv != nullptr ? logEnv : "";
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
    return ExecFailure(std::string("pipe: ") + std::strerror(errno));
  }
  UniqueFd readEnd(pipeFds[0]);
  UniqueFd writeEnd(pipeFds[1]);

  const pid_t child = ::fork();
  if (child < 0) return ExecFailure(std::string("fork: ") + std::strerror(errno));
  if (child == 0) {
    ::setsid();
    const pid_t grandchild = ::fork();
    if (grandchild != 0) {
      WriteRecord(writeEnd.get(), grandchild > 0 ? kTagPid : kTagForkFailed,
                  grandchild > 0 ? grandchild : errno);
      ::_exit(0);
    }
    sigset_t all;
    sigemptyset(&all);
    ::sigprocmask(SIG_SETMASK, &all, nullptr);
    const int null = ::open("/dev/null", O_RDWR);
    const int out =
        logPath.empty() ? null : ::open(logPath.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0600);
    ::dup2(null, 0);
    ::dup2(out >= 0 ? out : null, 1);
    ::dup2(out >= 0 ? out : null, 2);
    // No descriptor of the activating process (its sockets, its lock files) may live on in
    // the server: a lock held there would block every later activation.
    if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
      for (int fd = 3; fd < 4096; ++fd) {
        if (fd != writeEnd.get()) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
      }
    }
    (void)!::chdir("/");
    ::execv(argv[0], argv.data());
    WriteRecord(writeEnd.get(), kTagExecFailed, errno);
    ::_exit(127);
  }
  writeEnd.Reset();
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  pid_t started = -1;
  int failure = 0;
  char record[5];
  size_t have = 0;
  while (true) {
    const ssize_t n = ::read(readEnd.get(), record + have, sizeof record - have);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // end: the server executed (or both writers are gone)
    have += static_cast<size_t>(n);
    if (have < sizeof record) continue;
    have = 0;
    std::int32_t value;
    std::memcpy(&value, record + 1, sizeof value);
    if (record[0] == kTagPid) started = value;
    if (record[0] == kTagExecFailed || record[0] == kTagForkFailed) failure = value;
  }
  if (failure != 0) {
    return ExecFailure("cannot start " + command[0] + ": " + std::strerror(failure));
  }
  if (started <= 0) return ExecFailure("cannot start " + command[0]);
  return started;
}

}  // namespace platform
