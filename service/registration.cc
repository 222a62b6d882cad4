#include "service/registration.h"

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include "platform/file_io.h"
#include "platform/folders.h"
#include "platform/registry.h"
#include "platform/rpc_registration.h"
#include "platform/service_control.h"
#include "platform/text.h"
#include "platform/user_identity.h"
#include "service/host_log.h"
#include "service/interfaces.h"
#include "service/names.h"

namespace zfps {
namespace {

namespace fs = std::filesystem;
using platform::HRESULT;
using platform::RegistrationScope;
using platform::RegistryHive;
using platform::RegistryKey;
using platform::WString;

// An HRESULT from a Win32-style error number.
constexpr HRESULT FromWin32(unsigned code) {
  return static_cast<HRESULT>(0x80070000U | (code & 0xFFFFU));
}
constexpr HRESULT kRegistryWriteFailed = FromWin32(1013);  // ERROR_CANTWRITE
constexpr HRESULT kServiceDeleteFailed = FromWin32(1072);  // ERROR_SERVICE_MARKED_FOR_DELETE
constexpr HRESULT kServiceCreateFailed = FromWin32(1053);  // ERROR_SERVICE_REQUEST_TIMEOUT
// A unit file longer than this is not one of ours to edit.
constexpr std::uint64_t kMaxUnitBytes = 1 << 20;

// Where class registrations go: root registers for the whole machine (the package's
// installation, the system service), so that every user's client finds the service; any other
// user for themselves.
RegistrationScope Scope() {
  return platform::ProcessIsRoot() ? RegistrationScope::kMachine : RegistrationScope::kPerUser;
}
RegistryHive Hive(RegistrationScope scope) {
  return scope == RegistrationScope::kMachine ? RegistryHive::kClassesRootMachine
                                              : RegistryHive::kClassesRoot;
}

platform::RpcAppIdRegistration AppIdRegistration(bool withLocalService) {
  platform::RpcAppIdRegistration reg{kAppId, kServiceNameW, kExecutableNameW, std::nullopt};
  if (withLocalService) reg.localService = WString(kServiceNameW);
  return reg;
}

std::vector<platform::RpcClassRegistration> ClassRegistrations(const fs::path& exe) {
  std::vector<platform::RpcClassRegistration> regs;
  for (const auto& itf : Interfaces()) {
    // A class with a second interface is registered once.
    const bool seen = std::any_of(regs.begin(), regs.end(),
                                  [&itf](const auto& reg) { return reg.clsid == itf.clsid; });
    if (seen) continue;
    const WString name = platform::Utf8ToWide(itf.className);
    platform::RpcClassRegistration reg;
    reg.clsid = itf.clsid;
    reg.description = name + u" Class";
    reg.versionIndependentProgId = WString(kProgIdPrefix) + name;
    reg.progId = reg.versionIndependentProgId + u".1";
    reg.executable = exe;
    reg.appId = kAppId;
    reg.typeLib = kTypeLibId;
    regs.push_back(std::move(reg));
  }
  return regs;
}

bool SetDefault(RegistryHive hive, const WString& path, const WString& value) {
  auto key = RegistryKey::Create(hive, path);
  return key && key->SetString(u"", value);
}

// The type library and the interfaces it describes.
bool RegisterTypeLib(RegistrationScope scope, const fs::path& exe) {
  const RegistryHive hive = Hive(scope);
  const WString lib = u"TypeLib\\" + kTypeLibId.ToWide() + u"\\" + kTypeLibVersion;
  bool ok = SetDefault(hive, lib, kTypeLibName);
  ok = ok && SetDefault(hive, lib + u"\\0\\linux64", platform::FromPath(exe));
  ok = ok && SetDefault(hive, lib + u"\\FLAGS", u"0");
  for (const auto& itf : Interfaces()) {
    const WString key = u"Interface\\" + itf.iid.ToWide();
    ok = ok && SetDefault(hive, key, platform::Utf8ToWide(itf.name));
    auto typeLib = RegistryKey::Create(hive, key + u"\\TypeLib");
    ok = ok && typeLib && typeLib->SetString(u"", kTypeLibId.ToWide()) &&
         typeLib->SetString(u"Version", kTypeLibVersion);
  }
  return ok;
}

void UnregisterTypeLib(RegistrationScope scope) {
  const RegistryHive hive = Hive(scope);
  RegistryKey::DeleteTree(hive, u"TypeLib\\" + kTypeLibId.ToWide());
  for (const auto& itf : Interfaces()) {
    RegistryKey::DeleteTree(hive, u"Interface\\" + itf.iid.ToWide());
  }
}

HRESULT RegisterClassesAndTypeLib(RegistrationScope scope, const fs::path& exe) {
  for (const auto& reg : ClassRegistrations(exe)) {
    if (auto st = platform::RegisterClass(reg, scope); !st.ok()) {
      LogError(st.error().message);
      return kRegistryWriteFailed;
    }
  }
  if (!RegisterTypeLib(scope, exe)) {
    LogError("cannot register the type library");
    return kRegistryWriteFailed;
  }
  return platform::S_OK;
}

void UnregisterClassesAndTypeLib(RegistrationScope scope, const fs::path& exe) {
  for (const auto& reg : ClassRegistrations(exe)) (void)platform::UnregisterClass(reg, scope);
  UnregisterTypeLib(scope);
}

bool UnitDirOverridden() {
  const char* dir = std::getenv(kUnitDirVariable);
  return dir && *dir;
}

// The systemctl that manages the unit: $ZFPS_SYSTEMCTL, else systemctl for the real unit folders;
// none for a test's unit folder, which has no systemd behind it.
std::optional<std::string> SystemctlProgram() {
  if (const char* program = std::getenv(kSystemctlVariable); program && *program) return program;
  if (UnitDirOverridden()) return std::nullopt;
  return std::string("systemctl");
}

// Runs systemctl (of the user's units unless root) with `args`: true when it ran and succeeded,
// or when there is no systemctl for the unit folder; otherwise false, with the reason logged.
bool Systemctl(const std::vector<std::string>& args) {
  const std::optional<std::string> program = SystemctlProgram();
  if (!program) return true;
  if (platform::Status ran = platform::RunSystemctl(*program, args); !ran) {
    LogError(ran.error().message);
    return false;
  }
  return true;
}

fs::path WantsLink() {
  const std::string target = platform::ProcessIsRoot() ? kSystemWantedBy : kUserWantedBy;
  return UnitFolder() / (target + ".wants") / kUnitFileName;
}

// Removes the installed service: stops it, disables it and deletes its unit. Nothing installed
// is success.
HRESULT RemoveService() {
  std::error_code ec;
  const fs::path unit = UnitPath();
  if (!fs::exists(fs::symlink_status(unit, ec))) return platform::S_OK;
  // A unit that cannot be stopped is still deleted, as an installed service is.
  if (!Systemctl({"stop", kUnitFileName})) LogError(kTextStopService);
  fs::remove(WantsLink(), ec);
  if (!fs::remove(unit, ec) || ec) {
    LogError(kTextDeleteService);
    return kServiceDeleteFailed;
  }
  (void)Systemctl({"daemon-reload"});
  return platform::S_OK;
}

// systemd's quoting of one ExecStart word.
std::string QuoteForUnit(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  return out + "\"";
}

platform::Status WriteUnit(const fs::path& exe) {
  const std::string content =
      std::string("[Unit]\n") + "Description=" + kServiceDescription +
      "\n\n[Service]\nType=notify\nExecStart=" + QuoteForUnit(exe.string()) +
      "\n\n[Install]\nWantedBy=" + (platform::ProcessIsRoot() ? kSystemWantedBy : kUserWantedBy) +
      "\n";
  std::error_code ec;
  fs::create_directories(UnitFolder(), ec);
  if (!fs::is_directory(UnitFolder(), ec)) return platform::Error{kTextOpenManager, ENOENT};
  if (platform::Status written = platform::WriteFileAtomically(UnitPath(), content); !written) {
    return platform::Error{kTextStartService, written.error().code};
  }
  return {};
}

// Enables the unit (the link that stands for automatic start): true when the link was made, false
// when it was there already.
platform::Result<bool> EnableUnit() {
  std::error_code ec;
  const fs::path link = WantsLink();
  fs::create_directories(link.parent_path(), ec);
  if (fs::is_symlink(fs::symlink_status(link, ec))) return false;
  fs::create_symlink(UnitPath(), link, ec);
  if (ec) return platform::Error{kTextStartService, ec.value()};
  return true;
}

HRESULT CreateService(const fs::path& exe) {
  std::error_code ec;
  if (fs::exists(UnitPath(), ec)) return platform::S_OK;
  if (auto st = WriteUnit(exe); !st.ok()) {
    LogError(st.error().message);
    return kServiceCreateFailed;
  }
  if (auto enabled = EnableUnit(); !enabled.ok()) {
    LogError(kTextStartService);
    return kServiceCreateFailed;
  }
  (void)Systemctl({"daemon-reload"});
  return platform::S_OK;
}

// The words that follow a "-" or "/" in the command line, each up to the next blank, tab or end.
std::vector<WString> SwitchTokens(const std::string& line) {
  std::vector<WString> tokens;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] != '-' && line[i] != '/') continue;
    std::size_t end = i + 1;
    while (end < line.size() && line[end] != ' ' && line[end] != '\t') ++end;
    tokens.push_back(platform::Utf8ToWide(std::string_view(line).substr(i + 1, end - i - 1)));
  }
  return tokens;
}

}  // namespace

