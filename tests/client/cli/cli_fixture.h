// The tunehaul-cli end-to-end tests' common ground: a sandbox with the real download service
// registered, the reference song library as a separate process, and the program run as a
// script would run it (to its end, or in the background with its standard input at hand).
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "client/cli/cli_search.h"
#include "client/downloads/service_connection.h"
#include "client/web/song_record.h"
#include "platform/text.h"
#include "tests/service/service_fixture.h"
#include "tests/support/sandbox.h"
#include "tests/tools/songlib-server/server_process.h"

namespace tunehaul::cli {

namespace fs = std::filesystem;
using testsupport::ReadBytes;
using zfpstest::ProgramResult;

inline void Type(int fd, const std::string& line) {
  ASSERT_EQ(::write(fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
}

inline std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

class CliTest : public ::testing::Test {
 protected:
  void StartServer(std::vector<std::string> args = {}) {
    args.push_back("--deployment-out");
    args.push_back(deployment_.string());
    server_ = std::make_unique<songlibtest::ServerProcess>(args);
    ASSERT_TRUE(server_->ok());
  }

  ProgramResult Cli(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {TUNEHAUL_CLI_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return zfpstest::RunProgram(argv, box().root() / "cli.out");
  }

  // Starts tunehaul-cli in the background, its output into `out`; `input` receives the write
  // end of its standard input.
  pid_t CliInBackground(const std::vector<std::string>& args, const fs::path& out, int& input) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
      const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(pipeFds[0], 0);
      ::close(pipeFds[1]);
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      std::vector<char*> argv = {const_cast<char*>(TUNEHAUL_CLI_PATH)};
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(pipeFds[0]);
    input = pipeFds[1];
    return pid;
  }

  static int WaitExit(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  testsupport::Sandbox& box() { return service_.box(); }

  // Whether `part` shows up `times` times in the file within 30 s.
  static bool Seen(const fs::path& out, const std::string& part, std::size_t times) {
    return testsupport::WaitFor(
        [&] { return Count(testsupport::ReadBytes(out), part) >= times; },
        std::chrono::seconds(30));
  }

  // A GET of the reference server's control endpoint `pathAndQuery`; curl's exit code.
  int Control(const std::string& pathAndQuery) {
    return zfpstest::RunProgram({"curl", "-sf", "-o", "/dev/null", server_->webBase() + pathAndQuery},
                                box().root() / "control.out")
        .exitCode;
  }

  // The songs the last search kept, as the client reads them.
  std::vector<SongRecord> LastSearch() {
    auto file = LastSearchFilePath();
    EXPECT_TRUE(file.has_value());
    auto songs = LoadLastSearch(*file);
    EXPECT_TRUE(songs.ok());
    return songs.ok() ? *songs : std::vector<SongRecord>{};
  }

  // The song's file as the server sends it.
  std::string ServerBytes(const SongRecord& song) {
    auto link = PrepareServiceLink(song.fileUrl);
    EXPECT_TRUE(link.ok());
    std::string url = platform::WideToUtf8(*link);
    if (url.rfind("zipfetch://", 0) == 0) url.erase(0, 11);
    const auto out = box().root() / "expected.bin";
    const auto fetched =
        zfpstest::RunProgram({"curl", "-sf", "-o", out.string(), url}, box().root() / "curl.out");
    EXPECT_EQ(fetched.exitCode, 0) << url;
    return ReadBytes(out);
  }

  // The downloaded files "list" reports, in list order.
  std::vector<fs::path> ListedFiles() {
    const auto listed = Cli({"list"});
    std::vector<fs::path> files;
    std::istringstream lines(listed.output);
    std::string line;
    while (std::getline(lines, line)) {
      const auto arrow = line.find("-> ");
      if (arrow != std::string::npos) files.emplace_back(line.substr(arrow + 3));
    }
    return files;
  }

  zfpstest::ServiceSandbox service_;
  fs::path deployment_ = service_.box().root() / "deployment.ini";
  testsupport::ScopedEnv deploymentEnv_{"TUNEHAUL_DEPLOYMENT", deployment_.string()};
  std::unique_ptr<songlibtest::ServerProcess> server_;
};

}  // namespace tunehaul::cli
