// What the commands of tunehaul-cli share: opening the client's parts with a clear message when
// that fails, the names of download states, and the lines that show a download.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "client/app/client_services.h"
#include "client/cli/cli_args.h"
#include "client/downloads/downstate_listener.h"

namespace tunehaul::cli {

// Exit codes.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitTimedOut = 3;

// Prints "tunehaul-cli: <message>" to standard error.
void PrintError(const std::string& message);

// The client's parts, or nullptr after the reason was printed. With `runDownloads` false no
// download starts in this process (see ClientServicesOptions); with it true the automatic login
// begins before the downloads. With `usesService` the download service is started in the
// background at once (commands that create or run tasks).
// With `schedules` false the download manager runs no scheduler (a command that only adds).
std::unique_ptr<ClientServices> OpenServices(bool runDownloads, bool usesService = false,
                                             bool schedules = true);

// "downloading", "paused", "complete", "waiting", "failed", ...
const char* StateName(std::int32_t state);

// One line for a song of the download list: task id, state, percent, speed, time left, size,
// name and singer. The size is the service's, or the catalogue's (`catalogueSize`) while the
// service does not know it yet.
std::string DownloadLine(const DownloadRow& row, std::int64_t catalogueSize);

// Task ids from the operands, each once in the order first given; every id must be a download
// of the list. Prints what is wrong and returns false otherwise.
bool ParseTaskIds(const Arguments& args, ClientServices& services, std::vector<std::int32_t>& ids);

}  // namespace tunehaul::cli
