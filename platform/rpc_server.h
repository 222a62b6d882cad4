// The server half of the local RPC. One I/O thread accepts connections on the server's Unix
// socket, checks each peer's credentials and reassembles frames; only complete, well-formed
// messages reach the apartment, the one thread that runs every object's creation, calls and
// release, in arrival order. An object lives exactly as long as its connection; the lock count
// is the number of live objects plus explicit server locks.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "platform/result.h"
#include "platform/rpc_idle.h"
#include "platform/rpc_transport.h"
#include "platform/rpc_types.h"
#include "platform/sync.h"

namespace platform {

// One object of a class, serving one connection. Called only on the apartment thread.
class RpcServerObject {
 public:
  virtual ~RpcServerObject() = default;
  // Runs method `dispId` of interface `iid`. In- and in/out-parameters hold what the caller
  // sent; the method writes out-parameters through RpcArg::Set, and those it does not write
  // stay as the caller preset them. Check the parameters first with CheckSignature.
  virtual HRESULT Invoke(const Guid& iid, std::int32_t dispId, RpcArgs& args) = 0;
  // Whether method `dispId` waits on something outside the process (the network). Such a call
  // runs on a thread of its own, so that the apartment goes on serving other connections; the
  // connection's later messages wait for its answer, so its calls are still answered in order.
  // The method must then be safe to run beside calls of other objects.
  virtual bool RunsOffApartment(const Guid& iid, std::int32_t dispId) const {
    (void)iid;
    (void)dispId;
    return false;
  }
};

// Creates an object of one class for the interface `iid`, for the client `peer` (the object may
// keep who its client is): S_OK with the object, or a failure such as E_NOINTERFACE.
using RpcClassFactory = std::function<HRESULT(const Guid& iid, const PeerCredentials& peer,
                                              std::unique_ptr<RpcServerObject>& object)>;

struct RpcServerOptions {
  std::filesystem::path folder;  // holds the socket and the server lock (RpcServerFolder)
  PeerPolicy policy = PeerPolicy::SameUser();
  mode_t socketMode = 0600;          // 0660 for a system service whose group may connect
  std::optional<gid_t> socketGroup;  // the socket's group, for such a service
  std::uint32_t maxPayloadBytes = kRpcMaxPayloadBytes;
  // Connections in all, and of one user (peer uid); more are turned away with a FAULT.
  std::size_t maxConnections = 1024;
  std::size_t maxConnectionsPerUser = 64;
  // Bytes of frames being received (reserved whole once a frame's header has arrived, until
  // its message has run) plus replies not yet sent, over all connections. A frame that does not
  // fit waits, unread, until enough is freed (frames over 64 KiB leave the last 4 MiB to smaller
  // ones); a reply that does not fit closes its connection.
  std::size_t maxHeldBytes = 48u * 1024 * 1024;
  // A connection whose client leaves more reply bytes than this unread is not read further
  // until it reads them.
  std::size_t maxUnreadReplyBytes = 1024 * 1024;
  // How long Start waits for a previous server in the same folder to let go of it.
  std::chrono::milliseconds serverLockWait{10000};
};

class RpcServer {
 public:
  explicit RpcServer(RpcServerOptions options);
  ~RpcServer();
  RpcServer(const RpcServer&) = delete;
  RpcServer& operator=(const RpcServer&) = delete;

  // Publishes a class; before Start.
  void AddClass(const Guid& clsid, RpcClassFactory factory);
  // Called on the apartment thread after every change of the lock count, with the new count.
  void OnLockCountChanged(std::function<void(int)> callback);

  // Takes the server lock of the folder (waiting for a previous server to let go of it),
  // listens on its socket and starts the I/O thread.
  Status Start();

  // Runs queued work on the calling thread, which becomes the apartment thread, until Quit.
  void RunApartment();
  // Ends RunApartment once the work queued before it has run; later work does not run.
  void PostQuit();
  // Queues work for the apartment thread.
  void Post(std::function<void()> task);
  bool OnApartmentThread() const;

  // The idle shutdown of a server started on demand: once no object has lived for `timeout`,
  // the server stops listening and quits its apartment. The count is checked on the
  // apartment thread, so an object created meanwhile keeps the server running. The period is
  // measured on `clock` (tests give one they move by hand).
  void EnableIdleShutdown(std::chrono::milliseconds timeout, WaitClock& clock = SteadyWaitClock());

  // The lock count: live objects plus Lock calls not yet balanced by Unlock.
  int LockCount() const { return lockCount_.load(); }
  void Lock();    // on the apartment thread
  void Unlock();  // on the apartment thread

