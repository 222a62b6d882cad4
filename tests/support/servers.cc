/*
 * Runs nginx and vsftpd as child processes on loopback ports for tests, each with a generated
 * configuration and its logs in its own temporary folder. ServerProcess forks and execs a server
 * in a new process group, then counts it started only once its port accepts a connection, and
 * kills the whole group on Stop. NginxServer writes its access log in its own compact format so
 * that AccessLog can parse it back, and serves a status page so that OpenConnections can count
 * clients. Both servers must be started before Url or the logs mean anything.
 */
#include "tests/support/servers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tests/support/sandbox.h"

namespace testsupport {
namespace {

std::filesystem::path MakeTempDir(const char* prefix) {
  std::string pattern =
      (std::filesystem::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
  char* made = ::mkdtemp(pattern.data());
  // An empty path signals failure; both Start methods check for it.
  return made ? std::filesystem::path(made) : std::filesystem::path();
}

bool CanConnect(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

// Binding to port 0 lets the kernel choose an unused port, which getsockname reads back; the
// result is 0 when socket, bind or getsockname fails.
int FreeLoopbackPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    port = ntohs(addr.sin_port);
  ::close(fd);
  return port;
}

bool ServerProcess::Start(const std::vector<std::string>& argv,
                          const std::filesystem::path& logFile, int port) {
  // Stopping first means one ServerProcess never holds more than one child.
  Stop();
  pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    ::setpgid(0, 0);
    int out = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (out >= 0) {
      ::dup2(out, 1);
      ::dup2(out, 2);
    }
    int null = ::open("/dev/null", O_RDONLY);
    if (null >= 0) ::dup2(null, 0);
    // execv does not search PATH, so argv[0] must be a full path; if exec fails, the child exits
    // with 127.
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::setpgid(pid, pid);
  pid_ = pid;
  // Polls every 10 ms for up to 10 s. A child that has already exited is reaped, and pid_ set to
  // -1, which ends the wait as a failure. Otherwise a successful connection ends it as a success.
  bool up = WaitFor(
      [&] {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
          pid_ = -1;
          return true;
        }
        return CanConnect(port);
      },
      std::chrono::seconds(10), std::chrono::milliseconds(10));
  if (!up || pid_ < 0) {
    // Also covers a timeout with the child still running; after an early exit pid_ is -1, so Stop
    // does nothing.
    Stop();
    return false;
  }
  return true;
}

void ServerProcess::Stop() {
  // Signals the group (negative pid) and the pid itself, then reaps the child so no zombie
  // remains; resetting pid_ makes a second Stop a no-op.
  if (pid_ <= 0) return;
  ::kill(-pid_, SIGKILL);
  ::kill(pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

NginxServer::NginxServer(NginxOptions options) : options_(std::move(options)) {}

NginxServer::~NginxServer() {
  Stop();
  std::error_code ec;
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
}

bool NginxServer::Start() {
  // dir_ and port_ survive Stop, so restarting reuses the same folder, logs and port, and URLs
  // built earlier stay valid.
  if (dir_.empty()) dir_ = MakeTempDir("nginx-");
  if (dir_.empty()) return false;
  if (port_ == 0) port_ = FreeLoopbackPort();  // started again: the same port
  std::string root = std::filesystem::absolute(options_.docRoot).string();
  std::string d = dir_.string();
  std::ostringstream conf;
  // "daemon off" and "master_process off" keep nginx as the forked process itself, so waitpid and
  // kill reach the server. Every temp and log path is placed inside dir_. Format tl writes the
  // URI, status, bytes sent, body bytes sent and the quoted Range header, in the order AccessLog
  // reads them.
  conf << "master_process off;\ndaemon off;\nworker_processes 1;\n"
       << "error_log " << d << "/error.log info;\npid " << d << "/nginx.pid;\n"
       << "events { worker_connections 1024; }\n"
       << "http {\n"
       << "  default_type application/octet-stream;\n"
       << "  log_format tl '$uri $status $bytes_sent $body_bytes_sent \"$http_range\"';\n"
       << "  access_log " << d << "/access.log tl;\n"
       << "  client_body_temp_path " << d << "/body;\n  proxy_temp_path " << d << "/proxy;\n"
       << "  fastcgi_temp_path " << d << "/fastcgi;\n  uwsgi_temp_path " << d << "/uwsgi;\n"
       << "  scgi_temp_path " << d << "/scgi;\n"
       << "  sendfile on;\n  keepalive_requests 100000;\n"
       << "  server {\n    listen 127.0.0.1:" << port_ << (tls() ? " ssl" : "") << ";\n"
       << "    root " << root << ";\n";
  if (tls()) {
    // The certificate and key paths are made absolute so they do not depend on the -p prefix.
    conf << "    ssl_certificate " << std::filesystem::absolute(options_.tlsCertificate).string()
         << ";\n    ssl_certificate_key " << std::filesystem::absolute(options_.tlsKey).string()
         << ";\n";
  }
  // Open connections for OpenConnections; its requests stay out of the access log.
  conf << "    location = /_nginx_status { stub_status; access_log off; }\n"
       << "    location / { }\n"
       << "    location /limited/ { alias " << root << "/; limit_rate " << options_.rateLimit
       << "; }\n"
       << "    location /noranges/ { alias " << root << "/; max_ranges 0; }\n";
  for (const auto& r : options_.redirects)
    conf << "    location = " << r.from << " { return 302 " << r.to << "; }\n";
  for (const auto& a : options_.attachments) {
    std::string value = a.disposition;
    std::string escaped;
    for (char c : value) {
      // The header value sits inside single quotes, so quotes and backslashes get a backslash:
      // it's becomes it\'s.
      if (c == '\'' || c == '\\') escaped.push_back('\\');
      escaped.push_back(c);
    }
    conf << "    location = " << a.path << " { add_header Content-Disposition '" << escaped
         << "' always; rewrite ^ /" << a.file << " break; }\n";
  }
  // extraConfig lands inside the server block, just before it closes.
  conf << options_.extraConfig << "\n  }\n}\n";
  // The temporary stream closes at the end of the statement, so the file is complete before nginx
  // is forked.
  std::ofstream(dir_ / "nginx.conf") << conf.str();
  // -e sends errors that occur before the configuration is read to dir_ as well.
  return process_.Start(
      {"/usr/sbin/nginx", "-p", d, "-e", d + "/error.log", "-c", d + "/nginx.conf"},
      dir_ / "stderr.log", port_);
}

void NginxServer::Stop() {
  process_.Stop();
}

std::string NginxServer::Url(const std::string& path) const {
  return (tls() ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_) + path;
}

std::vector<AccessLogEntry> NginxServer::AccessLog() const {
  std::vector<AccessLogEntry> entries;
  std::istringstream in(ReadText(dir_ / "access.log"));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    AccessLogEntry e;
    // A line such as /a.bin 206 1100 1000 "bytes=0-999" gives range bytes=0-999; without two
    // quotes the range is "-".
    fields >> e.uri >> e.status >> e.bytesSent >> e.bodyBytesSent;
    std::string rest;
    std::getline(fields, rest);
    std::size_t q1 = rest.find('"');
    std::size_t q2 = rest.rfind('"');
    e.range = (q1 != std::string::npos && q2 > q1) ? rest.substr(q1 + 1, q2 - q1 - 1) : "-";
    entries.push_back(e);
  }
  return entries;
}

int NginxServer::OpenConnections() const {
  // Returns -1 for TLS, since the request is sent as plain text.
  if (tls()) return -1;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // The 5 s timeouts keep a silent server from blocking connect, send or recv indefinitely.
  timeval limit{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port_));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string reply;
  // HTTP/1.0 makes nginx close the connection after replying, which is what ends the recv loop.
  const std::string request = "GET /_nginx_status HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
          static_cast<ssize_t>(request.size())) {
    char buffer[1024];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) reply.append(buffer, n);
  }
  ::close(fd);
  const std::string key = "Active connections:";
  const std::size_t at = reply.find(key);
  if (at == std::string::npos) return -1;
  // "Active connections: 3" gives 2; a missing or unreadable reply gives -1.
  return std::atoi(reply.c_str() + at + key.size()) - 1;  // less the asking one
}

