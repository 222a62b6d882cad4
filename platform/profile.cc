#include "platform/profile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>

#include "platform/file_io.h"
#include "platform/profile_format.h"

namespace platform {
namespace {

// Files with no pending writes are dropped from the cache once it holds this many files.
constexpr size_t kMaxCachedFiles = 64;
// How long the exit commit waits for a call still running on another thread.
constexpr auto kExitLockWait = std::chrono::seconds(2);
constexpr auto kExitLockPoll = std::chrono::milliseconds(1);
// Permission bits of a profile file this library creates: the files hold per-user settings.
constexpr unsigned kNewFileMode = 0600;

// One buffered change, kept so that it can be replayed when another writer changed the file.
struct PendingOp {
  enum class Kind { kSet, kDeleteKey, kDeleteSection, kRecreate, kSetSection };
  Kind kind = Kind::kSet;
  WString section;
  WString key;
  WString value;
  std::vector<std::pair<WString, WString>> keys;  // kSetSection: the section's new keys
};

struct CachedFile {
  bool loaded = false;
  std::optional<Error> loadError;        // set while the file on disk cannot be read
  std::optional<FileIdentity> identity;  // the file the content was read from (nullopt: absent)
  ProfileDocument doc;                   // the file's content with the pending changes applied
  std::vector<PendingOp> pending;        // changes not yet committed, in call order
  // "section\nkey" (folded) -> index of the pending set of that key; a later set of the same key
  // updates that entry instead of growing the list, so a program that writes the same keys every
  // few seconds without flushing keeps a list no longer than its keys.
  std::unordered_map<WString, size_t> pendingSets;
};

// True when the change altered the content (a no-op is not logged: had it gone to disk at once,
// it would have left the file as it was).
bool Apply(ProfileDocument& doc, const PendingOp& op) {
  switch (op.kind) {
    case PendingOp::Kind::kSet: {
      const WString* old = doc.Find(op.section, op.key);
      if (old != nullptr && *old == op.value) return false;
      doc.Set(op.section, op.key, op.value);
      return true;
    }
    case PendingOp::Kind::kDeleteKey:
      return doc.DeleteKey(op.section, op.key);
    case PendingOp::Kind::kDeleteSection:
      return doc.DeleteSection(op.section);
    case PendingOp::Kind::kRecreate:
      doc = ProfileDocument(ProfileEncoding::kUtf16Le);
      return true;
    case PendingOp::Kind::kSetSection:
      doc.ReplaceSection(op.section, op.keys);
      return true;
  }
  return false;
}

WString PendingSetId(const PendingOp& op) {
  return FoldProfileName(op.section) + u'\n' + FoldProfileName(op.key);
}

void Log(CachedFile& entry, PendingOp op) {
  switch (op.kind) {
    case PendingOp::Kind::kSet: {
      auto [it, added] = entry.pendingSets.emplace(PendingSetId(op), entry.pending.size());
      if (!added) {
        // Same effect on any content: the earlier set placed the key, this one only changes the
        // value, and nothing in between removed the key (a removal forgets the entry).
        entry.pending[it->second].value = std::move(op.value);
        return;
      }
      break;
    }
    case PendingOp::Kind::kDeleteKey:
      entry.pendingSets.erase(PendingSetId(op));
      break;
    case PendingOp::Kind::kDeleteSection:
    case PendingOp::Kind::kSetSection:
      // A later set of a key may no longer update an earlier one in place: this change stands
      // between them.
      entry.pendingSets.clear();
      break;
    case PendingOp::Kind::kRecreate:
      // Nothing before a new start matters any more.
      entry.pending.clear();
      entry.pendingSets.clear();
      break;
  }
  entry.pending.push_back(std::move(op));
}

// True when the pending changes start the file over, so its content on disk does not matter.
bool Replaces(const CachedFile& entry) {
  return !entry.pending.empty() && entry.pending.front().kind == PendingOp::Kind::kRecreate;
}

// What a read of `key` gives from a file's content (none: the file could not be read).
WString ReadValue(const ProfileDocument* doc, const WString& section, const WString& key,
                  const WString& def, size_t bufferChars) {
  if (doc != nullptr) {
    if (const WString* value = doc->Find(section, key)) {
      return CutToBuffer(ProfileValueForRead(*value), bufferChars);
    }
  }
  return CutToBuffer(def, bufferChars);
}

std::string Describe(const std::filesystem::path& path) {
  return path.string();
}

class ProfileCache {
 public:
  static ProfileCache& Instance() {
    // Never destroyed: objects destroyed at exit may still save their files through it.
    static ProfileCache* cache = [] {
      auto* created = new ProfileCache;
      std::atexit([] { Instance().CommitAllAtExit(); });
      return created;
    }();
    return *cache;
  }

