/*
 * Maps each registry hive to its backing text files and builds RegistryKey on top of HiveFile and
 * HiveDocument. Locate picks the files a hive reads, in order, and the single file it writes.
 * Every query reloads the read files through LoadAll and searches them in that order, so the first
 * file holding a value wins, while every write goes through HiveFile::Update on the write file
 * alone. The current user's Run key never reaches a hive file; its values go to the autostart
 * functions instead.
 */
#include "platform/registry.h"

#include <cstdlib>
#include <utility>

#include "platform/autostart.h"
#include "platform/folders.h"

namespace platform {
namespace fs = std::filesystem;
namespace {

// Per-user hive files are readable only by their owner; machine-wide ones are readable by every
// user.
constexpr unsigned kUserFileMode = 0600;
constexpr unsigned kUserFolderMode = 0700;
constexpr unsigned kMachineFileMode = 0644;
constexpr unsigned kMachineFolderMode = 0755;

// The files behind one hive: read in order, the first one written.
struct HiveSet {
  std::vector<HiveFile> reads;
  HiveFile write;
};

// An unset or empty variable yields nullopt, so the caller falls back to its default folder.
std::optional<fs::path> EnvFolder(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] == '\0') return std::nullopt;
  return fs::path(value);
}

HiveFile UserHive(const char* fileName) {
  fs::path folder = EnvFolder(kRegistryDirEnv).value_or(ConfigHome() / kUserRegistrySubdir);
  return HiveFile(folder / fileName, kUserFileMode, kUserFolderMode);
}

HiveFile MachineHive(const char* fileName) {
  // Precedence is the shared registry folder, then the machine folder variable, then the built-in
  // default; with the shared folder set, the user and machine class hives resolve to the same
  // file.
  fs::path folder =
      EnvFolder(kRegistryDirEnv)
          .value_or(
              EnvFolder(kMachineRegistryDirEnv).value_or(fs::path(kDefaultMachineRegistryDir)));
  return HiveFile(folder / fileName, kMachineFileMode, kMachineFolderMode);
}

HiveSet Locate(RegistryHive hive) {
  switch (hive) {
    case RegistryHive::kCurrentUser: {
      HiveFile file = UserHive(kCurrentUserHiveFile);
      return HiveSet{{file}, file};
    }
    case RegistryHive::kLocalMachine: {
      HiveFile file = MachineHive(kLocalMachineHiveFile);
      return HiveSet{{file}, file};
    }
    case RegistryHive::kClassesRoot: {
      HiveFile user = UserHive(kClassesRootHiveFile);
      HiveFile machine = MachineHive(kClassesRootHiveFile);
      std::vector<HiveFile> reads{user};
      // When both resolve to one file it is listed once, so it is not loaded and searched twice;
      // per-user comes first, so a per-user registration hides a machine-wide one of the same
      // name.
      if (machine.path() != user.path()) reads.push_back(machine);
      return HiveSet{std::move(reads), user};
    }
    // kClassesRootMachine breaks out of the switch to the machine class file below.
    case RegistryHive::kClassesRootMachine:
      break;
  }
  HiveFile file = MachineHive(kClassesRootHiveFile);
  return HiveSet{{file}, file};
}

// Each file's content; a file that cannot be read counts as an empty hive, so its keys are
// missing rather than the whole operation failing.
std::vector<HiveDocument> LoadAll(const std::vector<HiveFile>& files) {
  std::vector<HiveDocument> docs;
  for (const auto& file : files) {
    auto doc = file.Load();
    docs.push_back(doc ? std::move(*doc) : HiveDocument::Parse(""));
  }
  return docs;
}

bool ExistsIn(const std::vector<HiveDocument>& docs, const KeyPath& key) {
  for (const auto& doc : docs) {
    if (doc.KeyExists(key)) return true;
  }
  return false;
}