Switch ParseSwitch(const std::vector<std::string>& args) {
  std::string line;
  for (const auto& a : args) {
    if (!line.empty()) line += ' ';
    line += a;
  }
  const std::vector<WString> tokens = SwitchTokens(line);
  // The first pass looks for both registration switches; the earlier one in the line wins.
  for (const WString& token : tokens) {
    if (platform::EqualsIgnoreCase(token, kSwitchUnregServer)) return Switch::kUnregServer;
    if (platform::EqualsIgnoreCase(token, kSwitchRegServer)) return Switch::kRegServer;
  }
  for (const WString& token : tokens) {
    if (platform::EqualsIgnoreCase(token, kSwitchService)) return Switch::kService;
  }
  return Switch::kNone;
}

fs::path UnitFolder() {
  if (const char* dir = std::getenv(kUnitDirVariable); dir && *dir) return dir;
  if (platform::ProcessIsRoot()) return kSystemUnitDir;
  return platform::ConfigHome() / "systemd" / "user";
}

fs::path UnitPath() {
  return UnitFolder() / kUnitFileName;
}

HRESULT RunRegServer(const InstallContext& ctx) {
  if (HRESULT hr = RemoveService(); platform::Failed(hr)) return hr;
  const RegistrationScope scope = Scope();
  if (auto st = platform::RegisterAppId(AppIdRegistration(false), scope); !st.ok()) {
    LogError(st.error().message);
    return kRegistryWriteFailed;
  }
  return RegisterClassesAndTypeLib(scope, ctx.executable);
}