  WString Get(const WString& section, const WString& key, const WString& def, size_t bufferChars,
              const std::filesystem::path& file) {
    std::lock_guard lock(mutex_);
    auto [path, entry] = Open(file);
    const bool usable = entry != nullptr && Refresh(*entry, path).ok();
    return ReadValue(usable ? &entry->doc : nullptr, section, key, def, bufferChars);
  }

  Status Edit(PendingOp op, const std::filesystem::path& file) {
    std::lock_guard lock(mutex_);
    auto [path, entry] = Open(file);
    if (entry == nullptr) return Error{"no usable profile file path: " + Describe(file), EINVAL};
    const bool recreate = op.kind == PendingOp::Kind::kRecreate;
    if (Status status = Refresh(*entry, path); !status.ok() && !recreate) return status;
    if (Status status = CheckWritable(*entry, path, recreate); !status.ok()) return status;
    if (op.kind == PendingOp::Kind::kSet || op.kind == PendingOp::Kind::kSetSection) {
      std::uint64_t added = 3 * (op.section.size() + op.key.size() + op.value.size() + 8);
      for (const auto& [key, value] : op.keys) added += 3 * (key.size() + value.size() + 3);
      if (entry->doc.SerializedSizeBound() + added > kMaxProfileFileBytes) {
        return Error{"profile file would grow too large: " + Describe(path), EFBIG};
      }
    }
    if (recreate) entry->loadError.reset();  // the content that could not be read is given up
    if (Apply(entry->doc, op)) Log(*entry, std::move(op));
    return {};
  }

  Status Replace(const std::filesystem::path& file, std::string_view bytes) {
    std::lock_guard lock(mutex_);
    std::error_code ec;
    const std::filesystem::path path = std::filesystem::absolute(file, ec).lexically_normal();
    if (file.empty() || ec) return Error{"no usable profile file path: " + Describe(file), EINVAL};
    // The checks of a commit, the file's read-only attribute included; its old content does not
    // matter.
    CachedFile replaced;
    replaced.identity = IdentifyFile(path);
    if (Status status = CheckWritable(replaced, path); !status.ok()) return status;
    if (bytes.size() > kMaxProfileFileBytes) {
      return Error{"profile file would grow too large: " + Describe(path), EFBIG};
    }
    return WriteFileAtomically(path, bytes, kNewFileMode);
  }

  Status Commit(const std::filesystem::path& file) {
    std::lock_guard lock(mutex_);
    auto [path, entry] = Open(file);
    if (entry == nullptr) return Error{"no usable profile file path: " + Describe(file), EINVAL};
    return CommitLocked(*entry, path);
  }

  bool CommitAll() {
    std::lock_guard lock(mutex_);
    return CommitAllLocked();
  }

  template <class Fn>
  auto Inspect(const std::filesystem::path& file, Fn fn) {
    std::lock_guard lock(mutex_);
    auto [path, entry] = Open(file);
    if (entry == nullptr || !Refresh(*entry, path).ok()) return fn(ProfileDocument());
    return fn(entry->doc);
  }

 private:
  ProfileCache() = default;

  void CommitAllAtExit() {
    // A thread may still be inside a call (or stuck in one); do not hang the exit for it. The
    // lock is tried in a loop rather than waited for with a time limit: libstdc++ makes a timed
    // wait pthread_mutex_clocklock, which ThreadSanitizer does not see take the lock (it would
    // report the unlock as a fault).
    const auto deadline = std::chrono::steady_clock::now() + kExitLockWait;
    while (!mutex_.try_lock()) {
      if (std::chrono::steady_clock::now() >= deadline) return;
      std::this_thread::sleep_for(kExitLockPoll);
    }
    std::lock_guard lock(mutex_, std::adopt_lock);
    CommitAllLocked();
  }

  bool CommitAllLocked() {
    bool allCommitted = true;
    for (auto& [path, entry] : files_) {
      if (!entry.pending.empty() && !CommitLocked(entry, path).ok()) allCommitted = false;
    }
    return allCommitted;
  }

  // The cache entry of a file, created when needed; the path is made absolute so that every
  // spelling of a file, and a later change of the working folder, lead to the same entry.
  std::pair<std::filesystem::path, CachedFile*> Open(const std::filesystem::path& file) {
    if (file.empty()) return {file, nullptr};
    std::error_code ec;
    std::filesystem::path path = std::filesystem::absolute(file, ec).lexically_normal();
    if (ec) return {file, nullptr};
    auto it = files_.find(path);
    if (it == files_.end()) {
      if (files_.size() >= kMaxCachedFiles) {
        std::erase_if(files_, [](const auto& item) { return item.second.pending.empty(); });
      }
      it = files_.emplace(path, CachedFile{}).first;
    }
    return {path, &it->second};
  }

