/*
 * Opens a zipped skin with minizip, checks its central directory against limits and name rules,
 * and records each entry's position so Read can seek straight to it. Read inflates an entry with a
 * cap at its declared size. ExtractTo writes every entry into a folder. ResolveSkinFolder prefers
 * a plain skin folder and otherwise unpacks the archive into a fresh owner-only temporary folder.
 * A process-wide registry guarded by a mutex reuses that folder while the archive's file identity
 * is unchanged, and removes the folders it made when static objects are destroyed.
 */
#include "client/framework/skin_archive.h"

#include <unzip.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <system_error>

#include "platform/file_io.h"
#include "platform/text.h"

namespace SkinUI {
namespace {

// Longer names are refused; the name buffer has one extra byte for the terminator.
constexpr size_t kMaxNameBytes = 1024;
// Read inflates in chunks of this size.
constexpr size_t kReadChunk = 64 * 1024;

// Turns an entry name into a safe relative path with '/' separators, or explains why not.
platform::Result<std::string> NormaliseName(std::string_view raw) {
  std::string name(raw);
  // Backslashes become '/' first, so every check below sees a single separator.
  std::replace(name.begin(), name.end(), '\\', '/');
  if (name.empty()) return platform::Error{"an entry has no name", 0};
  if (name.find('\0') != std::string::npos) return platform::Error{"a name holds a NUL byte", 0};
  // Names are looked up as the skin spells them (UTF-8); a name in another code page would only
  // fail later as a missing image, so it is refused here.
  if (!platform::Utf8ToWideStrict(name)) {
    return platform::Error{"an entry name is not UTF-8 (make the archive with UTF-8 names)", 0};
  }
  // A leading '/' or a drive prefix such as "C:" marks an absolute name.
  if (name.front() == '/' || (name.size() >= 2 && name[1] == ':')) {
    return platform::Error{"entry '" + name + "' has an absolute name", 0};
  }
  size_t start = 0;
  // The '<=' also visits the last part, even an empty one after a trailing '/'. For example,
  // "a/../b" splits into "a", "..", "b" and is refused at "..".
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    std::string_view part(name.data() + start, end - start);
    if (part == "..") return platform::Error{"entry '" + name + "' leaves the skin folder", 0};
    start = end + 1;
  }
  return name;
}

// Each archive unpacked by this process, and the folder it went to; removed at exit.
struct Unpacked {
  platform::FileIdentity identity;
  std::filesystem::path folder;
};

class UnpackedSkins {
 public:
  // Runs at static destruction, so unpacked folders last until the process exits; removal errors
  // are ignored.
  ~UnpackedSkins() {
    for (const auto& folder : folders_) {
      std::error_code ignored;
      std::filesystem::remove_all(folder, ignored);
    }
  }
  std::mutex mutex;
  std::map<std::filesystem::path, Unpacked> byArchive;
  void Keep(const std::filesystem::path& folder) { folders_.push_back(folder); }

 private:
  std::vector<std::filesystem::path> folders_;
};

// A function-local static, built on first use, so it exists whenever a caller reaches it.
UnpackedSkins& UnpackedRegistry() {
  static UnpackedSkins skins;
  return skins;
}

// A new folder only this user can enter, below the temporary folder.
platform::Result<std::filesystem::path> MakePrivateFolder() {
  std::error_code error;
  std::filesystem::path base = std::filesystem::temp_directory_path(error);
  if (error) return platform::Error{"no temporary folder: " + error.message(), error.value()};
  std::random_device random;
  // create_directory returns false without an error when the name already exists, so a clash just
  // tries another random name, up to 16 times.
  for (int attempt = 0; attempt < 16; ++attempt) {
    char name[40];
    std::snprintf(name, sizeof name, "tunehaul-skin-%08x%08x", random(), random());
    std::filesystem::path folder = base / name;
    if (std::filesystem::create_directory(folder, error)) {
      // Access is replaced with owner-only permissions before anything is written inside; if that
      // fails, the folder is removed again.
      std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::replace, error);
      if (error) {
        std::filesystem::remove(folder, error);
        return platform::Error{"cannot make a private folder: " + error.message(), 0};
      }
      return folder;
    }
    // Any real error stops the retries at once.
    if (error)
      return platform::Error{"cannot make a folder in " + base.string() + ": " + error.message(),
                             error.value()};
  }
  return platform::Error{"cannot make a unique folder in " + base.string(), 0};
}

}  // namespace

struct SkinArchive::Handle {
  unzFile zip = nullptr;
  // Maps each normalised name to its place in the central directory, so Read seeks without
  // scanning; it also catches duplicate names.
  std::map<std::string, unz64_file_pos, std::less<>> positions;
  ~Handle() {
    if (zip) unzClose(zip);
  }
};

