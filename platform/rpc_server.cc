#include "platform/rpc_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <exception>
#include <system_error>
#include <vector>

namespace platform {
namespace {

// Messages of one connection waiting for the apartment before the I/O thread stops reading it.
constexpr int kMaxQueuedPerConnection = 8;
// Bytes read from one connection per pass, so that one busy client cannot starve the others.
constexpr size_t kReadPerPass = 256 * 1024;
constexpr int kListenBacklog = 512;
// Frames up to this size may use the whole budget of held bytes; larger ones leave the last
// kSmallFrameReserve bytes of it to them.
constexpr size_t kSmallFrameBytes = 64 * 1024;
constexpr size_t kSmallFrameReserve = 4 * 1024 * 1024;
constexpr auto kAcceptPause = std::chrono::milliseconds(100);
constexpr HRESULT RPC_E_SERVERFAULT = static_cast<HRESULT>(0x80010105U);

void SendFaultAndClose(int fd, HRESULT hr, const char* text) {
  auto frame = EncodeFrame(RpcFault{hr, Utf8ToWide(text)});
  if (frame) {
    // Best effort on a fresh socket: a small frame fits its buffer.
    (void)!::send(fd, frame->data(), frame->size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  }
  ::close(fd);
}

}  // namespace

struct RpcServer::Connection {
  Connection(int socket, PeerCredentials who, std::uint32_t maxPayload)
      : fd(socket), peer(std::move(who)), uid(peer.uid), reader(maxPayload) {}

  UniqueFd fd;
  const PeerCredentials peer;  // who connected, as the kernel reported it at the connection
  const uid_t uid;
  FrameReader reader;          // I/O thread only
  std::size_t reserved = 0;    // I/O thread only: held bytes of the frame being received
  bool awaitingBudget = false; // I/O thread only: its frame's header came, the frame waits
  std::atomic<int> queued{0};  // messages handed to the apartment, not yet run
  std::atomic<bool> dead{false};

  std::mutex outMutex;
  std::string out;  // guarded by outMutex: reply bytes the socket did not take yet (held)