  // Reads the file again when it is not the one read last (another writer replaced, changed or
  // deleted it), and replays the pending changes onto the new content.
  static Status Refresh(CachedFile& entry, const std::filesystem::path& path) {
    std::optional<FileIdentity> identity = IdentifyFile(path);
    if (entry.loaded && !entry.loadError && identity == entry.identity) return {};
    entry.loaded = true;
    entry.identity = identity;
    entry.loadError.reset();
    entry.doc = ProfileDocument();  // a file that does not exist yet is created as ANSI
    if (identity && !Replaces(entry)) {
      Result<std::string> bytes = ReadFileBounded(path, kMaxProfileFileBytes);
      if (!bytes.ok()) {
        entry.loadError = bytes.error();
        return bytes.error();
      }
      entry.doc = ProfileDocument::Parse(*bytes);
    }
    for (const PendingOp& op : entry.pending) Apply(entry.doc, op);
    return {};
  }

  // Whether a commit could succeed: the content was read (or is being started over), the folder
  // exists and may be written, the path is no folder, and the file is not read-only (unless it is
  // being started over: deleting a file clears its read-only attribute first).
  static Status CheckWritable(const CachedFile& entry, const std::filesystem::path& path,
                              bool recreating = false) {
    const bool replaced = recreating || Replaces(entry);
    if (entry.loadError && !replaced) return *entry.loadError;
    struct stat st {};
    if (::stat(path.parent_path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      return Error{"folder of profile file missing: " + Describe(path), ENOENT};
    }
    if (::access(path.parent_path().c_str(), W_OK | X_OK) != 0) {
      return Error{"folder of profile file not writable: " + Describe(path), errno};
    }
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      return Error{"profile file is a folder: " + Describe(path), EISDIR};
    }
    if (entry.identity && !replaced && ::access(path.c_str(), W_OK) != 0) {
      return Error{"profile file is read-only: " + Describe(path), errno};
    }
    return {};
  }

  static Status CommitLocked(CachedFile& entry, const std::filesystem::path& path) {
    Status refreshed = Refresh(entry, path);
    if (entry.pending.empty()) return {};
    if (!refreshed.ok()) return refreshed;
    if (Status status = CheckWritable(entry, path); !status.ok()) return status;
    std::string bytes = entry.doc.Serialize();
    if (bytes.size() > kMaxProfileFileBytes) {
      return Error{"profile file would grow too large: " + Describe(path), EFBIG};
    }
    if (Status status = WriteFileAtomically(path, bytes, kNewFileMode); !status.ok()) {
      return status;
    }
    entry.identity = IdentifyFile(path);
    entry.pending.clear();
    entry.pendingSets.clear();
    return {};
  }

