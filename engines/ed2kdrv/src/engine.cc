// The eD2k engine's task table. No network: a task is registered, can be started (it then waits
// "On Queue" for sources), paused and removed, and its part-file index lets it be re-attached
// after a restart. All calls are serialised by one lock.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>

#include "ed2kdrv/ed2kdrv.h"
#include "file_link.h"
#include "platform/file_io.h"
#include "platform/record_fields.h"
#include "platform/text.h"

namespace ed2kdrv {
namespace {

// ReadMetLink accepts only a file that starts with this header line followed by "link=".
constexpr std::string_view kMetHeader = "ed2kdrv-met 1";
constexpr std::string_view kMetLinkKey = "link=";
constexpr std::u16string_view kPartSuffix = u".part";
constexpr std::u16string_view kMetSuffix = u".met";
// Upper bound on the bytes read from an index file.
constexpr std::uint64_t kMaxMetBytes = 64 * 1024;

// A task is identified by its file hash together with its folder, not by its link text.
struct Task {
  std::u16string link;
  std::u16string dir;  // holds the part file, its index, and receives the file
  FileLink file;
  std::int32_t status = kEd2kStatusPaused;
  // For hash H in folder D, the part file is D/H.part and its index is D/H.part.met.
  std::filesystem::path PartFile() const {
    return platform::ToPath(dir) / platform::ToPath(file.hash + std::u16string(kPartSuffix));
  }
  std::filesystem::path MetFile() const {
    std::filesystem::path met = PartFile();
    met += platform::ToPath(kMetSuffix);
    return met;
  }
};

// lastHandle only grows and starts from 0, so handles begin at 1, a removed handle is never
// reused, and 0 can mean "none".
struct Engine {
  std::mutex lock;
  bool running = false;
  int lastHandle = 0;
  std::map<int, Task> tasks;

  // Returns null while the engine is not running, so every per-task call fails before Start.
  Task* Find(int handle) {
    auto it = tasks.find(handle);
    return running && it != tasks.end() ? &it->second : nullptr;
  }
  int FindByIdentity(std::u16string_view hash, std::u16string_view dir) const {
    for (const auto& [handle, task] : tasks) {
      if (task.file.hash == hash && task.dir == dir) return handle;
    }
    return 0;
  }
  int Add(Task task) {
    tasks.emplace(++lastHandle, std::move(task));
    return lastHandle;
  }
};

Engine& TheEngine() {
  // Allocated once and never deleted, so it stays valid until the process exits.
  static Engine* const engine = new Engine;  // outlives every caller, as the library does
  return *engine;
}

bool FitsRecord(std::u16string_view text) {
  // Strictly less than the field size, so the terminator still fits.
  return text.size() < static_cast<size_t>(kEd2kTextChars);
}

bool IsPlainName(std::u16string_view name) {
  // Rejects empty, "." and "..", and any name containing '/' or NUL.
  return !name.empty() && name != u"." && name != u".." &&
         name.find_first_of(std::u16string_view(u"/\0", 2)) == std::u16string_view::npos;
}

bool WriteMet(const Task& task) {
  std::string text(kMetHeader);
  text += "\n";
  text += kMetLinkKey;
  text += platform::WideToUtf8(task.link);
  text += "\n";
  // The index is written with WriteFileAtomically.
  return platform::WriteFileAtomically(task.MetFile(), text).ok();
}

// The link stored in a part-file index, or empty when the file is not one.
std::u16string ReadMetLink(const std::filesystem::path& met) {
  platform::Result<std::string> text = platform::ReadFileBounded(met, kMaxMetBytes);
  if (!text) return {};
  const std::string& t = text.value();
  const std::string header = std::string(kMetHeader) + "\n" + std::string(kMetLinkKey);
  // The text must begin with the header and key; the link runs up to the next LF and must be
  // strict UTF-8.
  if (t.rfind(header, 0) != 0) return {};
  const size_t end = t.find('\n', header.size());
  if (end == std::string::npos) return {};
  std::optional<std::u16string> link =
      platform::Utf8ToWideStrict(std::string_view(t).substr(header.size(), end - header.size()));
  return link ? *link : std::u16string();
}

// The engine's calls, all on the one task table.
class Ed2kDriver final : public EMDriver {
 public:
  bool Start(void* hwnd) override {
    if (hwnd == nullptr) return false;
    Engine& e = TheEngine();
    std::lock_guard guard(e.lock);
    e.running = true;
    return true;
  }

  void Stop() override {
    Engine& e = TheEngine();
    std::lock_guard guard(e.lock);
    e.running = false;
    // The index files stay on disk, so LoadHookedLink can re-attach these tasks after the next
    // Start.
    e.tasks.clear();
  }

  int AddLink(const char16_t* link, const char16_t* dir, int* handle, int* existed) override {
    if (handle) *handle = 0;
    if (existed) *existed = 0;
    // Both outputs are zeroed before any check, so every failure leaves them at 0.
    if (link == nullptr || dir == nullptr || *dir == u'\0') return 0;
    Engine& e = TheEngine();
    std::lock_guard guard(e.lock);
    if (!e.running) return 0;
    std::optional<FileLink> file = ParseFileLink(link);
    if (!file || !FitsRecord(file->name) || !FitsRecord(dir)) return 0;
    Task task{link, dir, *file};
    // The index path (part file plus ".met") is the longest path the task writes, and it must fit
    // the record.
    if (!FitsRecord(platform::FromPath(task.MetFile()))) return 0;
    // A known hash and folder returns the existing handle with existed set to 1, and writes
    // nothing.
    if (int known = e.FindByIdentity(task.file.hash, task.dir)) {
      if (handle) *handle = known;
      if (existed) *existed = 1;
      return 1;
    }
    std::error_code ec;
    std::filesystem::create_directories(platform::ToPath(dir), ec);
    // The index is written before the task is added, so each task in the table was added only
    // after its index was saved.
    if (ec || !WriteMet(task)) return 0;
    const int added = e.Add(std::move(task));
    if (handle) *handle = added;
    return 1;
  }