bool IsRunKey(RegistryHive hive, const KeyPath& key) {
  if (hive != RegistryHive::kCurrentUser) return false;
  // Parsed once on first use; the key must match this path name for name, ignoring case, so a
  // subkey of Run stays in the hive.
  static const KeyPath run = *ParseKeyPath(kRunKeyPath);
  if (key.size() != run.size()) return false;
  for (size_t i = 0; i < key.size(); ++i) {
    if (!EqualsIgnoreCase(key[i], run[i])) return false;
  }
  return true;
}

// The terminator needs one more character: a 5-character text fits maxChars 6 but not 5.
bool FitsBuffer(const WString& text, size_t maxChars) {
  return text.size() < maxChars;
}

// Drops names already present under any case, so the spelling from the earliest file wins.
void AppendNew(std::vector<WString>& names, const std::vector<WString>& more) {
  for (const auto& name : more) {
    bool known = false;
    for (const auto& n : names) known = known || EqualsIgnoreCase(n, name);
    if (!known) names.push_back(name);
  }
}

}  // namespace

fs::path HiveWritePath(RegistryHive hive) {
  return Locate(hive).write.path();
}

std::optional<RegistryKey> RegistryKey::Open(RegistryHive hive, WStringView path,
                                             RegistryAccess access) {
  auto key = ParseKeyPath(path);
  if (!key) return std::nullopt;
  // The Run key opens without any existence check, so Open succeeds even when no autostart entries
  // exist.
  if (IsRunKey(hive, *key)) {
    if (access == RegistryAccess::kReadWrite && !CanWriteAutostart()) return std::nullopt;
    return RegistryKey(hive, std::move(*key), access, true);
  }
  HiveSet set = Locate(hive);
  // Writability is checked before existence; a kClassesRoot key found only machine-wide still
  // opens for writing, since its writes go to the per-user file.
  if (access == RegistryAccess::kReadWrite && !set.write.CanWrite()) return std::nullopt;
  if (!ExistsIn(LoadAll(set.reads), *key)) return std::nullopt;
  return RegistryKey(hive, std::move(*key), access, false);
}

std::optional<RegistryKey> RegistryKey::Create(RegistryHive hive, WStringView path) {
  auto key = ParseKeyPath(path);
  if (!key) return std::nullopt;
  if (IsRunKey(hive, *key)) {
    if (!CanWriteAutostart()) return std::nullopt;
    return RegistryKey(hive, std::move(*key), RegistryAccess::kReadWrite, true);
  }
  HiveSet set = Locate(hive);
  if (!set.write.CanWrite()) return std::nullopt;
  // Only when no read file holds the key is anything written; EnsureKey also adds missing parent
  // sections.
  if (!ExistsIn(LoadAll(set.reads), *key)) {
    Status made = set.write.Update([&](HiveDocument& doc) {
      doc.EnsureKey(*key);
      return true;
    });
    if (!made) return std::nullopt;
  }
  return RegistryKey(hive, std::move(*key), RegistryAccess::kReadWrite, false);
}

bool RegistryKey::DeleteTree(RegistryHive hive, WStringView path) {
  auto key = ParseKeyPath(path);
  // The hive root (an empty path) and the Run key are never deleted here.
  if (!key || key->empty() || IsRunKey(hive, *key)) return false;
  HiveSet set = Locate(hive);
  if (!set.write.CanWrite()) return false;
  // Nothing to delete: leave the disk alone (no folder or lock file is created).
  auto current = set.write.Load();
  if (!current || !current->KeyExists(*key)) return false;
  return set.write.Update([&](HiveDocument& doc) { return doc.DeleteTree(*key); }).ok();
}

const HiveValue* RegistryKey::Find(const std::vector<HiveDocument>& docs, WStringView name) const {
  for (const auto& doc : docs) {
    if (const HiveValue* value = doc.FindValue(path_, name)) return value;
  }
  return nullptr;
}