SkinArchive::~SkinArchive() = default;
SkinArchive::SkinArchive(SkinArchive&&) noexcept = default;
SkinArchive& SkinArchive::operator=(SkinArchive&&) noexcept = default;

std::string SkinArchive::Describe() const {
  return "skin archive '" + file_.string() + "'";
}

platform::Result<SkinArchive> SkinArchive::Open(const std::filesystem::path& file,
                                                const SkinArchiveLimits& limits) {
  SkinArchive archive;
  archive.file_ = file;
  archive.limits_ = limits;
  auto fail = [&](const std::string& why) {
    return platform::Error{archive.Describe() + ": " + why, 0};
  };
  std::error_code error;
  if (!std::filesystem::is_regular_file(file, error)) return fail("no such file");
  archive.handle_ = std::make_unique<Handle>();
  archive.handle_->zip = unzOpen64(file.c_str());
  if (!archive.handle_->zip) return fail("not a zip archive, or truncated");
  unz_global_info64 global{};
  if (unzGetGlobalInfo64(archive.handle_->zip, &global) != UNZ_OK)
    return fail("unreadable directory");
  // The header's count is checked here, and the loop checks the real count as well, since the walk
  // may find more entries than the header claims.
  if (global.number_entry > limits.maxEntries) {
    return fail("holds " + std::to_string(global.number_entry) + " entries, more than the " +
                std::to_string(limits.maxEntries) + " allowed");
  }
  std::uint64_t total = 0;
  int status = unzGoToFirstFile(archive.handle_->zip);
  while (status == UNZ_OK) {
    if (archive.entries_.size() >= limits.maxEntries) return fail("holds too many entries");
    unz_file_info64 info{};
    char rawName[kMaxNameBytes + 1] = {};
    if (unzGetCurrentFileInfo64(archive.handle_->zip, &info, rawName, sizeof rawName, nullptr, 0,
                                nullptr, 0) != UNZ_OK) {
      return fail("unreadable directory entry");
    }
    // The buffer holds at most kMaxNameBytes, so a longer name would arrive cut short; it is
    // refused instead.
    if (info.size_filename > kMaxNameBytes) return fail("an entry name is too long");
    auto name = NormaliseName(std::string_view(rawName, info.size_filename));
    if (!name) return fail(name.error().message);
    // Bit 0 of the zip general-purpose flag marks an encrypted entry.
    if (info.flag & 1u) return fail("entry '" + *name + "' is encrypted");
    // Only stored (method 0) and deflated entries are accepted.
    if (info.compression_method != 0 && info.compression_method != Z_DEFLATED) {
      return fail("entry '" + *name + "' uses an unsupported compression method");
    }
    bool folder = name->back() == '/';
    // These are declared sizes, which Read later enforces. With the defaults, a 40 MiB entry fails
    // the per-entry limit, and nine 30 MiB entries fail the total at the ninth (270 MiB > 256
    // MiB).
    if (info.uncompressed_size > limits.maxEntryBytes) {
      return fail("entry '" + *name + "' unpacks to " + std::to_string(info.uncompressed_size) +
                  " bytes, more than the " + std::to_string(limits.maxEntryBytes) + " allowed");
    }
    total += info.uncompressed_size;
    if (total > limits.maxTotalBytes) {
      return fail("unpacks to more than the " + std::to_string(limits.maxTotalBytes) +
                  " bytes allowed");
    }
    unz64_file_pos position{};
    if (unzGetFilePos64(archive.handle_->zip, &position) != UNZ_OK)
      return fail("unreadable directory entry");
    // After normalising, "a\b" and "a/b" are the same name, so such a pair is refused as a
    // duplicate.
    if (!archive.handle_->positions.emplace(*name, position).second)
      return fail("entry '" + *name + "' appears twice");
    archive.entries_.push_back(SkinArchiveEntry{*name, info.uncompressed_size, folder});
    status = unzGoToNextFile(archive.handle_->zip);
  }
  // The walk must stop exactly at the end of the list; any other status means the directory broke
  // part way.
  if (status != UNZ_END_OF_LIST_OF_FILE) return fail("damaged directory");
  return archive;
}