  std::mutex mutex_;
  std::map<std::filesystem::path, CachedFile> files_;  // guarded by mutex_
};

std::vector<WString> ForCallers(std::vector<WString> names) {
  for (WString& name : names) name = ReplaceUnpairedSurrogates(name);
  return names;
}

}  // namespace

namespace {

// A default loses the blanks and tabs at its end.
WString NormalizeDefault(WStringView def) {
  return WString(Trim(NormalizeProfileValue(def), u"", kWideBlanks));
}

}  // namespace

WString GetPrivateProfileString(WStringView section, WStringView key, WStringView def,
                                size_t bufferChars, const std::filesystem::path& file) {
  return ProfileCache::Instance().Get(NormalizeProfileName(section), NormalizeProfileName(key),
                                      NormalizeDefault(def), bufferChars, file);
}

bool WritePrivateProfileString(WStringView section, WStringView key, WStringView value,
                               const std::filesystem::path& file) {
  PendingOp op{PendingOp::Kind::kSet,
               NormalizeProfileName(section),
               NormalizeProfileName(key),
               NormalizeProfileValue(value),
               {}};
  if (CheckProfileSection(op.section) != ProfileTextError::kNone ||
      CheckProfileKey(op.key) != ProfileTextError::kNone ||
      CheckProfileValue(op.value) != ProfileTextError::kNone) {
    return false;
  }
  return ProfileCache::Instance().Edit(std::move(op), file).ok();
}

std::optional<std::vector<std::pair<WString, WString>>> GetPrivateProfileSection(
    WStringView section, size_t bufferChars, const std::filesystem::path& file) {
  const WString name = NormalizeProfileName(section);
  // The values are taken from the cached document while the cache is held.
  return ProfileCache::Instance().Inspect(
      file,
      [&](const ProfileDocument& doc) -> std::optional<std::vector<std::pair<WString, WString>>> {
        const auto lines = doc.KeyValues(name);
        if (!lines) return std::nullopt;
        std::vector<std::pair<WString, WString>> keys;
        keys.reserve(lines->size());
        for (const auto& [key, value] : *lines) {
          keys.emplace_back(ReplaceUnpairedSurrogates(key),
                            CutToBuffer(ProfileValueForRead(value), bufferChars));
        }
        return keys;
      });
}

bool WritePrivateProfileSection(WStringView section, std::vector<std::pair<WString, WString>> keys,
                                const std::filesystem::path& file) {
  PendingOp op{PendingOp::Kind::kSetSection, NormalizeProfileName(section), {}, {}, {}};
  if (CheckProfileSection(op.section) != ProfileTextError::kNone) return false;
  const auto plain = [](const WString& text) {
    return std::none_of(text.begin(), text.end(),
                        [](char16_t c) { return c == 0 || (c >= 0xD800 && c <= 0xDFFF); });
  };
  for (auto& [key, value] : keys) {
    key = NormalizeProfileName(key);
    // Most values are plain text, which normalizing would only copy.
    if (!plain(value)) value = NormalizeProfileValue(value);
    if (CheckProfileKey(key) != ProfileTextError::kNone ||
        CheckProfileValue(value) != ProfileTextError::kNone) {
      return false;
    }
  }
  op.keys = std::move(keys);
  return ProfileCache::Instance().Edit(std::move(op), file).ok();
}

bool DeletePrivateProfileKey(WStringView section, WStringView key,
                             const std::filesystem::path& file) {
  PendingOp op{PendingOp::Kind::kDeleteKey,
               NormalizeProfileName(section),
               NormalizeProfileName(key),
               {},
               {}};
  return ProfileCache::Instance().Edit(std::move(op), file).ok();
}

bool RecreatePrivateProfile(const std::filesystem::path& file) {
  return ProfileCache::Instance()
      .Edit(PendingOp{PendingOp::Kind::kRecreate, {}, {}, {}, {}}, file)
      .ok();
}

bool DeletePrivateProfileSection(WStringView section, const std::filesystem::path& file) {
  PendingOp op{PendingOp::Kind::kDeleteSection, NormalizeProfileName(section), {}, {}, {}};
  return ProfileCache::Instance().Edit(std::move(op), file).ok();
}

bool FlushPrivateProfile(const std::filesystem::path& file) {
  return CommitPrivateProfile(file).ok();
}

Status CommitPrivateProfile(const std::filesystem::path& file) {
  return ProfileCache::Instance().Commit(file);
}

std::vector<WString> GetPrivateProfileSectionNames(const std::filesystem::path& file) {
  return ForCallers(ProfileCache::Instance().Inspect(
      file, [](const ProfileDocument& doc) { return doc.SectionNames(); }));
}

std::vector<WString> GetPrivateProfileKeyNames(WStringView section,
                                               const std::filesystem::path& file) {
  WString name = NormalizeProfileName(section);
  return ForCallers(ProfileCache::Instance().Inspect(
      file, [&](const ProfileDocument& doc) { return doc.KeyNames(name); }));
}

bool FlushAllPrivateProfiles() {
  return ProfileCache::Instance().CommitAll();
}

ProfileSnapshot ProfileSnapshot::Parse(std::string_view bytes) {
  ProfileSnapshot snapshot;
  snapshot.doc_ = ProfileDocument::Parse(bytes);
  return snapshot;
}

WString ProfileSnapshot::Get(WStringView section, WStringView key, WStringView def,
                             size_t bufferChars) const {
  return ReadValue(&doc_, NormalizeProfileName(section), NormalizeProfileName(key),
                   NormalizeDefault(def), bufferChars);
}

size_t ProfileSnapshot::SectionPosition(WStringView section) const {
  return doc_.SectionPosition(NormalizeProfileName(section));
}

WString ProfileSnapshot::Get(size_t position, WStringView key, WStringView def,
                             size_t bufferChars) const {
  // The names the programs read need no normalising: no copy of them is made.
  const WString* value = IsNormalProfileName(key)
                             ? doc_.FindAt(position, key)
                             : doc_.FindAt(position, NormalizeProfileName(key));
  if (value != nullptr) return CutToBuffer(ProfileValueForRead(*value), bufferChars);
  return CutToBuffer(NormalizeDefault(def), bufferChars);
}

std::vector<WString> ProfileSnapshot::KeyNames(size_t position) const {
  return ForCallers(doc_.KeyNamesAt(position));
}

std::vector<WString> ProfileSnapshot::SectionNames() const {
  return ForCallers(doc_.SectionNames());
}

std::vector<WString> ProfileSnapshot::KeyNames(WStringView section) const {
  return ForCallers(doc_.KeyNames(NormalizeProfileName(section)));
}

Status ReplacePrivateProfile(const std::filesystem::path& file, std::string_view bytes) {
  return ProfileCache::Instance().Replace(file, bytes);
}

}  // namespace platform