  // Apartment only.
  std::unique_ptr<RpcServerObject> object;
  Guid iid;
  bool callRunning = false;     // a call of the object runs off the apartment
  bool releaseDeferred = false; // the object goes once that call has returned
  std::deque<std::pair<RpcMessage, std::size_t>> waiting;  // messages behind that call
  bool created = false;   // a CREATE was handled (whatever its result)
  bool released = false;  // a RELEASE was handled
};

RpcServer::RpcServer(RpcServerOptions options) : options_(std::move(options)) {}

RpcServer::~RpcServer() {
  Stop();
}

void RpcServer::AddClass(const Guid& clsid, RpcClassFactory factory) {
  classes_[clsid] = std::move(factory);
}

void RpcServer::OnLockCountChanged(std::function<void(int)> callback) {
  lockCountChanged_ = std::move(callback);
}

Status RpcServer::Start() {
  if (io_.joinable()) return Error{"the RPC server is already running", E_UNEXPECTED};
  const auto lockPath = options_.folder / kRpcServerLockName;
  serverLock_.Reset(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!serverLock_.valid()) {
    return Error{"cannot open " + lockPath.string() + ": " + std::strerror(errno), errno};
  }
  // A previous server in this folder may still be ending: it lets go of the lock only after
  // it removed its socket, so the socket bound below is never removed by it.
  const auto deadline = std::chrono::steady_clock::now() + options_.serverLockWait;
  while (::flock(serverLock_.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) {
      return Error{"cannot lock " + lockPath.string() + ": " + std::strerror(errno), errno};
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return Error{"another server is running in " + options_.folder.string(), EBUSY};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  auto listening = ListenUnix(SocketPath(), options_.socketMode, kListenBacklog);
  if (!listening) return listening.error();
  listen_ = std::move(*listening);
  if (options_.socketGroup &&
      ::chown(SocketPath().c_str(), static_cast<uid_t>(-1), *options_.socketGroup) != 0) {
    return Error{"cannot give the socket to its group: " + std::string(std::strerror(errno)),
                 errno};
  }
  wake_.Reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake_.valid()) return Error{std::string("eventfd: ") + std::strerror(errno), errno};
  stopIo_ = false;
  io_ = std::thread([this] { IoLoop(); });
  return {};
}

void RpcServer::Wake() {
  const std::uint64_t one = 1;
  if (wake_.valid()) (void)!::write(wake_.get(), &one, sizeof one);
}

void RpcServer::StopListening() {
  stopListening_ = true;
  Wake();
}

RpcServer::Counters RpcServer::counters() const {
  std::lock_guard<std::mutex> lock(countersMutex_);
  Counters now = counters_;
  now.heldBytes = held_.load();
  return now;
}

bool RpcServer::TryHold(std::size_t bytes, std::size_t limit) {
  std::size_t now = held_.load();
  do {
    if (bytes > limit || now > limit - bytes) return false;
  } while (!held_.compare_exchange_weak(now, now + bytes));
  return true;
}

void RpcServer::Unhold(std::size_t bytes) {
  if (bytes == 0) return;
  held_.fetch_sub(bytes);
  // A frame waiting for room may fit now.
  if (awaitingBudget_.load()) Wake();
}

bool RpcServer::ReserveFrame(const ConnectionPtr& conn) {
  const std::optional<std::uint64_t> frame = conn->reader.PendingFrameBytes();
  if (!frame) return true;  // no whole header yet
  // A frame over the limit is refused by the reader; nothing is reserved for it.
  if (*frame > std::uint64_t{options_.maxPayloadBytes} + kRpcFrameHeaderBytes) return true;
  const auto bytes = static_cast<std::size_t>(*frame);
  // Large frames leave room for small ones, so that clients holding large frames half sent
  // cannot stop every other client's calls.
  const std::size_t limit =
      bytes <= kSmallFrameBytes || options_.maxHeldBytes < kSmallFrameReserve
          ? options_.maxHeldBytes
          : options_.maxHeldBytes - kSmallFrameReserve;
  bool fits = TryHold(bytes, limit);
  if (!fits) {
    // Marked before trying once more, so that bytes freed meanwhile either fit here or wake
    // the I/O thread.
    awaitingBudget_ = true;
    fits = TryHold(bytes, limit);
  }
  if (!fits) {
    conn->awaitingBudget = true;
    return false;
  }
  conn->awaitingBudget = false;
  conn->reserved = static_cast<std::size_t>(*frame);
  conn->reader.Reserve(conn->reserved - conn->reader.Buffered());
  return true;
}

// ---- I/O thread ----

void RpcServer::IoLoop() {
  std::vector<pollfd> fds;
  std::vector<ConnectionPtr> polled;
  while (!stopIo_) {
    if (stopListening_ && listen_.valid()) {
      ::unlink(SocketPath().c_str());
      listen_.Reset();
    }
    fds.clear();
    polled.clear();
    fds.push_back({wake_.get(), POLLIN, 0});
    // Out of descriptors, the pending connection stays readable: pause accepting a moment
    // rather than spin on it.
    int timeoutMs = -1;
    bool acceptPaused = false;
    if (acceptPausedUntil_) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          *acceptPausedUntil_ - std::chrono::steady_clock::now());
      if (left.count() > 0) {
        acceptPaused = true;
        timeoutMs = static_cast<int>(left.count()) + 1;
      } else {
        acceptPausedUntil_.reset();
      }
    }
    fds.push_back({listen_.valid() && !acceptPaused ? listen_.get() : -1, POLLIN, 0});
    awaitingBudget_ = false;
    for (const auto& [fd, conn] : connections_) {
      short events = 0;
      if (conn->awaitingBudget) (void)ReserveFrame(conn);
      bool unreadReplies = false;
      {
        std::lock_guard<std::mutex> lock(conn->outMutex);
        if (!conn->out.empty()) events |= POLLOUT;
        unreadReplies = conn->out.size() > options_.maxUnreadReplyBytes;
      }
      // Not read further: a connection whose messages fill its queue, whose client leaves its
      // replies unread, or whose next frame waits for room.
      if (conn->queued.load() < kMaxQueuedPerConnection && !unreadReplies &&
          !conn->awaitingBudget) {
        events |= POLLIN;
      }
      fds.push_back({fd, events, 0});
      polled.push_back(conn);
    }
    if (::poll(fds.data(), fds.size(), timeoutMs) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents & POLLIN) {
      std::uint64_t count;
      (void)!::read(wake_.get(), &count, sizeof count);
    }
    if (fds[1].revents & POLLIN) AcceptAll();
    for (size_t i = 0; i < polled.size(); ++i) {
      const short revents = fds[i + 2].revents;
      const ConnectionPtr& conn = polled[i];
      if (revents & POLLOUT) FlushOut(conn);
      if ((revents & (POLLHUP | POLLERR)) && !(fds[i + 2].events & POLLIN)) {
        Drop(conn, false);  // the client is gone; what it left unread is not read
      } else if (revents & (POLLIN | POLLHUP | POLLERR)) {
        ReadFrom(conn);
      }
    }
  }
  // Leaving: remove the socket first, then close every connection.
  if (listen_.valid()) {
    ::unlink(SocketPath().c_str());
    listen_.Reset();
  }
  for (auto& [fd, conn] : connections_) {
    conn->dead = true;
    ::shutdown(fd, SHUT_RDWR);
  }
  connections_.clear();
}

void RpcServer::AcceptAll() {
  while (true) {
    const int fd = ::accept4(listen_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        acceptPausedUntil_ = std::chrono::steady_clock::now() + kAcceptPause;
      }
      return;
    }
    auto peer = PeerOf(fd);
    if (!peer || !options_.policy.Allows(*peer)) {
      {
        std::lock_guard<std::mutex> lock(countersMutex_);
        ++counters_.refused;
      }
      SendFaultAndClose(fd, E_ACCESSDENIED, "access denied: the server admits its own user only");
      continue;
    }
    const char* overLimit = nullptr;
    if (connections_.size() >= options_.maxConnections) {
      overLimit = "too many connections";
    } else if (connectionsOfUser_[peer->uid] >= options_.maxConnectionsPerUser) {
      overLimit = "too many connections of this user";
    }
    if (overLimit != nullptr) {
      {
        std::lock_guard<std::mutex> lock(countersMutex_);
        ++counters_.overLimit;
      }
      if (connectionsOfUser_[peer->uid] == 0) connectionsOfUser_.erase(peer->uid);
      SendFaultAndClose(fd, E_OUTOFMEMORY, overLimit);
      continue;
    }
    {
      std::lock_guard<std::mutex> lock(countersMutex_);
      ++counters_.accepted;
    }
    ++connectionsOfUser_[peer->uid];
    connections_[fd] = std::make_shared<Connection>(fd, *peer, options_.maxPayloadBytes);
  }
}

