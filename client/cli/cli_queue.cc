// The download-list commands: list, start, pause, top, delete and wait.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

#include "client/app/app_names.h"
#include "client/cli/cli_commands.h"
#include "client/cli/cli_common.h"
#include "client/cli/cli_progress.h"
#include "client/downloads/download_item.h"
#include "platform/input_lines.h"
#include "platform/stop_signals.h"
#include "platform/terminal.h"
#include "platform/text.h"

namespace tunehaul::cli {

using platform::WideToUtf8;

namespace {

// How long a short command waits for the scheduler to carry out what it queued: one pass
// normally, more when a pass is busy with service calls.
constexpr auto kCommandWait = std::chrono::seconds(10);

// Waits until `done` holds for the download list's rows, looking again at every change the
// manager reports; false when `limit` passed first.
template <class Condition>
bool WaitForRows(DownloadManager& downloads, Condition done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (RowsSnapshot rows = downloads.Rows(); !done(rows); rows = downloads.Rows()) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    downloads.WaitForRowChange(
        rows.version, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now));
  }
  return true;
}

// The songs' rows in the order their downloads run: the download manager's priority order
// (which 'top' changes).
std::vector<DownloadRow> SongsByPriority(ClientServices& services) {
  return services.downloads().Rows().rows;
}

const DownloadRow* FindRow(const RowsSnapshot& rows, std::int32_t taskId) {
  for (const DownloadRow& row : rows.rows) {
    if (row.taskId == taskId) return &row;
  }
  return nullptr;
}

bool IsActive(std::int32_t state) {
  return state == download_state::kDownloading || state == download_state::kWaiting;
}

// One song of the download list as 'list' and 'wait' show it: its line, for a complete song
// the file it was saved as, and for one that failed, was stopped by the service or waits for
// the server, why.
void PrintSong(const DownloadRow& row) {
  std::printf("%s\n", DownloadLine(row, row.catalogueFileSize).c_str());
  if (row.state == download_state::kComplete && !row.filePath.empty()) {
    std::printf("        -> %s\n", WideToUtf8(row.filePath).c_str());
  } else if (!row.reason.empty() && row.state != download_state::kDownloading) {
    std::printf("        why: %s\n", WideToUtf8(row.reason).c_str());
  }
}

// A song that ended for a reason other than the user's: failed, or stopped by the service
// (a full disk, say).
bool EndedWithAProblem(const DownloadRow& row) {
  return row.state == download_state::kFailed ||
         (row.state == download_state::kPaused && !row.reason.empty());
}

void PrintList(const std::vector<DownloadRow>& songs) {
  if (songs.empty()) {
    std::printf("the download list is empty\n");
    return;
  }
  std::printf("%6s  %-11s %6s  %10s  %8s  %7s  %s\n", "task", "state", "done", "speed", "left",
              "size", "song");
  for (const auto& song : songs) PrintSong(song);
}

// The rows get their progress (percent, size, file path) from the service at the scheduler's
// first poll after loading; until then they show the loaded state at 0 %. Waits for that poll,
// at most a few seconds.
void AwaitFirstPoll(ClientServices& services) {
  services.downloads().WaitForFirstPoll(std::chrono::seconds(3));
}

// The closing summary of 'wait': how many songs are complete, failed, paused, and still to
// download (waiting, or stopped while downloading: they resume at the next run).
void PrintSummary(const std::vector<DownloadRow>& songs) {
  int complete = 0, failed = 0, paused = 0, waiting = 0;
  for (const auto& song : songs) {
    switch (song.state) {
      case download_state::kComplete:
        ++complete;
        break;
      case download_state::kFailed:
        ++failed;
        break;
      case download_state::kPaused:
        ++paused;
        break;
      case download_state::kWaiting:
      case download_state::kDownloading:
      case download_state::kRestartable:
        ++waiting;
        break;
      default:
        break;
    }
  }
  std::printf("%d complete, %d failed, %d paused, %d waiting\n", complete, failed, paused, waiting);
  for (const auto& song : songs) {
    if (!EndedWithAProblem(song)) continue;
    const bool isFailed = song.state == download_state::kFailed;
    std::printf("task %d %s: %s: %s\n", song.taskId, isFailed ? "failed" : "stopped",
                WideToUtf8(song.name).c_str(),
                song.reason.empty() ? "the service gave no reason" : WideToUtf8(song.reason).c_str());
  }
}

}  // namespace

