// The command line's switches and what they do: class, AppID and type-library registration in
// the class-registration hive, and the systemd unit that stands for the installed service.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/hresult.h"
#include "platform/result.h"

namespace zfps {

enum class Switch { kNone, kRegServer, kUnregServer, kService };

// Scans the command line for tokens after "-" or "/", compared case-insensitively up to the
// next blank, tab or end: "UnregServer" and "RegServer" first, in one pass; "Service" in a second.
Switch ParseSwitch(const std::vector<std::string>& args);

// The executable's own path (for LocalServer32 and the unit's ExecStart).
struct InstallContext {
  std::filesystem::path executable;
};

platform::HRESULT RunRegServer(const InstallContext& ctx);
platform::HRESULT RunUnregServer(const InstallContext& ctx);
platform::HRESULT RunServiceSwitch(const InstallContext& ctx);

// Reads AppID\{appid}: nullopt when the key is missing; otherwise the LocalService value (empty
// when absent: local-server mode).
std::optional<std::string> ReadLocalService();

// The folder the unit goes to: $ZFPS_UNIT_DIR, else the system unit folder for root, else the
// user's systemd/user folder.
std::filesystem::path UnitFolder();
std::filesystem::path UnitPath();
// Rewrites an installed unit's description and enables it (each run of the server); nothing
// when no unit is installed. Failures are ignored by the caller.
platform::Status ConfigureInstalledService(const std::filesystem::path& executable);

}  // namespace zfps
