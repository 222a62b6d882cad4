/*
 * Implements the helpers the tunehaul-cli commands share. OpenServices builds ClientServices from
 * a command's flags, sends the client's messages to standard error and prints each startup
 * problem. StateName and DownloadLine turn a download row into a fixed-column line of text.
 * ParseTaskIds checks task-id operands against the download manager before a command acts on them.
 * Failures go through PrintError, so they share one prefix.
 */
#include "client/cli/cli_common.h"

#include <algorithm>
#include <cstdio>

#include "client/cli/cli_texts.h"
#include "client/downloads/download_item.h"
#include "client/downloads/download_names.h"
#include "client/web/format.h"
#include "platform/text.h"

namespace tunehaul::cli {

using platform::WideToUtf8;

void PrintError(const std::string& message) {
  std::fprintf(stderr, "tunehaul-cli: %s\n", message.c_str());
}

std::unique_ptr<ClientServices> OpenServices(bool runDownloads, bool usesService, bool schedules) {
  ClientServicesOptions options;
  options.runDownloads = runDownloads;
  options.startService = usesService;
  options.runScheduler = schedules;
  // A process that runs downloads logs in before its scheduler starts, so that no download is
  // tried before the login has its answer.
  options.autoLogin = runDownloads;
  // Messages the client would show in a window become lines on standard error: the caption in
  // brackets, then the text passed through Explained.
  options.showMessage = [](platform::WStringView text, platform::WStringView caption) {
    std::fprintf(stderr, "[%s] %s\n", WideToUtf8(caption).c_str(), Explained(text).c_str());
  };
  auto services = ClientServices::Create(std::move(options));
  if (!services) {
    PrintError(services.error().message);
    return nullptr;
  }
  // Startup problems are only printed: the services are still returned and the command goes on.
  for (const std::string& problem : (*services)->Problems()) PrintError(problem);
  return std::move(*services);
}

const char* StateName(std::int32_t state) {
  switch (state) {
    case download_state::kDownloading:
      return "downloading";
    case download_state::kPaused:
      return "paused";
    case download_state::kRestartable:
      return "stopped";
    case download_state::kComplete:
      return "complete";
    case download_state::kDeleted:
      return "deleted";
    case download_state::kWaiting:
      return "waiting";
    case download_state::kFailed:
      return "failed";
    default:
      return "unknown";
  }
}

std::string DownloadLine(const DownloadRow& row, std::int64_t catalogueSize) {
  // A row whose service size is still 0 or below falls back to the catalogue size, and a negative
  // catalogue size shows as 0. For example, fileSize 0 with catalogueSize 4194304 shows 4194304
  // bytes as formatted by FormatSize.
  const std::int64_t size =
      row.fileSize > 0 ? row.fileSize : std::max<std::int64_t>(0, catalogueSize);
  // The buffer holds the fixed-width columns; snprintf cuts a longer result rather than writing
  // past the 96 bytes.
  char numbers[96];
  std::snprintf(numbers, sizeof numbers, "%6d  %-11s %5.1f%%  %10s  %8s  %7s", row.taskId,
                StateName(row.state), static_cast<double>(row.percent),
                WideToUtf8(FormatSpeed(row.speed)).c_str(),
                WideToUtf8(FormatDuration(static_cast<std::uint32_t>(row.remaining))).c_str(),
                WideToUtf8(FormatSize(static_cast<std::uint64_t>(size))).c_str());
  std::string line = numbers;
  line += "  " + WideToUtf8(row.name);
  if (!row.singer.empty()) line += " - " + WideToUtf8(row.singer);
  return line;
}

bool ParseTaskIds(const Arguments& args, ClientServices& services, std::vector<std::int32_t>& ids) {
  if (args.operands.empty()) {
    PrintError("'" + args.command + "' needs the task ids of downloads (see 'tunehaul-cli list')");
    return false;
  }
  for (const auto& operand : args.operands) {
    // The first operand that is not a number from 1 to INT32_MAX, or names no download, stops the
    // parse with false; `ids` then keeps the ids accepted before it.
    auto id = ParseNumber(operand, "a task id", 1, INT32_MAX);
    if (!id) {
      PrintError(id.error().message);
      return false;
    }
    // The id is looked up in the download manager, so a task deleted since the user's last 'list'
    // is refused here.
    if (!services.downloads().FindById(static_cast<std::int32_t>(*id))) {
      PrintError("no download has task id " + operand + " (see 'tunehaul-cli list')");
      return false;
    }
    // A task named twice counts once, at its first place.
    if (std::find(ids.begin(), ids.end(), *id) == ids.end()) {
      ids.push_back(static_cast<std::int32_t>(*id));
    }
  }
  return true;
}

}  // namespace tunehaul::cli
