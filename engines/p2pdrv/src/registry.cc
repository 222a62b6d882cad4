// The registry of shared files and its file ("p2pshares.txt" in the folder the core names).
//
// Format (UTF-8, LF): a header line "p2pdrv-shares 1", a line "uploads=running" or
// "uploads=paused", then one line per shared file: paused flag (0/1), TAB, size in bytes, TAB,
// the fingerprint as 64 hexadecimal digits, TAB, the path (the rest of the line). Lines that do
// not read as an entry are kept as they are and written back after the entries, so nothing in a
// damaged file is lost.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "p2pdrv/p2pdrv.h"
#include "platform/file_io.h"
#include "platform/text.h"

namespace p2pdrv {
namespace {

constexpr std::string_view kFileName = "p2pshares.txt";
constexpr std::string_view kHeader = "p2pdrv-shares 1";
constexpr std::string_view kUploadsRunning = "uploads=running";
constexpr std::string_view kUploadsPaused = "uploads=paused";
constexpr std::uint64_t kMaxFileBytes = 256ull * 1024 * 1024;

struct Entry {
  bool paused = false;
  std::int64_t size = 0;
  std::string hash;  // 32 raw bytes
};

struct Registry {
  std::mutex lock;             // guards everything below
  std::filesystem::path file;  // empty: no registry open
  std::map<std::u16string, Entry> entries;
  std::vector<std::string> otherLines;
  bool uploadsPaused = false;
  bool allowAdd = true;
};

Registry& TheRegistry() {
  static Registry* const registry = new Registry;  // outlives every caller
  return *registry;
}

std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

bool ParseEntry(std::string_view line, std::u16string& path, Entry& entry) {
  size_t tabs[3];
  size_t from = 0;
  for (size_t& t : tabs) {
    t = line.find('\t', from);
    if (t == std::string_view::npos) return false;
    from = t + 1;
  }
  const std::string_view flag = line.substr(0, tabs[0]);
  const std::string_view size = line.substr(tabs[0] + 1, tabs[1] - tabs[0] - 1);
  const std::string_view hash = line.substr(tabs[1] + 1, tabs[2] - tabs[1] - 1);
  const std::string_view text = line.substr(tabs[2] + 1);
  if ((flag != "0" && flag != "1") || size.empty() || size.size() > 18 ||
      hash.size() != 2 * kP2PHashBytes || text.empty()) {
    return false;
  }
  entry.paused = flag == "1";
  const std::optional<std::int64_t> bytes = platform::ParseDecimal<std::int64_t>(size);
  if (!bytes) return false;
  entry.size = *bytes;
  entry.hash.clear();
  for (size_t i = 0; i < hash.size(); i += 2) {
    const int hi = platform::HexDigitValue(hash[i]);
    const int lo = platform::HexDigitValue(hash[i + 1]);
    if (hi < 0 || lo < 0) return false;
    entry.hash += static_cast<char>(hi * 16 + lo);
  }
  std::optional<std::u16string> wide = platform::Utf8ToWideStrict(text);
  if (!wide) return false;
  path = std::move(*wide);
  return true;
}

bool IsUsablePath(std::u16string_view path) {
  return !path.empty() &&
         path.find_first_of(std::u16string_view(u"\r\n\0", 3)) == std::u16string_view::npos;
}

// Writes the registry; false when the file could not be replaced.
bool Persist(const Registry& r) {
  std::string text(kHeader);
  text += '\n';
  text += r.uploadsPaused ? kUploadsPaused : kUploadsRunning;
  text += '\n';
  for (const auto& [path, e] : r.entries) {
    text += e.paused ? "1\t" : "0\t";
    text += std::to_string(e.size) + "\t" + Hex(e.hash) + "\t" + platform::WideToUtf8(path) + "\n";
  }
  for (const std::string& line : r.otherLines) text += line + "\n";
  return platform::WriteFileAtomically(r.file, text).ok();
}

// Applies `change` to the registry and writes it; on a failed write the change is undone.
template <typename Change>
int Commit(Registry& r, Change change) {
  if (r.file.empty()) return 0;
  const auto entries = r.entries;
  const bool uploadsPaused = r.uploadsPaused;
  if (!change()) return 0;
  if (Persist(r)) return 1;
  r.entries = entries;
  r.uploadsPaused = uploadsPaused;
  return 0;
}

// The sharing engine's calls, all on the one registry.
class RegistryDriver final : public ShareDriver {
 public:
  bool Open(const std::filesystem::path& folder) override {
    if (folder.empty()) return false;
    Registry& r = TheRegistry();
    std::lock_guard guard(r.lock);
    r.file.clear();
    r.entries.clear();
    r.otherLines.clear();
    r.uploadsPaused = false;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return false;
    const std::filesystem::path file = folder / kFileName;
    if (std::filesystem::exists(file, ec)) {
      platform::Result<std::string> text = platform::ReadFileBounded(file, kMaxFileBytes);
      if (!text) return false;  // unreadable: not opened, so it is never overwritten
      std::string_view rest = text.value();
      bool first = true;
      while (!rest.empty()) {
        const size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (first && line == kHeader) {
          first = false;
          continue;
        }
        first = false;
        if (line == kUploadsPaused || line == kUploadsRunning) {
          r.uploadsPaused = line == kUploadsPaused;
          continue;
        }
        std::u16string path;
        Entry entry;
        if (ParseEntry(line, path, entry)) {
          r.entries[path] = entry;
        } else if (!line.empty()) {
          r.otherLines.emplace_back(line);
        }
      }
    }
    r.file = file;
    return true;
  }

