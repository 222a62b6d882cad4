/*
 * Writes and removes class and AppID registrations in a classes hive, and reads them back to find
 * a class's local server command and server name. RegisterClass writes the ProgID keys, then the
 * CLSID key with its AppID value, LocalServer32 command and optional TypeLib; the unregister
 * functions delete those trees. LookupClass reads from RegistryHive::kClassesRoot and caches each
 * result by CLSID, rereading when either hive file's identity changes. ParseServerCommand and
 * FormatServerCommand convert between the LocalServer32 text and an argument list.
 */
#include "platform/rpc_registration.h"

#include <map>
#include <mutex>

#include "platform/file_io.h"
#include "platform/registry.h"

namespace platform {
namespace {

constexpr char16_t kClsidKey[] = u"CLSID\\";
constexpr char16_t kAppIdKey[] = u"AppID\\";
constexpr char16_t kAppIdValue[] = u"AppID";
constexpr char16_t kLocalServerKey[] = u"LocalServer32";
constexpr char16_t kLocalServiceValue[] = u"LocalService";

// User scope writes kClassesRoot, the hive LookupClass reads; machine scope writes the
// machine-wide classes root.
RegistryHive HiveOf(RegistrationScope scope) {
  return scope == RegistrationScope::kMachine ? RegistryHive::kClassesRootMachine
                                              : RegistryHive::kClassesRoot;
}

Error WriteFailed(WStringView key) {
  return Error{"cannot write the registry key " + WideToUtf8(key), E_ACCESSDENIED};
}

// Creates `path` and sets its value `name` (the default value when empty) to `text`.
Status SetKeyValue(RegistryHive hive, const WString& path, WStringView name, WStringView text) {
  auto key = RegistryKey::Create(hive, path);
  if (!key || !key->SetString(name, text)) return WriteFailed(path);
  return {};
}

Status CreateKey(RegistryHive hive, const WString& path) {
  if (!RegistryKey::Create(hive, path)) return WriteFailed(path);
  return {};
}

bool KeyExists(RegistryHive hive, const WString& path) {
  return RegistryKey::Open(hive, path, RegistryAccess::kRead).has_value();
}

// Deletes a key tree when it exists; failing only when it exists and stays.
Status RemoveKey(RegistryHive hive, const WString& path) {
  // An empty path means an optional name such as a ProgID was not set, so there is nothing to
  // remove.
  if (path.empty() || !KeyExists(hive, path)) return {};
  if (!RegistryKey::DeleteTree(hive, path)) {
    return Error{"cannot delete the registry key " + WideToUtf8(path), E_ACCESSDENIED};
  }
  return {};
}

Error NotRegistered(const Guid& clsid, const std::string& why) {
  return Error{"class " + clsid.ToString() + " is not registered: " + why, REGDB_E_CLASSNOTREG};
}

}  // namespace

Status RegisterClass(const RpcClassRegistration& reg, RegistrationScope scope) {
  // The path is written inside double quotes, and ParseServerCommand treats any inner quote as a
  // toggle, which would split it. LookupClass also rejects a command whose executable is not
  // absolute.
  if (!reg.executable.is_absolute() || reg.executable.string().find('"') != std::string::npos) {
    return Error{
        "the server's path must be absolute and free of double quotes: " + reg.executable.string(),
        E_INVALIDARG};
  }
  const RegistryHive hive = HiveOf(scope);
  const WString clsid = reg.clsid.ToWide();
  const WString classKey = WString(kClsidKey) + clsid;
  // Each step returns on the first failure and leaves the keys written so far in place.
  if (!reg.progId.empty()) {
    if (auto s = SetKeyValue(hive, reg.progId, u"", reg.description); !s) return s;
    if (auto s = SetKeyValue(hive, reg.progId + u"\\CLSID", u"", clsid); !s) return s;
  }
  if (!reg.versionIndependentProgId.empty()) {
    const WString& vi = reg.versionIndependentProgId;
    if (auto s = SetKeyValue(hive, vi, u"", reg.description); !s) return s;
    if (auto s = SetKeyValue(hive, vi + u"\\CLSID", u"", clsid); !s) return s;
    if (!reg.progId.empty()) {
      // CurVer points the version-independent name at the versioned ProgID; without a ProgID it is
      // left out.
      if (auto s = SetKeyValue(hive, vi + u"\\CurVer", u"", reg.progId); !s) return s;
    }
  }
  if (auto s = SetKeyValue(hive, classKey, u"", reg.description); !s) return s;
  if (auto s = SetKeyValue(hive, classKey, kAppIdValue, reg.appId.ToWide()); !s) return s;
  if (!reg.progId.empty()) {
    if (auto s = SetKeyValue(hive, classKey + u"\\ProgID", u"", reg.progId); !s) return s;
  }
  if (!reg.versionIndependentProgId.empty()) {
    if (auto s = SetKeyValue(hive, classKey + u"\\VersionIndependentProgID", u"",
                             reg.versionIndependentProgId);
        !s) {
      return s;
    }
  }
  // Programmable is created as a key with no value.
  if (auto s = CreateKey(hive, classKey + u"\\Programmable"); !s) return s;
  if (auto s = SetKeyValue(hive, classKey + u"\\" + kLocalServerKey, u"",
                           FormatServerCommand(reg.executable, reg.arguments));
      !s) {
    return s;
  }
  if (reg.typeLib) {
    if (auto s = SetKeyValue(hive, classKey + u"\\TypeLib", u"", reg.typeLib->ToWide()); !s) {
      return s;
    }
  }
  return {};
}

Status UnregisterClass(const RpcClassRegistration& reg, RegistrationScope scope) {
  const RegistryHive hive = HiveOf(scope);
  // RemoveKey skips empty names, so a registration without ProgIDs removes only the CLSID tree.
  if (auto s = RemoveKey(hive, reg.progId); !s) return s;
  if (auto s = RemoveKey(hive, reg.versionIndependentProgId); !s) return s;
  return RemoveKey(hive, WString(kClsidKey) + reg.clsid.ToWide());
}

Status RegisterAppId(const RpcAppIdRegistration& reg, RegistrationScope scope) {
  const RegistryHive hive = HiveOf(scope);
  const WString appId = reg.appId.ToWide();
  const WString appKey = WString(kAppIdKey) + appId;
  if (auto s = SetKeyValue(hive, appKey, u"", reg.serverName); !s) return s;
  // Without a local service, a LocalService value already present is deleted, so LookupClass no
  // longer gives the class system scope.
  if (reg.localService) {
    if (auto s = SetKeyValue(hive, appKey, kLocalServiceValue, *reg.localService); !s) return s;
  } else if (auto key = RegistryKey::Open(hive, appKey, RegistryAccess::kReadWrite)) {
    if (key->QueryString(kLocalServiceValue)) key->DeleteValue(kLocalServiceValue);
  }
  if (!reg.executableName.empty()) {
    // Maps the executable's name to the AppID, as the value AppID under AppID\<name>.
    return SetKeyValue(hive, WString(kAppIdKey) + reg.executableName, kAppIdValue, appId);
  }
  return {};
}

Status UnregisterAppId(const RpcAppIdRegistration& reg, RegistrationScope scope) {
  const RegistryHive hive = HiveOf(scope);
  if (auto s = RemoveKey(hive, WString(kAppIdKey) + reg.appId.ToWide()); !s) return s;
  if (reg.executableName.empty()) return {};
  return RemoveKey(hive, WString(kAppIdKey) + reg.executableName);
}

namespace {

// Fails with REGDB_E_CLASSNOTREG for a missing LocalServer32 key or command, an unparsable or
// relative command, a malformed AppID text, or a server name IsValidServerName rejects.
Result<RpcClassLocation> LookupClassUncached(const Guid& clsid) {
  const WString classKey = WString(kClsidKey) + clsid.ToWide();
  auto server = RegistryKey::Open(RegistryHive::kClassesRoot, classKey + u"\\" + kLocalServerKey,
                                  RegistryAccess::kRead);
  if (!server) return NotRegistered(clsid, "no LocalServer32 key");
  auto commandText = server->QueryString(u"");
  if (!commandText) return NotRegistered(clsid, "LocalServer32 has no command");
  auto command = ParseServerCommand(*commandText);
  if (!command || !ToPath(Utf8ToWide((*command)[0])).is_absolute()) {
    return NotRegistered(clsid,
                         "LocalServer32 is not an absolute command: " + WideToUtf8(*commandText));
  }
  RpcClassLocation location;
  location.command = std::move(*command);
  // The default name is the executable's file name: /opt/app/bin/srv gives srv. A non-empty AppID
  // default value replaces it, and a non-empty LocalService replaces both and sets system scope.
  location.serverName = ToPath(Utf8ToWide(location.command[0])).filename().string();

  auto classKeyHandle =
      RegistryKey::Open(RegistryHive::kClassesRoot, classKey, RegistryAccess::kRead);
  std::optional<WString> appIdText;
  // A missing class key or AppID value, or an AppID without an AppID key, keeps the name from the
  // executable.
  if (classKeyHandle) appIdText = classKeyHandle->QueryString(kAppIdValue);
  if (appIdText) {
    auto appId = Guid::Parse(*appIdText);
    if (!appId) return NotRegistered(clsid, "malformed AppID " + WideToUtf8(*appIdText));
    auto app = RegistryKey::Open(RegistryHive::kClassesRoot, WString(kAppIdKey) + appId->ToWide(),
                                 RegistryAccess::kRead);
    if (app) {
      if (auto name = app->QueryString(u""); name && !name->empty()) {
        location.serverName = WideToUtf8(*name);
      }
      if (auto service = app->QueryString(kLocalServiceValue); service && !service->empty()) {
        location.scope = RpcScope::kSystem;
        location.serverName = WideToUtf8(*service);
      }
    }
  }
  if (!IsValidServerName(location.serverName)) {
    return NotRegistered(clsid, "unusable server name " + location.serverName);
  }
  return location;
}

// Where each class was found, with the identities of the class-registration files it was read
// from: every object of the client's pattern (create, call, release) activates afresh, and
// re-reading the registration each time would cost more than the call itself.
struct CachedLocation {
  std::optional<FileIdentity> userHive;
  std::optional<FileIdentity> machineHive;
  RpcClassLocation location;
};
std::mutex gLocationMutex;
std::map<std::string, CachedLocation> gLocations;  // by CLSID text; guarded by gLocationMutex

}  // namespace

Result<RpcClassLocation> LookupClass(const Guid& clsid) {
  const std::string id = clsid.ToString();
  // Identities are taken before the lookup. A hive written during the lookup thus stores an entry
  // with the older identity, and the next call reads the class again.
  const auto userHive = IdentifyFile(HiveWritePath(RegistryHive::kClassesRoot));
  const auto machineHive = IdentifyFile(HiveWritePath(RegistryHive::kClassesRootMachine));
  {
    std::lock_guard lock(gLocationMutex);
    auto it = gLocations.find(id);
    // An entry is reused only when both identities match those it was read with; otherwise the
    // class is read again.
    if (it != gLocations.end() && it->second.userHive == userHive &&
        it->second.machineHive == machineHive) {
      return it->second.location;
    }
  }
  // The read runs outside the lock, so two threads may read one class at once, and the later store
  // wins. Failures are not cached.
  auto found = LookupClassUncached(clsid);
  if (found) {
    std::lock_guard lock(gLocationMutex);
    gLocations[id] = CachedLocation{userHive, machineHive, *found};
  }
  return found;
}

std::optional<std::vector<std::string>> ParseServerCommand(WStringView text) {
  const std::string s = WideToUtf8(text);
  std::vector<std::string> parts;
  std::string current;
  bool inQuotes = false;
  bool inToken = false;
  // Quotes toggle quoting, are dropped and mark a token, so "" yields an empty argument; blanks
  // outside quotes end a token. E.g. "/opt/my app/srv" -x "" gives /opt/my app/srv, -x and an
  // empty argument.
  for (char c : s) {
    if (c == '"') {
      inQuotes = !inQuotes;
      inToken = true;
    } else if (!inQuotes && (c == ' ' || c == '\t')) {
      if (inToken) parts.push_back(std::move(current));
      current.clear();
      inToken = false;
    } else {
      current.push_back(c);
      inToken = true;
    }
  }
  // An unclosed quote, no words, or an empty first word (text starting with "") is rejected.
  if (inQuotes) return std::nullopt;
  if (inToken) parts.push_back(std::move(current));
  if (parts.empty() || parts[0].empty()) return std::nullopt;
  return parts;
}

WString FormatServerCommand(const std::filesystem::path& executable,
                            const std::vector<std::string>& arguments) {
  std::string text = "\"" + executable.string() + "\"";
  for (const std::string& arg : arguments) {
    // Empty arguments and ones with a blank are quoted, so ParseServerCommand reads each back as
    // one word.
    const bool quote = arg.empty() || arg.find_first_of(" \t") != std::string::npos;
    text += quote ? " \"" + arg + "\"" : " " + arg;
  }
  return Utf8ToWide(text);
}

}  // namespace platform
