// Real servers for tests, started on free loopback ports from a configuration in a temporary
// folder, in the foreground, and stopped (with everything they started) when the object goes:
// nginx for HTTP and vsftpd for anonymous FTP.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

// A TCP port on 127.0.0.1 that was free a moment ago.
int FreeLoopbackPort();

// A child process in its own process group; the destructor kills the group and reaps it.
class ServerProcess {
 public:
  ServerProcess() = default;
  ~ServerProcess() { Stop(); }
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  // Starts argv[0] with the arguments, output to `logFile`; then waits until `port` on
  // 127.0.0.1 accepts connections. False when the program exits or the port never opens.
  bool Start(const std::vector<std::string>& argv, const std::filesystem::path& logFile, int port);
  void Stop();
  bool Running() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

struct NginxOptions {
  // Served at "/"; the same files are also served under "/limited/" (rateLimit applies),
  // "/noranges/" (no byte ranges: whole files with 200) and the attachments below.
  std::filesystem::path docRoot;
  // Bytes per second per connection under "/limited/"; 0 = no limit.
  std::int64_t rateLimit = 0;
  // Exact paths answered with "302 Found" to the target (a path or a full URL).
  struct Redirect {
    std::string from;
    std::string to;
  };
  std::vector<Redirect> redirects;
  // Exact paths that serve `file` (relative to docRoot) with the Content-Disposition value.
  struct Attachment {
    std::string path;
    std::string file;
    std::string disposition;
  };
  std::vector<Attachment> attachments;
  // Further lines inside the server block.
  std::string extraConfig;
  // With both set, the server speaks HTTPS (PEM files).
  std::filesystem::path tlsCertificate;
  std::filesystem::path tlsKey;
};

// One line of nginx's access log.
struct AccessLogEntry {
  std::string uri;
  int status = 0;
  std::int64_t bytesSent = 0;      // headers and body
  std::int64_t bodyBytesSent = 0;  // body only
  std::string range;               // the request's Range header, "-" when none
};

class NginxServer {
 public:
  explicit NginxServer(NginxOptions options);
  ~NginxServer();
  NginxServer(const NginxServer&) = delete;
  NginxServer& operator=(const NginxServer&) = delete;

  // Writes the configuration and starts nginx; false when it did not come up (see log()).
  // Started again after Stop, it listens on the same port (a server that went away and came
  // back).
  bool Start();
  void Stop();
  int port() const { return port_; }
  // "http://127.0.0.1:<port>" + path ("https://" with TLS)
  std::string Url(const std::string& path) const;
  std::vector<AccessLogEntry> AccessLog() const;
  // Client connections open now (nginx's stub status, less the connection that asks); -1 when
  // it cannot be read (a TLS server). Once it is 0, every request of a client that went away is
  // in the access log.
  int OpenConnections() const;
  // nginx's error log, for failure messages.
  std::string log() const;

 private:
  bool tls() const { return !options_.tlsCertificate.empty() && !options_.tlsKey.empty(); }

  NginxOptions options_;
  std::filesystem::path dir_;
  int port_ = 0;
  ServerProcess process_;
};

class FtpServer {
 public:
  // Anonymous, read-only FTP on `root`.
  explicit FtpServer(std::filesystem::path root);
  ~FtpServer();
  FtpServer(const FtpServer&) = delete;
  FtpServer& operator=(const FtpServer&) = delete;

  bool Start();
  void Stop();
  int port() const { return port_; }
  // "ftp://127.0.0.1:<port>" + path
  std::string Url(const std::string& path) const;
  std::string log() const;

 private:
  std::filesystem::path root_;
  std::filesystem::path dir_;
  int port_ = 0;
  ServerProcess process_;
};

}  // namespace testsupport