HRESULT RunUnregServer(const InstallContext& ctx) {
  std::vector<RegistrationScope> scopes{RegistrationScope::kPerUser};
  if (platform::ProcessIsRoot()) scopes.push_back(RegistrationScope::kMachine);
  for (RegistrationScope scope : scopes) UnregisterClassesAndTypeLib(scope, ctx.executable);
  if (HRESULT hr = RemoveService(); platform::Failed(hr)) return hr;
  for (RegistrationScope scope : scopes) {
    (void)platform::UnregisterAppId(AppIdRegistration(true), scope);
  }
  return platform::S_OK;
}

HRESULT RunServiceSwitch(const InstallContext& ctx) {
  if (HRESULT hr = RemoveService(); platform::Failed(hr)) return hr;
  const RegistrationScope scope = Scope();
  if (auto st = platform::RegisterAppId(AppIdRegistration(true), scope); !st.ok()) {
    LogError(st.error().message);
    return kRegistryWriteFailed;
  }
  if (HRESULT hr = CreateService(ctx.executable); platform::Failed(hr)) return hr;
  return RegisterClassesAndTypeLib(scope, ctx.executable);
}

std::optional<std::string> ReadLocalService() {
  auto key = RegistryKey::Open(RegistryHive::kClassesRoot, u"AppID\\" + kAppId.ToWide(),
                               platform::RegistryAccess::kRead);
  if (!key) {
    key = RegistryKey::Open(RegistryHive::kClassesRootMachine, u"AppID\\" + kAppId.ToWide(),
                            platform::RegistryAccess::kRead);
  }
  if (!key) return std::nullopt;
  auto value = key->QueryString(kLocalServiceValue, 260);
  return value ? platform::WideToUtf8(*value) : std::string();
}