std::string NginxServer::log() const {
  // error.log holds nginx's own messages, while stderr.log holds whatever the process printed.
  return ReadText(dir_ / "error.log") + ReadText(dir_ / "stderr.log");
}

FtpServer::FtpServer(std::filesystem::path root) : root_(std::move(root)) {}

FtpServer::~FtpServer() {
  Stop();
  std::error_code ec;
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
}

bool FtpServer::Start() {
  if (dir_.empty()) dir_ = MakeTempDir("vsftpd-");
  if (dir_.empty()) return false;
  std::filesystem::create_directories(dir_ / "empty");
  // Unlike NginxServer, each Start takes a new port.
  port_ = FreeLoopbackPort();
  std::string d = dir_.string();
  std::ostringstream conf;
  // background=NO keeps vsftpd as the forked process. Anonymous users may only read under root_,
  // and passive transfers use loopback addresses.
  conf << "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\nlisten_port=" << port_ << "\n"
       << "background=NO\nanonymous_enable=YES\nlocal_enable=NO\nwrite_enable=NO\n"
       << "anon_root=" << std::filesystem::absolute(root_).string() << "\n"
       << "no_anon_password=YES\nsecure_chroot_dir=" << d << "/empty\n"
       << "run_as_launching_user=YES\nseccomp_sandbox=NO\npasv_enable=YES\n"
       << "pasv_address=127.0.0.1\nmax_clients=0\nmax_per_ip=0\n"
       << "xferlog_enable=YES\nvsftpd_log_file=" << d << "/vsftpd.log\n";
  std::ofstream(dir_ / "vsftpd.conf") << conf.str();
  // The control port is what ServerProcess waits on to judge startup.
  return process_.Start({"/usr/sbin/vsftpd", d + "/vsftpd.conf"}, dir_ / "stderr.log", port_);
}

void FtpServer::Stop() {
  process_.Stop();
}

std::string FtpServer::Url(const std::string& path) const {
  return "ftp://127.0.0.1:" + std::to_string(port_) + path;
}

std::string FtpServer::log() const {
  return ReadText(dir_ / "vsftpd.log") + ReadText(dir_ / "stderr.log");
}

}  // namespace testsupport