void RpcServer::ReadFrom(const ConnectionPtr& conn) {
  // A frame's header is read first; the rest of the frame only once the whole frame is held
  // against the budget. Nothing is read beyond the frame, so every byte read is accounted for.
  char buffer[64 * 1024];
  size_t total = 0;
  bool closed = false;
  while (true) {
    if (conn->reserved == 0 && !ReserveFrame(conn)) break;
    // A frame completed by the last read goes to the apartment before anything else: its
    // bytes are all read, so no further readiness of the socket would bring it back here.
    if (conn->reserved != 0 && conn->reader.Buffered() == conn->reserved) {
      auto next = conn->reader.Next();
      if (!next || !*next) {
        Drop(conn, true);
        return;
      }
      auto message = DecodePayload(**next);
      if (!message) {
        Drop(conn, true);
        return;
      }
      const std::size_t charge = conn->reserved;
      conn->reserved = 0;
      conn->queued.fetch_add(1);
      Post([this, conn, charge, msg = std::move(*message)]() mutable {
        Handle(conn, std::move(msg), charge);
      });
      continue;
    }
    if (conn->reserved == 0 && conn->reader.PendingFrameBytes()) {
      // A header announcing a frame over the limit: the reader refuses the stream.
      Drop(conn, true);
      return;
    }
    if (total >= kReadPerPass || conn->queued.load() >= kMaxQueuedPerConnection) break;
    const size_t want =
        (conn->reserved != 0 ? conn->reserved : kRpcFrameHeaderBytes) - conn->reader.Buffered();
    const ssize_t n = ::recv(conn->fd.get(), buffer, std::min(want, sizeof buffer), 0);
    if (n > 0) {
      conn->reader.Append(std::string_view(buffer, static_cast<size_t>(n)));
      total += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    closed = true;  // end of stream or a broken connection; a partial frame is dropped
    break;
  }
  if (closed) Drop(conn, false);
}

void RpcServer::FlushOut(const ConnectionPtr& conn) {
  std::size_t freed = 0;
  {
    std::lock_guard<std::mutex> lock(conn->outMutex);
    while (!conn->out.empty()) {
      const ssize_t n =
          ::send(conn->fd.get(), conn->out.data(), conn->out.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n > 0) {
        conn->out.erase(0, static_cast<size_t>(n));
        freed += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      freed += conn->out.size();  // the peer is gone; reading will notice
      conn->out.clear();
      break;
    }
    if (conn->out.empty()) std::string().swap(conn->out);
  }
  Unhold(freed);
}

void RpcServer::Drop(const ConnectionPtr& conn, bool malformed) {
  if (malformed) {
    std::lock_guard<std::mutex> lock(countersMutex_);
    ++counters_.malformed;
  }
  conn->dead = true;
  if (malformed) {
    // What the client sent behind the bad frame is read and dropped, up to a pass's worth, so
    // that it reads the end of the stream rather than a reset.
    char discard[16 * 1024];
    size_t total = 0;
    ssize_t n;
    while (total < kReadPerPass &&
           (n = ::recv(conn->fd.get(), discard, sizeof discard, MSG_DONTWAIT)) > 0) {
      total += static_cast<size_t>(n);
    }
  }
  ::shutdown(conn->fd.get(), SHUT_RDWR);
  // What the connection held goes now: its frame being received and its unsent replies.
  std::size_t freed = conn->reserved;
  conn->reserved = 0;
  conn->awaitingBudget = false;
  conn->reader = FrameReader(options_.maxPayloadBytes);
  {
    std::lock_guard<std::mutex> lock(conn->outMutex);
    freed += conn->out.size();
    std::string().swap(conn->out);
  }
  Unhold(freed);
  if (auto user = connectionsOfUser_.find(conn->uid);
      user != connectionsOfUser_.end() && --user->second == 0) {
    connectionsOfUser_.erase(user);
  }
  connections_.erase(conn->fd.get());
  // The object goes on the apartment thread, after what the connection already queued.
  Post([this, conn] { ReleaseObject(conn); });
}

// ---- apartment ----

void RpcServer::Post(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    queue_.push_back(std::move(task));
  }
  queueChanged_.notify_one();
}

void RpcServer::PostQuit() {
  Post(nullptr);  // an empty task marks the end of the loop
}

bool RpcServer::OnApartmentThread() const {
  return apartmentThread_.load() == std::this_thread::get_id();
}

void RpcServer::RunApartment() {
  apartmentThread_ = std::this_thread::get_id();
  while (true) {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> lock(queueMutex_);
      queueChanged_.wait(lock, [this] { return !queue_.empty() || quit_; });
      if (quit_) return;
      task = std::move(queue_.front());
      queue_.pop_front();
      if (!task) {
        quit_ = true;
        return;
      }
    }
    task();
  }
}

