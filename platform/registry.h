// The registry: keys and values in the hives of the current user, the machine and the class
// registrations, kept in text files (registry_store.h) that several processes share. Every
// operation reads the hive anew, so a value another process wrote is seen at once.
//
// Hive files: with TUNEHAUL_REGISTRY_DIR set, every hive lives in that folder
// (HKEY_CURRENT_USER.reg, HKEY_LOCAL_MACHINE.reg, HKEY_CLASSES_ROOT.reg; the per-user and the
// machine-wide class registrations then share one file). Otherwise the current user's hive and
// per-user class registrations are in $XDG_CONFIG_HOME/Tunehaul/registry/, the machine hive and
// machine-wide class registrations in /etc/tunehaul/registry/ (TUNEHAUL_MACHINE_REGISTRY_DIR
// names another folder).
//
// The current user's Run key is not kept in the hive: its values are XDG autostart entries
// (autostart.h), reached through the same RegistryKey interface.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include "platform/registry_store.h"
#include "platform/text.h"

namespace platform {

enum class RegistryHive {
  kCurrentUser,
  kLocalMachine,
  kClassesRoot,         // per-user registrations first, then machine-wide; writes per-user
  kClassesRootMachine,  // the machine-wide registrations only
};

enum class RegistryAccess { kRead, kReadWrite };

// The hive file that a hive's writes go to.
std::filesystem::path HiveWritePath(RegistryHive hive);

class RegistryKey {
 public:
  // Opens an existing key; nullopt when it does not exist, the path is malformed, or kReadWrite
  // was asked and this process may not change the hive (as a non-administrator may not write the
  // machine hive).
  static std::optional<RegistryKey> Open(RegistryHive hive, WStringView path,
                                         RegistryAccess access);
  // Opens the key for reading and writing, creating it and its parents when missing.
  static std::optional<RegistryKey> Create(RegistryHive hive, WStringView path);
  // Deletes a key with all its subkeys; false when it does not exist or cannot be deleted.
  static bool DeleteTree(RegistryHive hive, WStringView path);

  RegistryKey(RegistryKey&&) noexcept = default;
  RegistryKey& operator=(RegistryKey&&) noexcept = default;
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;

  // A string value (also an expandable one, unexpanded). nullopt when it is missing, not a
  // string, or when the text and its terminator would not fit maxChars characters, as a read
  // into a buffer that small fails.
  std::optional<WString> QueryString(WStringView name, size_t maxChars = 32768) const;
  bool SetString(WStringView name, WStringView value);
  std::optional<std::uint32_t> QueryDword(WStringView name) const;
  bool SetDword(WStringView name, std::uint32_t value);
  // False when the value does not exist or cannot be deleted.
  bool DeleteValue(WStringView name);

  std::vector<WString> ValueNames() const;
  std::vector<WString> SubKeyNames() const;

 private:
  RegistryKey(RegistryHive hive, KeyPath path, RegistryAccess access, bool autostart)
      : hive_(hive), path_(std::move(path)), access_(access), autostart_(autostart) {}

  const HiveValue* Find(const std::vector<HiveDocument>& docs, WStringView name) const;
  bool SetValue(HiveValue value);

  RegistryHive hive_;
  KeyPath path_;
  RegistryAccess access_;
  bool autostart_;  // the Run key: values are autostart entries
};

}  // namespace platform
