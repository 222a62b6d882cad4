/*
 * Finds the version record section in a 64-bit little-endian ELF executable and parses it into
 * string tables that Query then answers lookups from. ReadVersionRecord reads the ELF header and
 * works out the section count and name-table index, including extended numbering. It then loads
 * the section name table, scans the section headers for the record's name and hands that section's
 * bytes to ParseVersionRecord. All reads go through FileReader, which owns one descriptor and
 * reads at absolute offsets. Every size taken from the file is capped before a buffer is allocated
 * for it.
 */
#include "platform/version_record.h"

#include <elf.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {
namespace {

constexpr char kSectionName[] = ".tunehaul.version";
constexpr std::string_view kMagic = "THVR1";
// Caps on sizes read from the file, checked before allocating: 1 MiB for the record, 16 MiB for
// the name table, 65536 section headers.
constexpr std::uint64_t kMaxRecordBytes = 1 << 20;
constexpr std::uint64_t kMaxNameTableBytes = 16 << 20;
constexpr std::uint64_t kMaxSections = 1 << 16;

class FileReader {
 public:
  explicit FileReader(const std::filesystem::path& path)
      : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~FileReader() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;

  bool ok() const { return fd_ >= 0; }

  // Reads exactly `size` bytes at `offset`.
  bool ReadAt(std::uint64_t offset, void* out, std::uint64_t size) const {
    auto* p = static_cast<char*>(out);
    // pread may return fewer bytes than asked, so the loop advances and asks again. An interrupted
    // call is retried, while an error or a zero return (end of file before `size` bytes) fails the
    // whole read.
    while (size > 0) {
      ssize_t n = ::pread(fd_, p, size, static_cast<off_t>(offset));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      p += n;
      offset += static_cast<std::uint64_t>(n);
      size -= static_cast<std::uint64_t>(n);
    }
    return true;
  }

 private:
  int fd_;
};

// Format errors carry code 0, unlike an open failure, which carries errno.
Error Malformed(const std::filesystem::path& path, const std::string& why) {
  return Error{"no readable version record in " + path.string() + ": " + why, 0};
}

}  // namespace

Result<VersionRecord> ReadVersionRecord(const std::filesystem::path& executable) {
  FileReader file(executable);
  if (!file.ok()) {
    return Error{"cannot open " + executable.string() + ": " + std::strerror(errno), errno};
  }
  Elf64_Ehdr header{};
  if (!file.ReadAt(0, &header, sizeof header)) return Malformed(executable, "too short");
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
      header.e_ident[EI_DATA] != ELFDATA2LSB) {
    return Malformed(executable, "not a 64-bit little-endian ELF file");
  }
  // Section headers are located by multiplying with sizeof(Elf64_Shdr), so any other entry size
  // would misplace every read.
  if (header.e_shentsize != sizeof(Elf64_Shdr) || header.e_shoff == 0) {
    return Malformed(executable, "no section headers");
  }
  // Header i sits at e_shoff + i * 64; for example, index 3 is at e_shoff + 192.
  auto readSection = [&](std::uint64_t index, Elf64_Shdr& out) {
    return file.ReadAt(header.e_shoff + index * sizeof(Elf64_Shdr), &out, sizeof out);
  };
  std::uint64_t count = header.e_shnum;
  std::uint64_t namesIndex = header.e_shstrndx;
  if (count == 0 || namesIndex == SHN_XINDEX) {
    // Extended numbering keeps the real values in the first section header.
    Elf64_Shdr first{};
    if (!readSection(0, first)) return Malformed(executable, "unreadable section header");
    if (count == 0) count = first.sh_size;
    if (namesIndex == SHN_XINDEX) namesIndex = first.sh_link;
  }
  // namesIndex must name an existing header, and the count cap bounds the scan below.
  if (count > kMaxSections || namesIndex >= count) {
    return Malformed(executable, "bad section table");
  }
  Elf64_Shdr namesHeader{};
  if (!readSection(namesIndex, namesHeader) || namesHeader.sh_size > kMaxNameTableBytes) {
    return Malformed(executable, "bad section name table");
  }
  std::string names(namesHeader.sh_size, '\0');
  if (!file.ReadAt(namesHeader.sh_offset, names.data(), names.size())) {
    return Malformed(executable, "unreadable section name table");
  }
  for (std::uint64_t i = 0; i < count; ++i) {
    Elf64_Shdr section{};
    if (!readSection(i, section)) return Malformed(executable, "unreadable section header");
    // An offset past the table names nothing readable, so the section is skipped rather than
    // failing the read.
    if (section.sh_name >= names.size()) continue;
    const char* name = names.c_str() + section.sh_name;
    // The limit keeps the comparison inside the name table.
    if (std::strncmp(name, kSectionName, names.size() - section.sh_name) != 0) continue;
    if (section.sh_type == SHT_NOBITS || section.sh_size > kMaxRecordBytes) {
      return Malformed(executable, "bad record section");
    }
    std::string bytes(section.sh_size, '\0');
    if (!file.ReadAt(section.sh_offset, bytes.data(), bytes.size())) {
      return Malformed(executable, "unreadable record section");
    }
    // The first section with the record's name decides; later ones are not looked at.
    return ParseVersionRecord(bytes);
  }
  return Malformed(executable, "the executable has no version record");
}

Result<VersionRecord> ParseVersionRecord(std::string_view bytes) {
  size_t pos = 0;
  // Next NUL-terminated string; nullopt when the bytes end without a terminator.
  auto next = [&]() -> std::optional<std::string_view> {
    const size_t end = bytes.find('\0', pos);
    if (end == std::string_view::npos) return std::nullopt;
    std::string_view s = bytes.substr(pos, end - pos);
    pos = end + 1;
    return s;
  };
  const Error truncated{"version record is truncated", 0};
  auto magic = next();
  if (!magic || *magic != kMagic) return Error{"version record has no valid header", 0};
  VersionRecord record;
  while (true) {
    auto key = next();
    if (!key) return truncated;
    // An empty key ends the record, and any bytes after it are ignored. For example, the magic
    // followed by "k", "n", "v", "", "" gives one table keyed k holding the pair (n, v).
    if (key->empty()) return record;
    VersionStringTable table;
    table.key = std::string(*key);
    while (true) {
      auto name = next();
      if (!name) return truncated;
      if (name->empty()) break;
      auto value = next();
      if (!value) return truncated;
      table.strings.emplace_back(std::string(*name), std::string(*value));
    }
    record.tables.push_back(std::move(table));
  }
}

std::optional<WString> VersionRecord::Query(WStringView subBlock) const {
  constexpr WStringView kPrefix = u"\\StringFileInfo\\";
  if (subBlock.size() < kPrefix.size() ||
      !EqualsIgnoreCase(subBlock.substr(0, kPrefix.size()), kPrefix)) {
    return std::nullopt;
  }
  const WStringView rest = subBlock.substr(kPrefix.size());
  const size_t slash = rest.find(u'\\');
  // For "\StringFileInfo\080404b0\ProductName" the key is "080404b0" and the name "ProductName";
  // any further backslashes stay in the name.
  if (slash == WStringView::npos) return std::nullopt;
  const WString key(rest.substr(0, slash));
  const WString name(rest.substr(slash + 1));
  for (const auto& table : tables) {
    if (!EqualsIgnoreCase(Utf8ToWide(table.key), key)) continue;
    for (const auto& [n, v] : table.strings) {
      if (EqualsIgnoreCase(Utf8ToWide(n), name)) return Utf8ToWide(v);
    }
    // Only the first table with a matching key is searched, even when it lacks the name.
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace platform