void RpcServer::Handle(const ConnectionPtr& conn, RpcMessage message, std::size_t charge) {
  if (conn->callRunning) {
    conn->waiting.emplace_back(std::move(message), charge);
    return;
  }
  Run(conn, std::move(message), charge);
}

void RpcServer::Run(const ConnectionPtr& conn, RpcMessage message, std::size_t charge) {
  if (conn->queued.fetch_sub(1) == kMaxQueuedPerConnection) Wake();  // reading may resume
  bool handedOff = false;
  if (conn->dead) {
    // The connection is gone: run nothing more for it; only its object goes.
    ReleaseObject(conn);
  } else if (auto* create = std::get_if<RpcCreate>(&message)) {
    HandleCreate(conn, *create);
  } else if (auto* call = std::get_if<RpcCall>(&message)) {
    handedOff = HandleCall(conn, *call, charge);
  } else if (std::holds_alternative<RpcRelease>(message)) {
    if (!conn->created || conn->released) {
      Kill(conn);
    } else {
      conn->released = true;
      ReleaseObject(conn);
    }
  } else {
    Kill(conn);  // a server's message sent by a client
  }
  if (!handedOff) Unhold(charge);
}

void RpcServer::HandleCreate(const ConnectionPtr& conn, const RpcCreate& create) {
  if (conn->created) return Kill(conn);
  conn->created = true;
  HRESULT hr = S_OK;
  if (create.version != kRpcProtocolVersion) {
    hr = RPC_E_VERSION_MISMATCH;
  } else if (stopping_) {
    hr = CO_E_SERVER_STOPPING;
  } else if (auto it = classes_.find(create.clsid); it == classes_.end()) {
    hr = CLASS_E_CLASSNOTAVAILABLE;
  } else {
    std::unique_ptr<RpcServerObject> object;
    try {
      hr = it->second(create.iid, conn->peer, object);
    } catch (const std::exception&) {
      hr = E_OUTOFMEMORY;
    }
    if (Succeeded(hr) && !object) hr = E_UNEXPECTED;
    if (Succeeded(hr)) {
      conn->object = std::move(object);
      conn->iid = create.iid;
      live_.insert(conn);
      ChangeLockCount(+1);
    }
  }
  Reply(conn, RpcCreated{hr, kRpcProtocolVersion});
}

