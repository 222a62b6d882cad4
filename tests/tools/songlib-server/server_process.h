// Runs the real songlib-server executable for a test: on free loopback ports, with its request
// log in a temporary file, stopped with SIGTERM at the end. Also a raw-socket exchange for
// replies whose exact bytes matter.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace songlibtest {

class ServerProcess {
 public:
  // Starts the server with `args` after "--port 0 --download-port 0 --log <file>" (later
  // arguments win) and waits for its ready line. Check ok() afterwards.
  explicit ServerProcess(const std::vector<std::string>& args = {});
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  bool ok() const { return !webBase_.empty(); }
  const std::string& webBase() const { return webBase_; }  // "http://127.0.0.1:PORT"
  const std::string& downloadBase() const { return downloadBase_; }
  int webPort() const;
  int downloadPort() const;
  const std::filesystem::path& logPath() const { return logPath_; }
  const std::filesystem::path& folder() const { return folder_; }

  // Sends SIGTERM and waits; returns the exit status (-1 when it did not exit by itself).
  int Stop();

 private:
  pid_t pid_ = -1;
  std::filesystem::path folder_;
  std::filesystem::path logPath_;
  std::string webBase_;
  std::string downloadBase_;
};

// Runs the server with `args` to its end (for argument errors) and returns its exit status and
// what it wrote to standard error.
struct RunResult {
  int exitCode = -1;
  std::string errors;
};
RunResult RunServerToEnd(const std::vector<std::string>& args);

// The port of "http://host:PORT".
int PortOf(const std::string& base);

// A socket connected to 127.0.0.1:port, or -1.
int ConnectLoopback(int port);

// Reads what arrives on `fd` until `size` bytes are there, the peer closes, or `timeout` passes.
std::string ReadFor(int fd, std::size_t size, std::chrono::milliseconds timeout);

// Connects to 127.0.0.1:port, sends `request` as it stands and returns every byte received
// until the server closes the connection or `timeout` passes.
std::string RawExchange(int port, const std::string& request,
                        std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace songlibtest
