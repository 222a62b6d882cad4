// The command line's switches and what they do: class, AppID and type-library registration in
// the class-registration hive, and the systemd unit that stands for the installed service.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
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

// A unit's text with its description set: every "Description=" line of a [Unit] section becomes
// "Description=<description>"; without one, the line goes right after the first [Unit] header,
// and without a [Unit] section, a section with it goes first. Every other line stays as it is.
std::string SetUnitDescription(std::string_view unit, std::string_view description);

// What ConfigureInstalledService did.
struct UnitUpdate {
  bool installed = false;  // a unit was there
  bool changed = false;    // its file or its enabling link was written
  bool reloaded = false;   // systemctl daemon-reload ran and succeeded after the change
};
// Each run of the server: an installed unit gets the service's description and is enabled
// (automatic start); nothing else in it changes (an administrator's ExecStart stays). When that
// changed anything, systemd is told to reload (through $ZFPS_SYSTEMCTL or systemctl); a reload
// that cannot run or fails is logged, not an error. An error when the unit cannot be read or
// written.
platform::Result<UnitUpdate> ConfigureInstalledService();

}  // namespace zfps