int List(const Arguments&) {
  auto services = OpenServices(false);
  if (!services) return kExitFailed;
  AwaitFirstPoll(*services);
  // Without the service the rows would show only their stored state, with no progress.
  if (auto unreachable = services->downloads().ServiceUnreachable()) {
    PrintError(*unreachable);
    return kExitFailed;
  }
  PrintList(SongsByPriority(*services));
  return kExitOk;
}

int Start(const Arguments& args) {
  auto services = OpenServices(false);
  if (!services) return kExitFailed;
  std::vector<std::int32_t> ids;
  if (!ParseTaskIds(args, *services, ids)) return kExitUsage;
  // This process runs no download, so a start queues the download again: it becomes waiting
  // and runs when 'wait' (or the windowed client) runs the list.
  for (const auto id : ids) services->downloads().QueueStart(id);
  const bool applied = WaitForRows(
      services->downloads(),
      [&](const RowsSnapshot& rows) {
        for (const auto id : ids) {
          const DownloadRow* row = FindRow(rows, id);
          if (row && row->state != download_state::kWaiting) return false;
        }
        return true;
      },
      kCommandWait);
  if (!applied) {
    PrintError("the downloads were not queued in time");
    return kExitFailed;
  }
  for (const auto id : ids) std::printf("task %d: waiting\n", id);
  return kExitOk;
}

int Pause(const Arguments& args) {
  auto services = OpenServices(false);
  if (!services) return kExitFailed;
  std::vector<std::int32_t> ids;
  if (!ParseTaskIds(args, *services, ids)) return kExitUsage;
  // Only a running download can be paused; downloads run only while 'wait' or the windowed
  // client runs, and those hold the list, so here nothing is running.
  for (const auto id : ids) {
    const auto item = services->downloads().FindById(id);
    std::printf(
        "task %d is %s, not downloading: nothing to pause (to pause a running "
        "download, type 'pause %d' into the running 'tunehaul-cli wait')\n",
        id, StateName(item ? item->state : download_state::kDeleted), id);
  }
  return kExitOk;
}

int Top(const Arguments& args) {
  auto services = OpenServices(false);
  if (!services) return kExitFailed;
  std::vector<std::int32_t> ids;
  if (!ParseTaskIds(args, *services, ids)) return kExitUsage;
  services->downloads().Reorder(ids);
  const bool applied = WaitForRows(
      services->downloads(),
      [&](const RowsSnapshot&) {
        const auto items = services->downloads().Items();
        for (std::size_t i = 0; i < ids.size(); ++i) {
          if (i >= items.size() || items[i].id != ids[i]) return false;
        }
        return true;
      },
      kCommandWait);
  if (!applied) {
    PrintError("the list was not reordered in time");
    return kExitFailed;
  }
  PrintList(SongsByPriority(*services));
  return kExitOk;
}

int Delete(const Arguments& args) {
  auto services = OpenServices(false);
  if (!services) return kExitFailed;
  std::vector<std::int32_t> ids;
  if (!ParseTaskIds(args, *services, ids)) return kExitUsage;
  const bool files = args.Has("files");
  services->songs().RemoveSongs(files, ids);
  for (const auto id : ids) std::printf("task %d deleted%s\n", id, files ? " with its files" : "");
  return kExitOk;
}

namespace {

// A command typed into a running 'wait': the list commands, carried out by this process's
// scheduler, so that running downloads can be paused and moved.
void RunTypedCommand(const std::string& line, ClientServices& services) {
  static const std::map<std::string, CommandSyntax> kTyped = {
      {"pause", {}}, {"start", {}}, {"top", {}}, {"delete", {{}, {"files"}}}, {"list", {}},
  };
  std::vector<std::string> words;
  std::istringstream split(line);
  for (std::string word; split >> word;) words.push_back(word);
  if (words.empty()) return;
  auto args = ParseArguments(words, kTyped);
  if (!args) {
    PrintError(args.error().message + " (type pause, start, top, delete or list with task ids)");
    return;
  }
  if (args->command == "list") {
    PrintList(SongsByPriority(services));
    return;
  }
  std::vector<std::int32_t> ids;
  if (!ParseTaskIds(*args, services, ids)) return;
  if (args->command == "top") {
    services.downloads().Reorder(ids);
  } else if (args->command == "delete") {
    for (const auto id : ids) services.songs().RemoveSong(args->Has("files"), id);
  } else {
    for (const auto id : ids) {
      if (args->command == "pause") {
        services.downloads().QueuePause(id);
      } else {
        services.downloads().QueueStart(id);
      }
    }
  }
  std::printf("%s: queued\n", line.c_str());
}

}  // namespace

