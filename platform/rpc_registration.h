// Class registration of local servers in the class-registration hive, as "RegServer" writes it
// and "UnregServer" removes it, and the lookup activation makes: per user first, then
// machine-wide. Layout (below the hive root):
//
//   <ProgID>                      default = description;  subkey CLSID (default = {clsid})
//   <VersionIndependentProgID>    default = description;  subkeys CLSID, CurVer (= ProgID)
//   CLSID\{clsid}                 default = description;  value AppID = {appid}
//   CLSID\{clsid}\ProgID, \VersionIndependentProgID, \TypeLib (default values), \Programmable
//   CLSID\{clsid}\LocalServer32   default = "<quoted executable path>" [arguments]
//   AppID\{appid}                 default = server name; value LocalService for a system service
//   AppID\<executable file name>  value AppID = {appid}
//
// The server name names the server's socket folder (rpc_transport.h): per user when the AppID
// has no LocalService value, system-wide (named after the service) when it has one.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"
#include "platform/rpc_transport.h"
#include "platform/rpc_types.h"
#include "platform/text.h"

namespace platform {

enum class RegistrationScope { kPerUser, kMachine };

struct RpcClassRegistration {
  Guid clsid;
  WString description;                 // "CATL_DOWNCOREMGR Class"
  WString progId;                      // "ZFPlatformService.CATL_DOWNCOREMGR.1"
  WString versionIndependentProgId;    // "ZFPlatformService.CATL_DOWNCOREMGR"
  std::filesystem::path executable;    // absolute
  std::vector<std::string> arguments;  // written after the quoted path (none for the service)
  Guid appId;
  std::optional<Guid> typeLib;
};

struct RpcAppIdRegistration {
  Guid appId;
  WString serverName;                   // default value of AppID\{appid}: "ZFPlatformService"
  WString executableName;               // "ZFPlatformService.EXE"
  std::optional<WString> localService;  // set in service mode: the service name
};

Status RegisterClass(const RpcClassRegistration& reg, RegistrationScope scope);
// Removes what RegisterClass wrote; keys already missing are no error.
Status UnregisterClass(const RpcClassRegistration& reg, RegistrationScope scope);
Status RegisterAppId(const RpcAppIdRegistration& reg, RegistrationScope scope);
Status UnregisterAppId(const RpcAppIdRegistration& reg, RegistrationScope scope);

// Where activation finds a class's server.
struct RpcClassLocation {
  std::string serverName;            // names the socket folder
  RpcScope scope = RpcScope::kUser;  // kSystem when the AppID names a LocalService
  std::vector<std::string> command;  // executable and arguments from LocalServer32
};

// Looks the class up, per user first, then machine-wide. Errors carry REGDB_E_CLASSNOTREG when
// the class or its LocalServer32 is missing or malformed.
Result<RpcClassLocation> LookupClass(const Guid& clsid);

// Splits a LocalServer32 text: a quoted or bare executable path, then arguments separated by
// blanks (double quotes group, as the shell does without escapes). nullopt for an empty text
// or an unbalanced quote.
std::optional<std::vector<std::string>> ParseServerCommand(WStringView text);
// The LocalServer32 text for an executable and its arguments.
WString FormatServerCommand(const std::filesystem::path& executable,
                            const std::vector<std::string>& arguments);

}  // namespace platform