platform::Result<std::string> SkinArchive::Read(std::string_view rawName) const {
  std::string name(rawName);
  // The same separator rewrite as NormaliseName, so a lookup spelled with '\' finds an entry
  // stored with '/'.
  std::replace(name.begin(), name.end(), '\\', '/');
  auto fail = [&](const std::string& why) {
    return platform::Error{Describe() + ": entry '" + name + "' " + why, 0};
  };
  auto it = handle_ ? handle_->positions.find(name) : decltype(handle_->positions.end()){};
  // A moved-from archive has no handle and reports every entry as missing.
  if (!handle_ || it == handle_->positions.end()) return fail("is missing");
  unzFile zip = handle_->zip;
  unz64_file_pos position = it->second;
  unz_file_info64 info{};
  if (unzGoToFilePos64(zip, &position) != UNZ_OK ||
      unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) {
    return fail("cannot be found in the archive data");
  }
  if (unzOpenCurrentFile(zip) != UNZ_OK) return fail("has a damaged header");
  // Never more than the entry declared (itself within the limits), whatever the data says.
  const std::uint64_t declared = info.uncompressed_size;
  std::string bytes;
  bytes.reserve(static_cast<size_t>(declared));
  std::string chunk(kReadChunk, '\0');
  platform::Error problem;
  bool failed = false;
  while (true) {
    int got = unzReadCurrentFile(zip, chunk.data(), static_cast<unsigned>(chunk.size()));
    if (got < 0) {
      problem = fail("has corrupt data");
      failed = true;
      break;
    }
    if (got == 0) break;
    // Checked before appending, so the bytes never grow past the declared size: with 100 declared,
    // a first chunk of 120 fails here.
    if (bytes.size() + static_cast<size_t>(got) > declared) {
      problem = fail("unpacks to more than the " + std::to_string(declared) + " bytes it declares");
      failed = true;
      break;
    }
    bytes.append(chunk.data(), static_cast<size_t>(got));
  }
  // The entry is closed on every path once opened, so the zip handle is ready for the next Read;
  // the checksum result counts only after a read without errors.
  int closed = unzCloseCurrentFile(zip);
  if (failed) return problem;
  if (closed == UNZ_CRCERROR) return fail("fails its checksum");
  if (closed != UNZ_OK) return fail("cannot be read to its end");
  // A clean end with fewer bytes than declared is refused as well.
  if (bytes.size() != declared) return fail("is shorter than it declares");
  return bytes;
}

platform::Status SkinArchive::ExtractTo(const std::filesystem::path& folder) const {
  for (const SkinArchiveEntry& entry : entries_) {
    std::filesystem::path target = folder / std::filesystem::path(entry.name);
    std::error_code error;
    // Folder entries only make directories; file entries make their parent too, since an archive
    // may list no folder entries.
    if (entry.folder) {
      std::filesystem::create_directories(target, error);
      if (error) return platform::Error{Describe() + ": cannot make '" + entry.name + "'", 0};
      continue;
    }
    auto bytes = Read(entry.name);
    if (!bytes) return bytes.error();
    std::filesystem::create_directories(target.parent_path(), error);
    if (error)
      return platform::Error{Describe() + ": cannot make the folder of '" + entry.name + "'", 0};
    // 0600 is passed as the mode for the new file.
    if (platform::Status written = platform::CreateNewFile(target, *bytes, 0600); !written) {
      return platform::Error{
          Describe() + ": cannot write '" + entry.name + "': " + written.error().message, 0};
    }
  }
  return {};
}

platform::Result<std::filesystem::path> ResolveSkinFolder(const std::filesystem::path& resourcePath,
                                                          std::string_view folderName) {
  std::filesystem::path folder = resourcePath / std::filesystem::path(folderName);
  std::error_code error;
  // An existing folder always wins over the archive and is used without the archive checks.
  if (std::filesystem::is_directory(folder, error)) return folder;
  std::filesystem::path zip =
      resourcePath / (std::string(folderName) + std::string(kSkinArchiveSuffix));
  // The identity later shows whether the archive changed; failing to get one counts as no archive.
  auto identity = platform::IdentifyFile(zip);
  if (!identity) {
    return platform::Error{"neither the skin folder '" + folder.string() + "' nor the archive '" +
                               zip.string() + "' exists",
                           0};
  }
  UnpackedSkins& skins = UnpackedRegistry();
  // The lock is held through the whole unpack, so two threads resolving the same archive do not
  // both unpack it.
  std::lock_guard lock(skins.mutex);
  // The copy already unpacked serves while the archive is unchanged and the copy is still there.
  if (auto it = skins.byArchive.find(zip);
      it != skins.byArchive.end() && it->second.identity == *identity &&
      std::filesystem::is_directory(it->second.folder, error)) {
    return it->second.folder;
  }
  auto archive = SkinArchive::Open(zip);
  if (!archive) return archive.error();
  auto unpacked = MakePrivateFolder();
  if (!unpacked)
    return platform::Error{"cannot unpack '" + zip.string() + "': " + unpacked.error().message, 0};
  if (platform::Status extracted = archive->ExtractTo(*unpacked); !extracted) {
    // A partly written folder is removed on failure and never registered.
    std::filesystem::remove_all(*unpacked, error);
    return extracted.error();
  }
  // A changed archive is unpacked again; windows still reading the older copy keep it until exit.
  skins.Keep(*unpacked);
  // Replaces any older record for this archive, while the older folder stays on the removal list.
  skins.byArchive[zip] = Unpacked{*identity, *unpacked};
  return *unpacked;
}

}  // namespace SkinUI