int Wait(const Arguments& args) {
  std::chrono::seconds limit{0};
  if (const auto timeout = args.Value("timeout")) {
    auto seconds = ParseNumber(*timeout, "--timeout", 1, 30 * 24 * 3600);
    if (!seconds) {
      PrintError(seconds.error().message);
      return kExitUsage;
    }
    limit = std::chrono::seconds(*seconds);
  }
  auto services = OpenServices(true, /*usesService=*/true);
  if (!services) return kExitFailed;

  // The automatic login began before the scheduler, which starts nothing until it has its
  // answer.
  if (!services->AutoLoginStarted()) {
    std::printf(
        "not logged in: downloads the server must authorize will fail "
        "(log in with 'tunehaul-cli login')\n");
  } else {
    const LoginState login = services->WaitForLogin(std::chrono::seconds(kLoginWaitSeconds));
    if (login == LoginFailed) {
      std::printf("the kept login failed (%s): downloads the server must authorize will fail\n",
                  services->account().LastLoginProblemText().c_str());
    } else if (login == LoginPending) {
      std::printf("the login has no answer yet: the downloads wait for it\n");
    }
  }

  std::atomic<bool> stopRequested{false};
  platform::StopSignals signals;
  signals.Start([&stopRequested] { stopRequested = true; });

  // On a terminal each running song has a progress bar, redrawn in place below the lines
  // printed so far, and a song's line comes when its state changes. Piped, there are no bars,
  // and a song's line comes again at every tenth of its progress.
  const bool live = platform::StandardOutputIsTerminal();
  LiveProgress bars(stdout);
  const int columns = platform::StandardOutputColumns().value_or(80) - 1;

  AwaitFirstPoll(*services);
  const auto started = std::chrono::steady_clock::now();
  // What was last shown per task: state and tenth of the progress.
  std::map<std::int32_t, std::pair<std::int32_t, int>> shown;
  // The server outage last shown: checks that found no server (0: none).
  int outageShown = 0;
  int exitCode = kExitOk;
  platform::InputLines typed;
  for (;;) {
    if (typed.ended()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    } else if (const auto line = typed.Next(std::chrono::milliseconds(250))) {
      bars.Erase();
      RunTypedCommand(*line, *services);
    }
    bool active = false;
    const std::vector<DownloadRow> songs = SongsByPriority(*services);
    std::vector<const DownloadRow*> changed;
    std::vector<std::string> barLines;
    for (const auto& song : songs) {
      const DownloadRow& row = song;
      active = active || IsActive(row.state);
      if (live && row.state == download_state::kDownloading) {
        barLines.push_back(ProgressBarLine(row, columns));
      }
      const int tenth = live ? 0 : static_cast<int>(row.percent / 10);
      const auto now = std::make_pair(row.state, tenth);
      const auto last = shown.find(row.taskId);
      if (last != shown.end() && last->second == now) continue;
      shown[row.taskId] = now;
      changed.push_back(&song);
    }
    bars.Erase();
    for (const DownloadRow* song : changed) PrintSong(*song);
    const std::optional<CheckOutage> outage = services->downloads().Outage();
    if (outage && outage->failures != outageShown) {
      std::printf("downloads wait: %s\n", outage->text.c_str());
    } else if (!outage && outageShown != 0) {
      std::printf("the song-library server answers again\n");
    }
    outageShown = outage ? outage->failures : 0;
    if (live) bars.Draw(barLines);
    std::fflush(stdout);
    // The scheduler starts waiting downloads at its next poll; wait for one before judging
    // an empty running set as the end.
    const bool settled = std::chrono::steady_clock::now() - started > std::chrono::seconds(1);
    if (!active && settled) break;
    if (stopRequested) {
      bars.Erase();
      std::printf("stopping: running downloads are stopped and resume at the next run\n");
      exitCode = kExitFailed;
      break;
    }
    if (limit.count() > 0 && std::chrono::steady_clock::now() - started > limit) {
      bars.Erase();
      std::printf("time is up; the downloads not finished resume at the next run\n");
      exitCode = kExitTimedOut;
      break;
    }
  }
  bars.Erase();
  const std::vector<DownloadRow> songs = SongsByPriority(*services);
  PrintSummary(songs);
  if (exitCode == kExitOk) {
    for (const auto& song : songs) {
      if (EndedWithAProblem(song)) exitCode = kExitFailed;
    }
  }
  return exitCode;
}

}  // namespace tunehaul::cli