  // Closes and removes the socket: no new connection is accepted. Asynchronous.
  void StopListening();
  // Stops the I/O thread, closes every connection and releases every object. Call it on the
  // apartment thread after RunApartment returned (or when it never ran).
  void Stop();

  std::filesystem::path SocketPath() const { return options_.folder / kRpcSocketName; }
  // Records why the server cannot serve (it failed to start, or what it serves did), for the
  // activation that started it: call it before Stop, which closes the waiting connections.
  Status RecordStartFailure(std::string_view reason) const {
    return WriteRpcStartFailure(options_.folder, reason);
  }

  struct Counters {
    std::uint64_t accepted = 0;
    std::uint64_t refused = 0;    // peers the policy turned away
    std::uint64_t malformed = 0;  // connections closed for a bad frame or message
    std::uint64_t overLimit = 0;  // connections turned away by the connection limits
    std::size_t heldBytes = 0;    // bytes held now against maxHeldBytes
  };
  Counters counters() const;

 private:
  struct Connection;
  using ConnectionPtr = std::shared_ptr<Connection>;

  void IoLoop();
  void AcceptAll();
  void ReadFrom(const ConnectionPtr& conn);
  void FlushOut(const ConnectionPtr& conn);
  void Drop(const ConnectionPtr& conn, bool malformed);
  void Wake();
  // Reserves the whole frame whose header `conn` has received; false when it does not fit.
  bool ReserveFrame(const ConnectionPtr& conn);
  bool TryHold(std::size_t bytes, std::size_t limit);
  void Unhold(std::size_t bytes);

  // Apartment side.
  // Runs a message of `conn` that holds `charge` bytes of the budget, or keeps it until the
  // connection's call running off the apartment has answered.
  void Handle(const ConnectionPtr& conn, RpcMessage message, std::size_t charge);
  void Run(const ConnectionPtr& conn, RpcMessage message, std::size_t charge);
  void HandleCreate(const ConnectionPtr& conn, const RpcCreate& create);
  // True when the call went to a thread of its own, which then owns `charge`.
  bool HandleCall(const ConnectionPtr& conn, RpcCall& call, std::size_t charge);
  void FinishCall(const ConnectionPtr& conn, RpcCall& call, HRESULT hr);
  void CallReturned(const ConnectionPtr& conn, RpcCall& call, HRESULT hr, std::size_t charge);
  // Releases the connection's object; while a call of it runs off the apartment, only once
  // the call has returned (unless `force`, when no such call runs any more).
  void ReleaseObject(const ConnectionPtr& conn, bool force = false);
  void Reply(const ConnectionPtr& conn, const RpcMessage& message);
  void Kill(const ConnectionPtr& conn);
  void ChangeLockCount(int delta);
  void QuitIfIdle();

  const RpcServerOptions options_;
  std::map<Guid, RpcClassFactory> classes_;  // fixed after Start
  std::function<void(int)> lockCountChanged_;
  std::atomic<int> lockCount_{0};

  UniqueFd serverLock_;
  UniqueFd listen_;  // I/O thread after Start
  UniqueFd wake_;    // eventfd that interrupts the I/O thread's poll
  std::thread io_;
  std::atomic<bool> stopIo_{false};
  std::atomic<bool> stopListening_{false};
  std::map<int, ConnectionPtr> connections_;                                // I/O thread only
  std::map<uid_t, std::size_t> connectionsOfUser_;                          // I/O thread only
  std::optional<std::chrono::steady_clock::time_point> acceptPausedUntil_;  // I/O thread only

  mutable std::mutex queueMutex_;
  std::condition_variable queueChanged_;
  std::deque<std::function<void()>> queue_;  // guarded by queueMutex_
  bool quit_ = false;                        // guarded by queueMutex_
  std::atomic<std::thread::id> apartmentThread_{};

  std::set<ConnectionPtr> live_;  // apartment only: connections holding an object
  bool stopping_ = false;         // apartment only: no more objects are created

  std::atomic<std::size_t> held_{0};               // against options_.maxHeldBytes
  std::atomic<bool> awaitingBudget_{false};        // a frame waits for held bytes to be freed

  std::mutex offApartmentMutex_;
  std::condition_variable offApartmentDone_;
  int offApartmentCalls_ = 0;  // guarded by offApartmentMutex_: calls running on their threads

  mutable std::mutex countersMutex_;
  Counters counters_;  // guarded by countersMutex_

  std::unique_ptr<IdleShutdownMonitor> idle_;
};

}  // namespace platform
