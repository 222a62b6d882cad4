#include "tools/songlib-server/server.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "platform/socket.h"
#include "platform/text.h"
#include "tools/songlib-server/form.h"
#include "tools/songlib-server/reply_sender.h"

namespace songlib {
namespace {

// Each kept-alive connection holds a thread while it waits, and download engines keep several
// open per task.
constexpr std::size_t kThreadsPerListener = 128;
// The test clients' requests and the client's report bodies are small; a bound keeps a broken
// peer from filling memory.
constexpr std::size_t kMaxBody = 1 << 20;
// The longest outage the control endpoint takes.
constexpr long long kMaxOutageSeconds = 3600;

std::string Describe(const FaultRule& rule) {
  std::string text = "fault " + std::to_string(rule.id) + " path=" + rule.path;
  if (rule.delayMs) text += " delay=" + std::to_string(rule.delayMs);
  if (rule.status) text += " status=" + std::to_string(rule.status);
  if (!rule.location.empty()) text += " location=" + rule.location;
  if (rule.dropAfter >= 0) text += " drop=" + std::to_string(rule.dropAfter);
  if (rule.json != JsonFault::kNone) text += " json=" + std::string(JsonFaultName(rule.json));
  if (rule.chunked) text += " chunked=1";
  if (rule.slowMs) text += " slow=" + std::to_string(rule.slowMs);
  text += " piece=" + std::to_string(rule.pieceSize);
  if (rule.remaining >= 0) text += " count=" + std::to_string(rule.remaining);
  return text + "\n";
}

}  // namespace

SongLibServer::SongLibServer(ServerOptions options, RequestLog& log)
    : options_(std::move(options)),
      log_(log),
      library_(options_.seed, options_.songCount, options_.sizeScale) {
  for (const FaultRule& rule : options_.faults) faults_.Add(rule);
  library_.SetSpeed(options_.speed);
  library_.SetNotice({options_.noticeUrl, options_.noticeTime, options_.noticeType});
}

SongLibServer::~SongLibServer() {
  Stop();
}

void SongLibServer::Install(httplib::Server& server, const std::string& listener) {
  server.new_task_queue = [] { return new httplib::ThreadPool(kThreadsPerListener); };
  server.set_keep_alive_timeout(options_.keepAliveSeconds);
  server.set_keep_alive_max_count(100);
  server.set_payload_max_length(kMaxBody);
  const auto handler = [this, listener](const httplib::Request& request,
                                        httplib::Response& response) {
    Handle(request, response, listener);
  };
  // Every path and method goes to one handler, which matches paths without regard to case.
  const std::string any = "[\\s\\S]*";
  server.Get(any, handler);
  server.Post(any, handler);
  server.Put(any, handler);
  server.Delete(any, handler);
  server.Options(any, handler);
  server.Patch(any, handler);
}

platform::Status SongLibServer::Start() {
  const std::string linkHost = !options_.publicHost.empty() ? options_.publicHost
                               : options_.host == "0.0.0.0" ? std::string("127.0.0.1")
                                                            : options_.host;
  Install(web_, "web");
  int webPort = options_.webPort;
  if (webPort == 0) {
    webPort = web_.bind_to_any_port(options_.host);
  } else if (!web_.bind_to_port(options_.host, webPort)) {
    webPort = -1;
  }
  if (webPort <= 0) {
    return platform::Error{"cannot listen on " + options_.host + ":" +
                           std::to_string(options_.webPort)};
  }
  webPort_ = webPort;
  webBase_ = "http://" + linkHost + ":" + std::to_string(webPort);
  downloadBase_ = webBase_;
  if (options_.downloadPort) {
    download_ = std::make_unique<httplib::Server>();
    Install(*download_, "download");
    int port = *options_.downloadPort;
    if (port == 0) {
      port = download_->bind_to_any_port(options_.host);
    } else if (!download_->bind_to_port(options_.host, port)) {
      port = -1;
    }
    if (port <= 0) {
      return platform::Error{"cannot listen on " + options_.host + ":" +
                             std::to_string(*options_.downloadPort)};
    }
    downloadPort_ = port;
    downloadBase_ = "http://" + linkHost + ":" + std::to_string(port);
  }
  if (!library_.SetAddresses(webBase_, downloadBase_)) {
    return platform::Error{"cannot encipher the protected song links"};
  }
  return Listen();
}

platform::Status SongLibServer::Listen() {
  webThread_ = std::thread([this] { web_.listen_after_bind(); });
  if (download_) downloadThread_ = std::thread([this] { download_->listen_after_bind(); });
  // Report ready only once both accept, and so that a stop right away is not lost: the library
  // ignores a stop that comes before its listen loop has begun.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!web_.is_running() || (download_ && !download_->is_running())) {
    if (std::chrono::steady_clock::now() > deadline) {
      return platform::Error{"the listeners did not start"};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return {};
}

void SongLibServer::CutOff() {
  web_.stop();
  if (download_) download_->stop();
  const auto cutConnections = [this] {
    platform::ShutDownAcceptedConnections(static_cast<std::uint16_t>(webPort_));
    if (downloadPort_ != 0) {
      platform::ShutDownAcceptedConnections(static_cast<std::uint16_t>(downloadPort_));
    }
  };
  // The connections first, so that a reply under way finds its connection gone; then the flag,
  // which ends the waits of late and slow replies (they must not answer after all).
  cutConnections();
  cutOff_ = true;
  // A listen loop ends once every connection it accepted has closed; a kept-alive connection
  // would otherwise hold it for the whole keep-alive time. Cut them again while the loops wind
  // down, for a connection accepted just before the stop.
  while (web_.is_running() || (download_ && download_->is_running())) {
    cutConnections();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (webThread_.joinable()) webThread_.join();
  if (downloadThread_.joinable()) downloadThread_.join();
}

void SongLibServer::Stop() {
  std::thread outage;
  {
    std::lock_guard guard(outageLock_);
    stopping_ = true;
    outage = std::move(outageThread_);
  }
  outageWake_.notify_all();
  if (outage.joinable()) outage.join();
  CutOff();
}

void SongLibServer::BeginOutage(std::chrono::seconds length) {
  std::lock_guard guard(outageLock_);
  if (stopping_) return;
  // A finished outage's thread is joined before the next one starts.
  if (outageThread_.joinable()) outageThread_.join();
  outageThread_ = std::thread([this, length] { RunOutage(length); });
}

void SongLibServer::RunOutage(std::chrono::seconds length) {
  CutOff();
  std::fprintf(stderr, "songlib-server: outage of %lld s begins\n",
               static_cast<long long>(length.count()));
  {
    std::unique_lock guard(outageLock_);
    outageWake_.wait_for(guard, length, [this] { return stopping_; });
    if (stopping_) return;
  }
  cutOff_ = false;
  // The same ports again; the sockets are made with SO_REUSEADDR, so connections of the last
  // run in TIME_WAIT do not stand in the way.
  const bool bound =
      web_.bind_to_port(options_.host, webPort_) &&
      (download_ == nullptr || download_->bind_to_port(options_.host, downloadPort_));
  platform::Status listening =
      bound ? Listen() : platform::Status(platform::Error{"cannot listen on the same ports again"});
  if (!listening) {
    std::fprintf(stderr, "songlib-server: after the outage: %s\n",
                 listening.error().message.c_str());
  } else {
    std::fprintf(stderr, "songlib-server: outage over; listening again\n");
  }
  std::lock_guard guard(outageLock_);
  outageUnderWay_ = false;
}

std::string SongLibServer::DeploymentText() const {
  return "[Servers]\nWebServer=" + webBase_ + "\nDownloadServer=" + downloadBase_ +
         "\nStatsServer=" + webBase_ + std::string(kPathUsage) + "\nSearchSite=" + webBase_ + "\n";
}

void SongLibServer::Handle(const httplib::Request& constRequest, httplib::Response& response,
                           const std::string& listener) {
  // The library hands the handler its own request object; the ranges in it are adjusted before
  // the reply is written (see SendReply).
  auto& request = const_cast<httplib::Request&>(constRequest);

  const std::size_t question = request.target.find('?');
  RequestView view{request.method, request.path,
                   question == std::string::npos ? "" : request.target.substr(question + 1),
                   request.body, request.get_header_value("Cookie")};

  LoggedRequest logged{listener,
                       request.remote_addr + ":" + std::to_string(request.remote_port),
                       request.method,
                       request.target,
                       request.path,
                       view.query,
                       {},
                       request.body};
  for (const auto& [name, value] : request.headers) {
    // The library adds these for its own bookkeeping; they were not sent.
    if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
        name == "LOCAL_PORT") {
      continue;
    }
    logged.headers.emplace_back(name, value);
  }
  log_.Add(logged);

  if (options_.control && request.path.rfind(kPathControl, 0) == 0) {
    request.ranges.clear();
    Control(request, response);
    return;
  }

  const std::optional<FaultRule> fault = faults_.Take(request.path);
  if (fault && fault->delayMs > 0) PauseFor(fault->delayMs, cutOff_);
  Reply reply;
  if (fault && fault->status != 0) {
    reply.status = fault->status;
    reply.body = "fault status " + std::to_string(fault->status) + "\n";
    if (!fault->location.empty()) reply.headers.emplace_back("Location", fault->location);
  } else {
    reply = library_.Handle(view, fault ? fault->json : JsonFault::kNone);
  }
  SendReply(request, response, std::move(reply), fault ? &*fault : nullptr, options_.seed, cutOff_);
}

void SongLibServer::Control(const httplib::Request& request, httplib::Response& response) {
  const std::string command = request.path.substr(kPathControl.size());
  const std::size_t question = request.target.find('?');
  const auto fields =
      ParseForm(question == std::string::npos ? "" : request.target.substr(question + 1));
  const auto reply = [&](int status, const std::string& body) {
    response.status = status;
    response.set_content(body, "text/plain; charset=utf-8");
  };
  if (command == "fault") {
    platform::Result<FaultRule> rule = ParseFaultFields(fields);
    if (!rule) return reply(400, rule.error().message + "\n");
    rule->id = faults_.Add(*rule);
    return reply(200, Describe(*rule));
  }
  if (command == "faults") {
    std::string text;
    for (const FaultRule& rule : faults_.List()) text += Describe(rule);
    return reply(200, text);
  }
  if (command == "clear") {
    faults_.Clear();
    return reply(200, "faults cleared\n");
  }
  if (command == "speed") {
    const std::string value = FormValue(fields, "value");
    if (!platform::ParseDecimal<std::int32_t>(value, platform::kStrtolSyntax)) {
      return reply(400, "speed needs value=<whole number>\n");
    }
    library_.SetSpeed(value);
    return reply(200, "speed " + value + "\n");
  }
  if (command == "notice") {
    library_.SetNotice(
        {FormValue(fields, "urladdr"), FormValue(fields, "time"), FormValue(fields, "urltype")});
    const NoticeInfo notice = library_.Notice();
    return reply(200, "notice " + notice.time + " " + notice.urlType + " " + notice.urlAddr + "\n");
  }
  if (command == "outage") {
    const std::string value = FormValue(fields, "seconds");
    const std::optional<long long> seconds =
        platform::ParseDecimal<long long>(value, platform::kStrtolSyntax, 1, kMaxOutageSeconds);
    if (!seconds) {
      return reply(400, "outage needs seconds=<whole number from 1 to " +
                            std::to_string(kMaxOutageSeconds) + ">, not '" + value + "'\n");
    }
    {
      std::lock_guard guard(outageLock_);
      if (outageUnderWay_) return reply(409, "an outage is already under way\n");
      outageUnderWay_ = true;
    }
    // The outage begins once this reply has been sent: the library calls the releaser when it
    // is done with the reply, and the outage then closes this connection with the others.
    auto body = std::make_shared<std::string>("outage " + value + " s\n");
    response.status = 200;
    response.set_content_provider(
        body->size(), "text/plain; charset=utf-8",
        [body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          return sink.write(body->data() + offset, length);
        },
        [this, seconds](bool) { BeginOutage(std::chrono::seconds(*seconds)); });
    return;
  }
  if (command == "log") return reply(200, log_.Lines());
  if (command == "deliveries") {
    std::string text;
    for (const Delivery& delivery : library_.Deliveries()) {
      text += delivery.what + "\t" + delivery.user + "\t" + delivery.text + "\n";
    }
    return reply(200, text);
  }
  reply(404, "control commands: fault, faults, clear, speed, notice, outage, log, deliveries\n");
}

}  // namespace songlib