std::string SetUnitDescription(std::string_view unit, std::string_view description) {
  const std::string setting = "Description=" + std::string(description);
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < unit.size();) {
    const std::size_t end = std::min(unit.find('\n', at), unit.size());
    lines.emplace_back(unit.substr(at, end - at));
    at = end + 1;
  }
  bool inUnit = false;
  bool set = false;
  std::optional<std::size_t> firstUnit;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Blanks, tabs and CRs go at both ends of a line and of a key.
    const std::string_view line =
        platform::Trim(lines[i], platform::kBlanksAndCr, platform::kBlanksAndCr);
    if (!line.empty() && line.front() == '[') {
      inUnit = line == "[Unit]";
      if (inUnit && !firstUnit) firstUnit = i;
      continue;
    }
    const std::size_t equals = line.find('=');
    if (inUnit && equals != std::string_view::npos &&
        platform::Trim(line.substr(0, equals), platform::kBlanksAndCr, platform::kBlanksAndCr) ==
            "Description") {
      lines[i] = setting;
      set = true;
    }
  }
  if (!set && firstUnit) {
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(*firstUnit) + 1, setting);
  } else if (!set) {
    lines.insert(lines.begin(), {"[Unit]", setting, ""});
  }
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    text += lines[i];
    // The original's last line keeps its ending (or its lack of one).
    if (i + 1 < lines.size() || unit.empty() || unit.back() == '\n') text += '\n';
  }
  return text;
}

platform::Result<UnitUpdate> ConfigureInstalledService() {
  UnitUpdate update;
  std::error_code ec;
  // An administrator may have linked the unit from elsewhere: the file itself is updated.
  fs::path unit = UnitPath();
  if (!fs::exists(unit, ec)) return update;
  update.installed = true;
  if (fs::is_symlink(fs::symlink_status(unit, ec))) unit = fs::canonical(unit, ec);
  const platform::Result<std::string> text = platform::ReadFileBounded(unit, kMaxUnitBytes);
  if (!text) return platform::Error{"cannot read " + unit.string() + ": " + text.error().message};
  const std::string wanted = SetUnitDescription(*text, kServiceDescription);
  if (wanted != *text) {
    if (platform::Status st = platform::WriteFileAtomically(unit, wanted); !st) {
      return platform::Error{"cannot write " + unit.string() + ": " + st.error().message};
    }
    update.changed = true;
  }
  const platform::Result<bool> enabled = EnableUnit();
  if (!enabled) {
    return platform::Error{"cannot enable " + unit.string() + ": " + enabled.error().message};
  }
  update.changed = update.changed || *enabled;
  // systemd reads a changed unit only when told to; an unchanged one needs nothing.
  if (update.changed && SystemctlProgram()) update.reloaded = Systemctl({"daemon-reload"});
  return update;
}

}  // namespace zfps