namespace {

HRESULT InvokeGuarded(RpcServerObject& object, RpcCall& call) {
  try {
    return object.Invoke(call.iid, call.dispId, call.args);
  } catch (const std::exception&) {
    return RPC_E_SERVERFAULT;
  }
}

}  // namespace

bool RpcServer::HandleCall(const ConnectionPtr& conn, RpcCall& call, std::size_t charge) {
  if (!conn->created || conn->released || !conn->object) {
    Kill(conn);
    return false;
  }
  for (RpcArg& a : call.args) a.written = false;
  if (call.iid != conn->iid) {
    FinishCall(conn, call, E_NOINTERFACE);
    return false;
  }
  if (!conn->object->RunsOffApartment(call.iid, call.dispId)) {
    FinishCall(conn, call, InvokeGuarded(*conn->object, call));
    return false;
  }
  // The object stays (its release waits for the call), and so does the connection.
  auto running = std::make_shared<RpcCall>(std::move(call));
  RpcServerObject* object = conn->object.get();
  {
    std::lock_guard<std::mutex> lock(offApartmentMutex_);
    ++offApartmentCalls_;
  }
  try {
    std::thread([this, conn, object, running, charge] {
      const HRESULT hr = InvokeGuarded(*object, *running);
      Post([this, conn, running, hr, charge] { CallReturned(conn, *running, hr, charge); });
      std::lock_guard<std::mutex> lock(offApartmentMutex_);
      --offApartmentCalls_;
      offApartmentDone_.notify_all();  // under the lock: Stop may destroy the server next
    }).detach();
  } catch (const std::system_error&) {
    {
      std::lock_guard<std::mutex> lock(offApartmentMutex_);
      --offApartmentCalls_;
    }
    FinishCall(conn, *running, InvokeGuarded(*object, *running));  // no thread: run it here
    return false;
  }
  conn->callRunning = true;
  return true;
}

void RpcServer::CallReturned(const ConnectionPtr& conn, RpcCall& call, HRESULT hr,
                             std::size_t charge) {
  conn->callRunning = false;
  FinishCall(conn, call, hr);
  Unhold(charge);
  if (conn->releaseDeferred) {
    conn->releaseDeferred = false;
    ReleaseObject(conn);
  }
  // The messages that came behind the call, in order, until one runs off the apartment again.
  while (!conn->callRunning && !conn->waiting.empty()) {
    auto [message, held] = std::move(conn->waiting.front());
    conn->waiting.pop_front();
    Run(conn, std::move(message), held);
  }
}

