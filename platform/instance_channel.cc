/*
 * Lets a second launch ask an already running instance to show itself over a Unix socket in a
 * given folder. Listen binds the socket and starts a thread whose Serve loop accepts one peer at a
 * time, checks it belongs to the same user, reads "show\n" within two seconds, runs onShow and
 * answers "shown\n". A pipe owned by State wakes that thread: the destructor writes one byte to
 * it, joins the thread and removes the socket path. AskInstanceToShow is the asking side, sending
 * the request and waiting for the answer.
 */
#include "platform/instance_channel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "platform/rpc_transport.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kShowRequest = "show\n";
constexpr std::string_view kShowAnswer = "shown\n";
// A peer that connects and stays silent holds the channel no longer than this.
constexpr std::chrono::milliseconds kRequestTimeout = 2s;

Error ErrnoError(const std::string& what, int err) {
  return Error{what + ": " + std::strerror(err), err};
}

// A name must be one path component: not empty, not "." or "..", with no '/' or NUL; the
// two-character view puts the NUL into the search set.
bool IsValidName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

int MillisecondsLeft(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  // Capped at 2^30 ms so the count fits the int that poll takes; a past deadline gives 0.
  return left.count() <= 0 ? 0 : static_cast<int>(std::min<std::int64_t>(left.count(), 1 << 30));
}

// Reads one line of at most `limit` bytes (newline included) before `deadline`; also gives up
// when `stopFd` becomes readable. nullopt when no whole line came.
std::optional<std::string> ReadLine(int fd, size_t limit,
                                    std::chrono::steady_clock::time_point deadline, int stopFd) {
  std::string line;
  while (line.size() < limit) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
    const int waitMs = MillisecondsLeft(deadline);
    if (waitMs == 0) return std::nullopt;
    const int ready = ::poll(fds, stopFd >= 0 ? 2 : 1, waitMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || (stopFd >= 0 && fds[1].revents != 0)) return std::nullopt;
    char c;
    // One byte per recv, so nothing past the newline is taken from the socket; MSG_DONTWAIT keeps
    // a spurious wakeup from blocking.
    const ssize_t n = ::recv(fd, &c, 1, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n <= 0) return std::nullopt;
    line.push_back(c);
    if (c == '\n') return line;
  }
  return std::nullopt;
}

}  // namespace

struct InstanceChannel::State {
  fs::path path;
  UniqueFd listener;
  UniqueFd stopRead;
  UniqueFd stopWrite;
  std::function<void()> onShow;
  std::thread thread;

  void Serve() {
    while (true) {
      pollfd fds[2] = {{listener.get(), POLLIN, 0}, {stopRead.get(), POLLIN, 0}};
      const int ready = ::poll(fds, 2, -1);
      if (ready < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // The stop byte is never read, so once written the pipe stays readable and every later poll,
      // here and in ReadLine, returns at once.
      if (fds[1].revents != 0) return;
      if (fds[0].revents == 0) continue;
      UniqueFd peer(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!peer.valid()) continue;  // gone before it was taken, or out of descriptors for now
      Answer(peer.get());
    }
  }

  void Answer(int fd) {
    auto credentials = PeerOf(fd);
    if (!credentials || !PeerPolicy::SameUser().Allows(*credentials)) return;
    // The limit is the request's own length, so a peer sending anything other than "show\n" within
    // five bytes gets no answer.
    const auto line = ReadLine(fd, kShowRequest.size(),
                               std::chrono::steady_clock::now() + kRequestTimeout, stopRead.get());
    if (!line || *line != kShowRequest) return;
    // onShow runs on the serving thread, not on the thread that called Listen.
    onShow();
    (void)SendAll(fd, kShowAnswer);
  }
};

Result<std::unique_ptr<InstanceChannel>> InstanceChannel::Listen(const fs::path& folder,
                                                                 std::string_view name,
                                                                 std::function<void()> onShow) {
  if (!IsValidName(name))
    return Error{"not a valid channel name: '" + std::string(name) + "'", EINVAL};
  auto state = std::make_unique<State>();
  state->path = folder / std::string(name);
  auto listener = ListenUnix(state->path, 0600, 4);
  if (!listener) return listener.error();
  state->listener = std::move(*listener);
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
    ::unlink(state->path.c_str());
    return ErrnoError("cannot create a pipe", errno);
  }
  state->stopRead.Reset(pipeFds[0]);
  state->stopWrite.Reset(pipeFds[1]);
  state->onShow = std::move(onShow);
  State* serving = state.get();
  // The thread keeps a raw pointer; the State stays at one address inside the unique_ptr and
  // outlives the thread, which the destructor joins before freeing it.
  state->thread = std::thread([serving] { serving->Serve(); });
  return std::unique_ptr<InstanceChannel>(new InstanceChannel(std::move(state)));
}

InstanceChannel::InstanceChannel(std::unique_ptr<State> state) : state_(std::move(state)) {}

InstanceChannel::~InstanceChannel() {
  const char stop = 's';
  while (::write(state_->stopWrite.get(), &stop, 1) < 0 && errno == EINTR) {
  }
  state_->thread.join();
  ::unlink(state_->path.c_str());
}

const fs::path& InstanceChannel::path() const {
  return state_->path;
}

Status AskInstanceToShow(const fs::path& folder, std::string_view name,
                         std::chrono::milliseconds timeout) {
  if (!IsValidName(name))
    return Error{"not a valid channel name: '" + std::string(name) + "'", EINVAL};
  const fs::path path = folder / std::string(name);
  auto connection = ConnectUnix(path);
  if (!connection) return connection.error();
  // The deadline starts after connecting and bounds only the wait for the answer.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  if (Status sent = SendAll(connection->get(), kShowRequest); !sent) {
    return Error{"the running instance did not take the request: " + sent.error().message,
                 sent.error().code};
  }
  const auto answer = ReadLine(connection->get(), kShowAnswer.size(), deadline, -1);
  if (!answer || *answer != kShowAnswer) {
    return Error{"the running instance did not answer on " + path.string(), ETIMEDOUT};
  }
  return {};
}

}  // namespace platform
