// The hive files behind the registry: one UTF-8 text file per hive, in the format described in
// docs/registry-format.md. HiveDocument parses and writes that format without losing anything it
// does not understand; HiveFile reads a hive from disk and applies changes to it under a lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "platform/text.h"

namespace platform {

// File names of the hives, in the registry folder.
inline constexpr char kCurrentUserHiveFile[] = "HKEY_CURRENT_USER.reg";
inline constexpr char kLocalMachineHiveFile[] = "HKEY_LOCAL_MACHINE.reg";
inline constexpr char kClassesRootHiveFile[] = "HKEY_CLASSES_ROOT.reg";
// Environment: one folder for every hive (tests), or only the machine-wide folder.
inline constexpr char kRegistryDirEnv[] = "TUNEHAUL_REGISTRY_DIR";
inline constexpr char kMachineRegistryDirEnv[] = "TUNEHAUL_MACHINE_REGISTRY_DIR";
inline constexpr char kDefaultMachineRegistryDir[] = "/etc/tunehaul/registry";
// Below $XDG_CONFIG_HOME: the per-user hives.
inline constexpr char kUserRegistrySubdir[] = "Tunehaul/registry";

// The longest key name the registry accepts, in UTF-16 units.
inline constexpr size_t kMaxKeyNameLength = 255;
// A hive file larger than this is refused rather than read.
inline constexpr std::uint64_t kMaxHiveBytes = 16 * 1024 * 1024;

// A key path split at its backslashes; empty for the root of the hive.
using KeyPath = std::vector<WString>;

// Splits "Software\Tunehaul" (a trailing backslash allowed) into its names. nullopt for an empty
// name inside the path (a leading or doubled backslash), a name with a control character or an
// unpaired surrogate, or a name longer than kMaxKeyNameLength. An empty text is the root.
std::optional<KeyPath> ParseKeyPath(WStringView path);

enum class HiveValueType { kString, kExpandString, kDword, kUnknown };

struct HiveValue {
  WString name;  // empty for the key's default value
  HiveValueType type = HiveValueType::kString;
  WString text;             // kString, kExpandString
  std::uint32_t dword = 0;  // kDword
};

// The content of one hive file. Keys and value names compare ignoring case and keep the case
// they were first written with. Lines that cannot be understood are kept and written back as
// they were, in place.
class HiveDocument {
 public:
  static HiveDocument Parse(std::string_view bytes);
  std::string Serialize() const;

  // A key exists when it has a section of its own or a subkey does.
  bool KeyExists(const KeyPath& key) const;
  // Creates the key and each missing parent.
  void EnsureKey(const KeyPath& key);
  // Removes the key with all its subkeys; false when it does not exist (or is the root).
  bool DeleteTree(const KeyPath& key);

  // nullptr when the key or the value does not exist. A value of a type this store does not
  // know is reported with kUnknown.
  const HiveValue* FindValue(const KeyPath& key, WStringView name) const;
  // Creates the key when missing; an existing value of that name keeps its name's case. False
  // for the root, which holds no values.
  bool SetValue(const KeyPath& key, HiveValue value);
  bool DeleteValue(const KeyPath& key, WStringView name);

  std::vector<WString> ValueNames(const KeyPath& key) const;
  std::vector<WString> SubKeyNames(const KeyPath& key) const;

 private:
  struct Line {
    std::optional<HiveValue> value;  // nullopt: a comment or a line kept verbatim
    std::string raw;                 // the line as read; empty once the value was changed
  };
  struct Section {
    std::optional<KeyPath> key;  // nullopt: lines before the first key, or after a bad header
    std::vector<Line> lines;
  };

  Section* FindSection(const KeyPath& key);
  const Section* FindSection(const KeyPath& key) const;
  // The key with each name spelt as already stored, where it is.
  KeyPath StoredCase(const KeyPath& key) const;

  bool bom_ = false;
  std::vector<Section> sections_{Section{}};  // sections_[0] holds the lines before any key
};

// One hive file on disk. Reads take the file as it is (writers replace it by a rename, so a
// reader sees either the old or the new file whole); changes run under an exclusive flock on a
// lock file beside the hive, so writers in other threads and processes never lose each other's
// values.
class HiveFile {
 public:
  // fileMode: permission bits of a new hive file; folderMode: of folders created for it.
  HiveFile(std::filesystem::path file, unsigned fileMode, unsigned folderMode);

  const std::filesystem::path& path() const { return file_; }

  // A missing file is an empty hive; an unreadable or oversized one is an error.
  Result<HiveDocument> Load() const;

  // Whether this process may change the hive: its folder (or the nearest existing ancestor,
  // which the folder would be created in) is writable and searchable, and an existing hive file
  // is writable. Judged with faccessat, so it follows the effective user.
  bool CanWrite() const;

  // Reads the hive under the lock, lets `change` edit it, and writes it back when `change`
  // returns true. Fails, leaving the file alone, when the hive cannot be read or `change`
  // returns false.
  Status Update(const std::function<bool(HiveDocument&)>& change) const;

 private:
  std::filesystem::path file_;
  unsigned fileMode_;
  unsigned folderMode_;
};

}  // namespace platform