void RpcServer::FinishCall(const ConnectionPtr& conn, RpcCall& call, HRESULT hr) {
  for (RpcArg& a : call.args) {
    if (!HasOut(a.direction) && a.written) a.written = false;
  }
  RpcReturn ret{call.serial, hr, OutEntries(call.args)};
  for (size_t i = 0, o = 0; i < call.args.size(); ++i) {
    if (!HasOut(call.args[i].direction)) continue;
    // A value of another type than the parameter's is a fault of the method, never sent.
    if (ret.outs[o].written && ret.outs[o].value.type != call.args[i].value.type) {
      ret.outs[o] = {RpcValue::Zero(call.args[i].value.type), false};
      ret.hr = RPC_E_SERVERFAULT;
    }
    ++o;
  }
  Reply(conn, ret);
}

void RpcServer::ReleaseObject(const ConnectionPtr& conn, bool force) {
  if (!conn->object) return;
  if (conn->callRunning && !force) {
    conn->releaseDeferred = true;
    return;
  }
  conn->object.reset();
  live_.erase(conn);
  ChangeLockCount(-1);
}

void RpcServer::Reply(const ConnectionPtr& conn, const RpcMessage& message) {
  auto frame = EncodeFrame(message);
  if (!frame) return Kill(conn);
  {
    std::lock_guard<std::mutex> lock(conn->outMutex);
    if (conn->dead) return;
    std::string_view rest = *frame;
    if (conn->out.empty()) {
      while (!rest.empty()) {
        const ssize_t n =
            ::send(conn->fd.get(), rest.data(), rest.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
          rest.remove_prefix(static_cast<size_t>(n));
          continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        return;  // the peer is gone; the I/O thread will see it
      }
    }
    if (rest.empty()) return;
    // A slow reader: the I/O thread sends the rest, and the apartment goes on, as long as the
    // unsent bytes fit the budget.
    if (TryHold(rest.size(), options_.maxHeldBytes)) {
      conn->out.append(rest);
      Wake();
      return;
    }
  }
  Kill(conn);  // a reply that does not fit: the connection ends
}

void RpcServer::Kill(const ConnectionPtr& conn) {
  if (!conn->dead.exchange(true)) {
    std::lock_guard<std::mutex> lock(countersMutex_);
    ++counters_.malformed;
  }
  ::shutdown(conn->fd.get(), SHUT_RDWR);  // the I/O thread sees the end and drops it
  ReleaseObject(conn);
}

void RpcServer::ChangeLockCount(int delta) {
  const int now = lockCount_.fetch_add(delta) + delta;
  if (lockCountChanged_) lockCountChanged_(now);
  if (now == 0 && idle_) idle_->LockCountReachedZero();
}

void RpcServer::Lock() {
  ChangeLockCount(+1);
}

void RpcServer::Unlock() {
  ChangeLockCount(-1);
}

void RpcServer::EnableIdleShutdown(std::chrono::milliseconds timeout, WaitClock& clock) {
  if (idle_) return;
  idle_ = std::make_unique<IdleShutdownMonitor>(
      timeout, [this] { return LockCount(); }, [this] { Post([this] { QuitIfIdle(); }); }, clock);
  idle_->Start(/*idleFromStart=*/true);
}

void RpcServer::QuitIfIdle() {
  if (stopping_ || LockCount() != 0) return;  // an object arrived meanwhile: keep serving
  stopping_ = true;
  StopListening();
  PostQuit();
}

void RpcServer::Stop() {
  if (idle_) idle_->Stop();
  stopIo_ = true;
  Wake();
  if (io_.joinable()) io_.join();
  stopping_ = true;
  // Calls still running off the apartment use their objects: wait for them to return.
  {
    std::unique_lock<std::mutex> lock(offApartmentMutex_);
    offApartmentDone_.wait(lock, [this] { return offApartmentCalls_ == 0; });
  }
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    queue_.clear();  // work that was queued after the quit does not run
    quit_ = true;
  }
  // Release every remaining object, as their connections are gone.
  while (!live_.empty()) ReleaseObject(*live_.begin(), /*force=*/true);
  serverLock_.Reset();
}

}  // namespace platform
