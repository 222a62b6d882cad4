/*
 * Starts the songlib-server executable as a child for tests and reaches it over loopback sockets.
 * The constructor pipes the child's standard output, reads up to the first newline, and takes the
 * web and download bases from a line beginning "songlib-server ready"; ok() rests on that web
 * base. Stop sends SIGTERM, falls back to SIGKILL after 20 seconds and reaps the child; the
 * destructor calls it before deleting the temporary folder. RunServerToEnd, ReadFor and
 * RawExchange share the deadline-bound ReadUntil loop.
 */
#include "tests/tools/songlib-server/server_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

namespace songlibtest {
namespace {

using Clock = std::chrono::steady_clock;

// The pointers point into `args`, so it must outlive argv and stay unchanged until execv; the
// trailing null ends the list as execv requires.
std::vector<char*> Argv(std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  return argv;
}

// Reads from `fd` until `done` says so, the descriptor ends, or the deadline passes.
template <class Done>
std::string ReadUntil(int fd, Clock::time_point deadline, Done done) {
  std::string text;
  char buffer[65536];
  // done is asked before every read, so a condition already met returns at once; each poll waits
  // only the milliseconds left, and a timeout, poll error, end of file or read error ends the loop
  // with what has arrived.
  while (!done(text)) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    pollfd pfd{fd, POLLIN, 0};
    if (poll(&pfd, 1, static_cast<int>(left)) <= 0) break;
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

std::string Field(const std::string& line, const std::string& key) {
  const std::size_t at = line.find(key);
  if (at == std::string::npos) return {};
  const std::size_t start = at + key.size();
  return line.substr(start, line.find_first_of(" \n", start) - start);
}

int WaitExit(pid_t pid, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      // A signal death maps to 128 plus the signal, so SIGKILL gives 137; -1 means the child still
      // ran at the deadline.
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

}  // namespace

ServerProcess::ServerProcess(const std::vector<std::string>& extra) {
  char pattern[] = "/tmp/songlib-test-XXXXXX";
  folder_ = mkdtemp(pattern);
  logPath_ = folder_ / "requests.log";
  // Port 0 lets the server pick its ports and report them on the ready line; extra arguments come
  // after, so they can override these.
  std::vector<std::string> args = {
      SONGLIB_SERVER_PATH, "--port", "0", "--download-port", "0", "--log", logPath_.string()};
  args.insert(args.end(), extra.begin(), extra.end());
  int out[2];
  // With no pipe no child starts, pid_ stays -1 and the bases stay empty, so ok() is false and
  // Stop does nothing.
  if (pipe(out) != 0) return;
  pid_ = fork();
  if (pid_ == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    std::vector<char*> argv = Argv(args);
    execv(argv[0], argv.data());
    _exit(127);
  }
  // The parent drops its write end so that a child exiting before it prints gives end of file
  // instead of a 30-second wait.
  close(out[1]);
  const std::string text =
      ReadUntil(out[0], Clock::now() + std::chrono::seconds(30),
                [](const std::string& t) { return t.find('\n') != std::string::npos; });
  close(out[0]);
  // A prefix check: any other first line leaves ok() false, though the child keeps running until
  // Stop.
  if (text.rfind("songlib-server ready", 0) == 0) {
    webBase_ = Field(text, "web=");
    downloadBase_ = Field(text, "download=");
  }
}

ServerProcess::~ServerProcess() {
  Stop();
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

int ServerProcess::Stop() {
  if (pid_ <= 0) return -1;
  kill(pid_, SIGTERM);
  int code = WaitExit(pid_, std::chrono::seconds(20));
  // The returned code comes from the SIGTERM wait, so a server that had to be killed reports -1.
  if (code == -1) {
    kill(pid_, SIGKILL);
    WaitExit(pid_, std::chrono::seconds(5));
  }
  pid_ = -1;
  return code;
}

int ServerProcess::webPort() const {
  return PortOf(webBase_);
}

int ServerProcess::downloadPort() const {
  return PortOf(downloadBase_);
}

int PortOf(const std::string& base) {
  const std::size_t colon = base.rfind(':');
  return colon == std::string::npos ? -1 : std::atoi(base.c_str() + colon + 1);
}

RunResult RunServerToEnd(const std::vector<std::string>& extra) {
  std::vector<std::string> args = {SONGLIB_SERVER_PATH};
  args.insert(args.end(), extra.begin(), extra.end());
  int err[2];
  RunResult result;
  if (pipe(err) != 0) return result;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(err[1], STDERR_FILENO);
    const int devNull = open("/dev/null", O_WRONLY);
    dup2(devNull, STDOUT_FILENO);
    close(err[0]);
    close(err[1]);
    std::vector<char*> argv = Argv(args);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(err[1]);
  // The condition never holds, so reading lasts until the child closes standard error or 30
  // seconds pass.
  result.errors = ReadUntil(err[0], Clock::now() + std::chrono::seconds(30),
                            [](const std::string&) { return false; });
  close(err[0]);
  result.exitCode = WaitExit(pid, std::chrono::seconds(30));
  return result;
}

int ConnectLoopback(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

std::string ReadFor(int fd, std::size_t size, std::chrono::milliseconds timeout) {
  return ReadUntil(fd, Clock::now() + timeout,
                   [size](const std::string& text) { return text.size() >= size; });
}

std::string RawExchange(int port, const std::string& request, std::chrono::milliseconds timeout) {
  const int fd = ConnectLoopback(port);
  if (fd < 0) return {};
  std::string reply;
  // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE in the test; a partial send skips
  // reading and yields an empty reply.
  if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
      static_cast<ssize_t>(request.size())) {
    reply = ReadUntil(fd, Clock::now() + timeout, [](const std::string&) { return false; });
  }
  close(fd);
  return reply;
}

}  // namespace songlibtest