  int GetTaskByLink(const char16_t* link, const char16_t* dir, int* handle) override {
    if (handle) *handle = 0;
    if (link == nullptr || dir == nullptr) return 0;
    Engine& e = TheEngine();
    std::lock_guard guard(e.lock);
    if (!e.running) return 0;
    std::optional<FileLink> file = ParseFileLink(link);
    if (!file) return 0;
    // The folder is compared as exact text, so another spelling of the same folder finds nothing.
    const int found = e.FindByIdentity(file->hash, dir);
    if (handle) *handle = found;
    return found != 0;
  }

  int LoadHookedLink(const char16_t* dir, const char16_t* metFileName) override {
    if (dir == nullptr || metFileName == nullptr) return 0;
    const std::u16string_view name(metFileName);
    // The name must end in ".met" and be longer than ".met" alone.
    if (!IsPlainName(name) || name.size() <= kMetSuffix.size() ||
        name.substr(name.size() - kMetSuffix.size()) != kMetSuffix) {
      return 0;
    }
    Engine& e = TheEngine();
    std::lock_guard guard(e.lock);
    if (!e.running) return 0;
    const std::u16string link = ReadMetLink(platform::ToPath(dir) / platform::ToPath(name));
    std::optional<FileLink> file = ParseFileLink(link);
    if (!file) return 0;
    Task task{link, dir, *file};
    // Only the index this task would write is its own.
    if (task.MetFile().filename() != platform::ToPath(name)) return 0;
    // A task already in the table still returns 1; no duplicate is added.
    if (e.FindByIdentity(task.file.hash, task.dir) == 0) e.Add(std::move(task));
    return 1;
  }

  int TaskStart(int handle) override {
    Engine& e = TheEngine();
    std::lock_guard guard(e.lock);
    Task* task = e.Find(handle);
    if (!task) return 0;
    // No network: the task waits for sources.
    task->status = kEd2kStatusOnQueue;
    return 1;
  }

  int TaskPause(int handle) override {
    Engine& e = TheEngine();
    std::lock_guard guard(e.lock);
    Task* task = e.Find(handle);
    if (!task) return 0;
    task->status = kEd2kStatusPaused;
    return 1;
  }

  int TaskStop(int handle, bool remove) override {
    Engine& e = TheEngine();
    std::lock_guard guard(e.lock);
    Task* task = e.Find(handle);
    if (!task) return 0;
    if (!remove) {
      task->status = kEd2kStatusStopped;
      return 1;
    }
    std::error_code ec;
    // Both removals ignore failure (the error code is overwritten), and the task leaves the table
    // either way.
    std::filesystem::remove(task->PartFile(), ec);
    std::filesystem::remove(task->MetFile(), ec);
    e.tasks.erase(handle);
    return 1;
  }

  int GetItemInfo(int handle, ED2K_ITEM_INFO& info) override {
    Engine& e = TheEngine();
    std::lock_guard guard(e.lock);
    Task* task = e.Find(handle);
    if (!task) return 0;
    std::memset(static_cast<void*>(&info), 0, sizeof info);
    info.status = task->status;
    info.fileSize = task->file.size;
    platform::CopyFieldCut(info.fileName, task->file.name);
    platform::CopyFieldCut(info.filePath, task->dir);
    platform::CopyFieldCut(info.partFilePath, platform::FromPath(task->PartFile()));
    return 1;
  }

  int GetUserList(int, ED2K_USER_ITEM*, int) override {
    return 0;  // no network, no peers
  }

  int GetGapList(int handle, ED2K_RANGE_ITEM* gaps, int* count) override {
    if (count == nullptr) return 0;
    // A null buffer or a negative count gives capacity 0.
    const int capacity = gaps ? std::max(*count, 0) : 0;
    Engine& e = TheEngine();
    std::lock_guard guard(e.lock);
    Task* task = e.Find(handle);
    if (!task) {
      *count = 0;
      return 0;
    }
    // Nothing has been downloaded: the whole file is one gap.
    const int needed = task->file.size > 0 ? 1 : 0;
    *count = needed;
    // With a short buffer, count still reports how many ranges exist, and the call returns 0.
    if (capacity < needed) return 0;
    if (needed == 1) gaps[0] = ED2K_RANGE_ITEM{0, task->file.size, 0, 0};
    return 1;
  }

  int GetRequestList(int handle, ED2K_RANGE_ITEM*, int* count) override {
    if (count == nullptr) return 0;
    Engine& e = TheEngine();
    std::lock_guard guard(e.lock);
    *count = 0;  // nothing is asked of peers
    // count is set to 0 even for an unknown handle; the return value tells whether the task
    // exists.
    return e.Find(handle) != nullptr;
  }
};

}  // namespace
}  // namespace ed2kdrv

// Each driver object works on the same process-wide task table.
std::unique_ptr<EMDriver> MakeEd2kDriver() {
  return std::make_unique<ed2kdrv::Ed2kDriver>();
}
