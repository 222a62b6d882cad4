// songlib-server: the reference song-library server. Serves the web server, download server,
// statistics and search site roles the client talks to, on loopback by default; stops on SIGINT
// or SIGTERM.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_io.h"
#include "tools/songlib-server/options.h"
#include "tools/songlib-server/server.h"

namespace {

// How long a stop waits for open connections before the process ends anyway.
constexpr std::chrono::seconds kStopGrace{3};

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  platform::Result<songlib::ServerOptions> options = songlib::ParseOptions(args);
  if (!options) {
    std::fprintf(stderr, "songlib-server: %s\n%s", options.error().message.c_str(),
                 songlib::UsageText().c_str());
    return 2;
  }
  if (options->help) {
    std::fputs(songlib::UsageText().c_str(), stdout);
    return 0;
  }

  // The signals are taken by sigwait below; block them before any thread starts so every thread
  // inherits the mask.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  std::FILE* logFile = nullptr;
  if (options->logPath == "-") {
    logFile = stdout;
  } else if (!options->logPath.empty()) {
    logFile = std::fopen(options->logPath.c_str(), "a");
    if (logFile == nullptr) {
      std::perror(("songlib-server: cannot open the log " + options->logPath).c_str());
      return 1;
    }
  }

  int exitCode = 0;
  {
    songlib::RequestLog log(logFile);
    const std::string deploymentOut = options->deploymentOut;
    songlib::SongLibServer server(std::move(*options), log);
    if (platform::Status started = server.Start(); !started) {
      std::fprintf(stderr, "songlib-server: %s\n", started.error().message.c_str());
      exitCode = 1;
    } else if (platform::Status written =
                   deploymentOut.empty()
                       ? platform::Status()
                       : platform::WriteFileAtomically(deploymentOut, server.DeploymentText());
               !written) {
      std::fprintf(stderr, "songlib-server: cannot write %s: %s\n", deploymentOut.c_str(),
                   written.error().message.c_str());
      exitCode = 1;
    } else {
      std::printf("songlib-server ready web=%s download=%s\n", server.webBase().c_str(),
                  server.downloadBase().c_str());
      std::fflush(stdout);
      int signal = 0;
      sigwait(&stopSignals, &signal);
      // The stop closes every connection, kept-alive ones included; should a reply still hold
      // its thread, do not let it hold up the exit for long.
      std::thread([] {
        std::this_thread::sleep_for(kStopGrace);
        std::fputs("songlib-server: connections still open at stop; exiting\n", stderr);
        std::_Exit(0);
      }).detach();
    }
    server.Stop();
  }
  if (logFile != nullptr && logFile != stdout) std::fclose(logFile);
  return exitCode;
}