std::optional<WString> RegistryKey::QueryString(WStringView name, size_t maxChars) const {
  std::optional<WString> text;
  if (autostart_) {
    text = ReadAutostartCommand(name);
  } else {
    // Reloaded on each query; HiveFile::Load reuses a parsed hive while its file identity is
    // unchanged.
    const std::vector<HiveDocument> docs = LoadAll(Locate(hive_).reads);
    const HiveValue* value = Find(docs, name);
    if (value != nullptr &&
        (value->type == HiveValueType::kString || value->type == HiveValueType::kExpandString)) {
      text = value->text;
    }
  }
  // The size limit applies to autostart commands as well as hive strings.
  if (!text || !FitsBuffer(*text, maxChars)) return std::nullopt;
  return text;
}

std::optional<std::uint32_t> RegistryKey::QueryDword(WStringView name) const {
  if (autostart_) return std::nullopt;  // autostart entries hold command texts only
  const std::vector<HiveDocument> docs = LoadAll(Locate(hive_).reads);
  const HiveValue* value = Find(docs, name);
  if (value == nullptr || value->type != HiveValueType::kDword) return std::nullopt;
  return value->dword;
}

bool RegistryKey::SetValue(HiveValue value) {
  if (access_ != RegistryAccess::kReadWrite) return false;
  HiveSet set = Locate(hive_);
  return set.write
      .Update([&](HiveDocument& doc) {
        // A key deleted since it was opened takes no values. For the class registrations the key
        // may exist machine-wide only; the value then goes to the per-user part.
        if (!doc.KeyExists(path_)) {
          // The write file was already checked through `doc`, so only the other read files are
          // consulted.
          std::vector<HiveFile> others;
          for (const auto& file : set.reads) {
            if (file.path() != set.write.path()) others.push_back(file);
          }
          if (!ExistsIn(LoadAll(others), path_)) return false;
        }
        // For a key known only machine-wide, HiveDocument::SetValue creates its section in the
        // per-user file.
        return doc.SetValue(path_, std::move(value));
      })
      .ok();
}

bool RegistryKey::SetString(WStringView name, WStringView value) {
  if (autostart_) {
    return access_ == RegistryAccess::kReadWrite && WriteAutostartCommand(name, value);
  }
  HiveValue v;
  v.name = WString(name);
  v.type = HiveValueType::kString;
  v.text = WString(value);
  return SetValue(std::move(v));
}

bool RegistryKey::SetDword(WStringView name, std::uint32_t value) {
  if (autostart_) return false;
  HiveValue v;
  v.name = WString(name);
  v.type = HiveValueType::kDword;
  v.dword = value;
  return SetValue(std::move(v));
}

bool RegistryKey::DeleteValue(WStringView name) {
  if (access_ != RegistryAccess::kReadWrite) return false;
  if (autostart_) return DeleteAutostart(name);
  HiveSet set = Locate(hive_);
  // Only the write file is searched, so a value held only machine-wide under kClassesRoot yields
  // false; checking first avoids creating folders or a lock file when there is nothing to delete.
  auto current = set.write.Load();
  if (!current || current->FindValue(path_, name) == nullptr) return false;
  return set.write.Update([&](HiveDocument& doc) { return doc.DeleteValue(path_, name); }).ok();
}

std::vector<WString> RegistryKey::ValueNames() const {
  if (autostart_) return AutostartValueNames();
  std::vector<WString> names;
  // Names are merged across the read files in order, per-user first.
  for (const auto& doc : LoadAll(Locate(hive_).reads)) AppendNew(names, doc.ValueNames(path_));
  return names;
}

std::vector<WString> RegistryKey::SubKeyNames() const {
  std::vector<WString> names;
  // There is no autostart branch here, so for the Run key the subkeys come from the hive file.
  for (const auto& doc : LoadAll(Locate(hive_).reads)) AppendNew(names, doc.SubKeyNames(path_));
  return names;
}

}  // namespace platform