  void SetAllowAddShare(int allow) override {
    Registry& r = TheRegistry();
    std::lock_guard guard(r.lock);
    r.allowAdd = allow != 0;
  }

  int AddShare(const char16_t* path, std::int64_t size, const char* hash) override {
    if (path == nullptr || hash == nullptr || !IsUsablePath(path) || size < 0) return 0;
    Registry& r = TheRegistry();
    std::lock_guard guard(r.lock);
    if (!r.allowAdd) return 0;
    return Commit(r, [&] {
      Entry& e = r.entries[path];
      e.size = size;
      e.hash.assign(hash, kP2PHashBytes);
      return true;
    });
  }

  int DeleteShare(const char16_t* path) override {
    if (path == nullptr) return 0;
    Registry& r = TheRegistry();
    std::lock_guard guard(r.lock);
    return Commit(r, [&] { return r.entries.erase(path) == 1; });
  }

  int PauseShare(const char16_t* path, int pause) override {
    if (path == nullptr) return 0;
    Registry& r = TheRegistry();
    std::lock_guard guard(r.lock);
    return Commit(r, [&] {
      auto it = r.entries.find(path);
      if (it == r.entries.end()) return false;
      it->second.paused = pause != 0;
      return true;
    });
  }

  int FindShare(const char16_t* path, std::int64_t& size, char* hash) override {
    if (path == nullptr) return 0;
    Registry& r = TheRegistry();
    std::lock_guard guard(r.lock);
    if (r.file.empty()) return 0;
    auto it = r.entries.find(path);
    if (it == r.entries.end()) return 0;
    size = it->second.size;
    if (hash != nullptr) std::memcpy(hash, it->second.hash.data(), kP2PHashBytes);
    return 1;
  }

  int MoveShare(const char16_t* oldPath, const char16_t* newPath) override {
    if (oldPath == nullptr || newPath == nullptr || !IsUsablePath(newPath)) return 0;
    Registry& r = TheRegistry();
    std::lock_guard guard(r.lock);
    return Commit(r, [&] {
      auto it = r.entries.find(oldPath);
      if (it == r.entries.end() || r.entries.count(newPath) != 0) return false;
      Entry entry = it->second;
      r.entries.erase(it);
      r.entries.emplace(newPath, entry);
      return true;
    });
  }

  void PauseUpload(bool pause) override {
    Registry& r = TheRegistry();
    std::lock_guard guard(r.lock);
    // The switch holds even when it cannot be kept on disk (no registry open, a failed write).
    r.uploadsPaused = pause;
    if (!r.file.empty()) Persist(r);
  }

  bool UploadPaused() override {
    Registry& r = TheRegistry();
    std::lock_guard guard(r.lock);
    return r.uploadsPaused;
  }
};

}  // namespace
}  // namespace p2pdrv

std::unique_ptr<ShareDriver> MakeP2PShareDriver() {
  return std::make_unique<p2pdrv::RegistryDriver>();
}
