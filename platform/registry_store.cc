#include "platform/registry_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "platform/file_io.h"

namespace platform {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view kNewFileHeader = "; Tunehaul registry hive (UTF-8)";
constexpr std::string_view kStringTag = "sz:";
constexpr std::string_view kExpandStringTag = "expand_sz:";
constexpr std::string_view kDwordTag = "dword:";

bool SameKey(const KeyPath& a, const KeyPath& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!EqualsIgnoreCase(a[i], b[i])) return false;
  }
  return true;
}

// True when `prefix` is `key` or one of its ancestors.
bool IsKeyPrefix(const KeyPath& prefix, const KeyPath& key) {
  if (prefix.size() > key.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (!EqualsIgnoreCase(prefix[i], key[i])) return false;
  }
  return true;
}

// A key path folded for lookups that ignore case.
WString FoldKey(const KeyPath& key) {
  WString folded;
  for (const auto& name : key) {
    folded += ToUpper(name);
    folded += u'\\';
  }
  return folded;
}

bool IsHighSurrogate(char16_t c) {
  return c >= 0xD800 && c <= 0xDBFF;
}
bool IsLowSurrogate(char16_t c) {
  return c >= 0xDC00 && c <= 0xDFFF;
}

void AppendUnitEscape(std::string& out, char16_t unit) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(unit));
  out += buf;
}

// A value name or string data between double quotes, UTF-8, with \\ \" \n \r \t and \uXXXX
// (other control characters and unpaired surrogates) escaped.
std::string QuoteText(WStringView text) {
  std::string out = "\"";
  size_t runStart = 0;
  auto flush = [&](size_t end) {
    if (end > runStart) out += WideToUtf8(text.substr(runStart, end - runStart));
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (IsHighSurrogate(c) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
      ++i;  // a whole pair: plain UTF-8
      continue;
    }
    const char* escape = nullptr;
    switch (c) {
      case u'\\':
        escape = "\\\\";
        break;
      case u'"':
        escape = "\\\"";
        break;
      case u'\n':
        escape = "\\n";
        break;
      case u'\r':
        escape = "\\r";
        break;
      case u'\t':
        escape = "\\t";
        break;
      default:
        break;
    }
    const bool unitEscape = c < 0x20 || c == 0x7F || IsHighSurrogate(c) || IsLowSurrogate(c);
    if (escape == nullptr && !unitEscape) continue;
    flush(i);
    if (escape != nullptr) {
      out += escape;
    } else {
      AppendUnitEscape(out, c);
    }
    runStart = i + 1;
  }
  flush(text.size());
  out += '"';
  return out;
}

// Reads a quoted text starting at line[pos] == '"'. On success `pos` is just past the closing
// quote. nullopt for a missing closing quote, an unknown escape or malformed UTF-8.
std::optional<WString> UnquoteText(std::string_view line, size_t& pos) {
  if (pos >= line.size() || line[pos] != '"') return std::nullopt;
  WString out;
  std::string run;
  auto flush = [&]() -> bool {
    if (run.empty()) return true;
    auto wide = Utf8ToWideStrict(run);
    if (!wide) return false;
    out += *wide;
    run.clear();
    return true;
  };
  for (size_t i = pos + 1; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '"') {
      if (!flush()) return std::nullopt;
      pos = i + 1;
      return out;
    }
    if (c != '\\') {
      run.push_back(c);
      continue;
    }
    if (!flush() || ++i >= line.size()) return std::nullopt;
    switch (line[i]) {
      case '\\':
        out.push_back(u'\\');
        break;
      case '"':
        out.push_back(u'"');
        break;
      case 'n':
        out.push_back(u'\n');
        break;
      case 'r':
        out.push_back(u'\r');
        break;
      case 't':
        out.push_back(u'\t');
        break;
      case 'u': {
        if (i + 4 >= line.size()) return std::nullopt;
        unsigned unit = 0;
        for (size_t k = 1; k <= 4; ++k) {
          int d = HexDigitValue(line[i + k]);
          if (d < 0) return std::nullopt;
          unit = unit * 16 + static_cast<unsigned>(d);
        }
        out.push_back(static_cast<char16_t>(unit));
        i += 4;
        break;
      }
      default:
        return std::nullopt;
    }
  }
  return std::nullopt;
}

// The data after "name=": sz:"..", expand_sz:"..", a bare "..", or dword:1 to 8 hex digits.
// nullopt when the type is unknown or the data malformed.
std::optional<HiveValue> ParseValueData(std::string_view data) {
  HiveValue value;
  if (data.substr(0, kDwordTag.size()) == kDwordTag) {
    std::string_view digits = data.substr(kDwordTag.size());
    if (digits.empty() || digits.size() > 8) return std::nullopt;
    std::uint32_t n = 0;
    for (char c : digits) {
      int d = HexDigitValue(c);
      if (d < 0) return std::nullopt;
      n = n * 16 + static_cast<std::uint32_t>(d);
    }
    value.type = HiveValueType::kDword;
    value.dword = n;
    return value;
  }
  if (data.substr(0, kStringTag.size()) == kStringTag) {
    data.remove_prefix(kStringTag.size());
  } else if (data.substr(0, kExpandStringTag.size()) == kExpandStringTag) {
    data.remove_prefix(kExpandStringTag.size());
    value.type = HiveValueType::kExpandString;
  }
  size_t pos = 0;
  auto text = UnquoteText(data, pos);
  if (!text || pos != data.size()) return std::nullopt;
  value.text = std::move(*text);
  return value;
}

// A value line: "name"=data or @=data. nullopt when not even the name can be read; a value of
// type kUnknown when the name reads but the data does not.
std::optional<HiveValue> ParseValueLine(std::string_view line) {
  WString name;
  size_t pos = 0;
  if (!line.empty() && line[0] == '@') {
    pos = 1;
  } else {
    auto quoted = UnquoteText(line, pos);
    if (!quoted) return std::nullopt;
    name = std::move(*quoted);
  }
  if (pos >= line.size() || line[pos] != '=') return std::nullopt;
  auto value = ParseValueData(line.substr(pos + 1));
  if (!value) {
    value = HiveValue{};
    value->type = HiveValueType::kUnknown;
  }
  value->name = std::move(name);
  return value;
}

std::string FormatValueLine(const HiveValue& value) {
  std::string line = value.name.empty() ? std::string("@") : QuoteText(value.name);
  line += '=';
  switch (value.type) {
    case HiveValueType::kDword: {
      char buf[16];
      std::snprintf(buf, sizeof buf, "%08x", static_cast<unsigned>(value.dword));
      line += kDwordTag;
      line += buf;
      break;
    }
    case HiveValueType::kExpandString:
      line += kExpandStringTag;
      line += QuoteText(value.text);
      break;
    case HiveValueType::kString:
    case HiveValueType::kUnknown:  // never formatted: unknown values keep their raw line
      line += kStringTag;
      line += QuoteText(value.text);
      break;
  }
  return line;
}

std::string FormatHeader(const KeyPath& key) {
  std::string line = "[";
  for (size_t i = 0; i < key.size(); ++i) {
    if (i > 0) line += '\\';
    line += WideToUtf8(key[i]);
  }
  line += ']';
  return line;
}

// A section header "[A\B]": the key path between the first '[' and the last ']'.
std::optional<KeyPath> ParseHeader(std::string_view line) {
  if (line.size() < 3 || line.front() != '[' || line.back() != ']') return std::nullopt;
  auto inner = Utf8ToWideStrict(line.substr(1, line.size() - 2));
  if (!inner) return std::nullopt;
  auto key = ParseKeyPath(*inner);
  if (!key || key->empty()) return std::nullopt;
  return key;
}

}  // namespace

std::optional<KeyPath> ParseKeyPath(WStringView path) {
  KeyPath key;
  if (!path.empty() && path.back() == u'\\') path.remove_suffix(1);
  if (path.empty()) return key;
  size_t start = 0;
  while (true) {
    size_t end = path.find(u'\\', start);
    WStringView name =
        path.substr(start, end == WStringView::npos ? WStringView::npos : end - start);
    if (name.empty() || name.size() > kMaxKeyNameLength) return std::nullopt;
    for (size_t i = 0; i < name.size(); ++i) {
      const char16_t c = name[i];
      if (c < 0x20 || c == 0x7F) return std::nullopt;
      if (IsHighSurrogate(c)) {
        if (i + 1 >= name.size() || !IsLowSurrogate(name[i + 1])) return std::nullopt;
        ++i;
      } else if (IsLowSurrogate(c)) {
        return std::nullopt;
      }
    }
    key.emplace_back(name);
    if (end == WStringView::npos) break;
    start = end + 1;
  }
  return key;
}

HiveDocument HiveDocument::Parse(std::string_view bytes) {
  HiveDocument doc;
  if (bytes.substr(0, kUtf8Bom.size()) == kUtf8Bom) {
    doc.bom_ = true;
    bytes.remove_prefix(kUtf8Bom.size());
  }
  size_t current = 0;  // index of the section lines go to
  // Lookups while parsing, so a large file parses in linear time.
  std::unordered_map<WString, size_t> sectionIndex;
  std::vector<std::unordered_set<WString>> valueNames(1);
  while (!bytes.empty()) {
    size_t end = bytes.find('\n');
    std::string_view raw = bytes.substr(0, end);
    bytes = end == std::string_view::npos ? std::string_view() : bytes.substr(end + 1);
    // `raw` keeps the CR of a CR LF line end, so a line kept verbatim is written back byte for
    // byte; Trim drops it for reading.
    const std::string_view line = Trim(raw, kBlanks, kBlanksAndCr);
    if (line.empty()) continue;  // blank lines carry nothing; the writer spaces sections itself

    if (line.front() == '[') {
      auto key = ParseHeader(line);
      if (!key) {
        // Whatever follows belongs to no key we can name: keep it all verbatim.
        doc.sections_.push_back(Section{std::nullopt, {Line{std::nullopt, std::string(raw)}}});
        valueNames.emplace_back();
        current = doc.sections_.size() - 1;
        continue;
      }
      // A key named twice: its later lines join the first section of that name.
      auto [it, added] = sectionIndex.try_emplace(FoldKey(*key), doc.sections_.size());
      if (added) {
        doc.sections_.push_back(Section{std::move(*key), {}});
        valueNames.emplace_back();
      }
      current = it->second;
      continue;
    }

    Section& section = doc.sections_[current];
    std::optional<HiveValue> value;
    if (section.key && (line.front() == '"' || line.front() == '@')) value = ParseValueLine(line);
    // A repeated value name: the first one counts, the later line is kept as it is.
    if (value && !valueNames[current].insert(ToUpper(value->name)).second) value.reset();
    section.lines.push_back(Line{std::move(value), std::string(raw)});
  }
  return doc;
}

std::string HiveDocument::Serialize() const {
  std::string out;
  if (bom_) out += kUtf8Bom;
  if (sections_[0].lines.empty()) {
    out += kNewFileHeader;
    out += '\n';
  }
  for (size_t i = 0; i < sections_.size(); ++i) {
    const Section& section = sections_[i];
    if (i > 0 && !out.empty() && (section.key || !section.lines.empty())) out += '\n';
    if (section.key) {
      out += FormatHeader(*section.key);
      out += '\n';
    }
    for (const Line& line : section.lines) {
      if (!line.raw.empty() || !line.value) {
        out += line.raw;
      } else {
        out += FormatValueLine(*line.value);
      }
      out += '\n';
    }
  }
  // A kept line that happens to begin with the byte-order mark must not become the file's
  // first bytes, or the next read would take it for the mark and lose it.
  if (!bom_ && out.compare(0, kUtf8Bom.size(), kUtf8Bom) == 0) {
    out.insert(0, std::string(kNewFileHeader) + '\n');
  }
  return out;
}

HiveDocument::Section* HiveDocument::FindSection(const KeyPath& key) {
  for (auto& section : sections_) {
    if (section.key && SameKey(*section.key, key)) return &section;
  }
  return nullptr;
}

const HiveDocument::Section* HiveDocument::FindSection(const KeyPath& key) const {
  return const_cast<HiveDocument*>(this)->FindSection(key);
}

KeyPath HiveDocument::StoredCase(const KeyPath& key) const {
  KeyPath stored = key;
  for (size_t i = 0; i < key.size(); ++i) {
    KeyPath prefix(stored.begin(), stored.begin() + static_cast<std::ptrdiff_t>(i + 1));
    for (const auto& section : sections_) {
      if (section.key && IsKeyPrefix(prefix, *section.key)) {
        stored[i] = (*section.key)[i];
        break;
      }
    }
  }
  return stored;
}

bool HiveDocument::KeyExists(const KeyPath& key) const {
  if (key.empty()) return true;
  for (const auto& section : sections_) {
    if (section.key && IsKeyPrefix(key, *section.key)) return true;
  }
  return false;
}

void HiveDocument::EnsureKey(const KeyPath& key) {
  const KeyPath stored = StoredCase(key);
  for (size_t depth = 1; depth <= stored.size(); ++depth) {
    KeyPath level(stored.begin(), stored.begin() + static_cast<std::ptrdiff_t>(depth));
    if (FindSection(level) != nullptr) continue;
    // Place the new section after the last section of its parent's subtree, so related keys
    // stay together in the file.
    KeyPath parent(level.begin(), level.end() - 1);
    size_t at = sections_.size();
    if (!parent.empty()) {
      for (size_t i = 0; i < sections_.size(); ++i) {
        if (sections_[i].key && IsKeyPrefix(parent, *sections_[i].key)) at = i + 1;
      }
    }
    sections_.insert(sections_.begin() + static_cast<std::ptrdiff_t>(at),
                     Section{std::move(level), {}});
  }
}

bool HiveDocument::DeleteTree(const KeyPath& key) {
  if (key.empty()) return false;
  size_t before = sections_.size();
  std::erase_if(sections_, [&](const Section& s) { return s.key && IsKeyPrefix(key, *s.key); });
  return sections_.size() != before;
}

const HiveValue* HiveDocument::FindValue(const KeyPath& key, WStringView name) const {
  const Section* section = FindSection(key);
  if (section == nullptr) return nullptr;
  for (const auto& line : section->lines) {
    if (line.value && EqualsIgnoreCase(line.value->name, name)) return &*line.value;
  }
  return nullptr;
}

bool HiveDocument::SetValue(const KeyPath& key, HiveValue value) {
  if (key.empty()) return false;
  EnsureKey(key);
  Section* section = FindSection(key);
  for (auto& line : section->lines) {
    if (line.value && EqualsIgnoreCase(line.value->name, value.name)) {
      value.name = line.value->name;
      line.value = std::move(value);
      line.raw.clear();
      return true;
    }
  }
  section->lines.push_back(Line{std::move(value), std::string()});
  return true;
}

bool HiveDocument::DeleteValue(const KeyPath& key, WStringView name) {
  Section* section = FindSection(key);
  if (section == nullptr) return false;
  for (auto it = section->lines.begin(); it != section->lines.end(); ++it) {
    if (it->value && EqualsIgnoreCase(it->value->name, name)) {
      section->lines.erase(it);
      return true;
    }
  }
  return false;
}

std::vector<WString> HiveDocument::ValueNames(const KeyPath& key) const {
  std::vector<WString> names;
  if (const Section* section = FindSection(key)) {
    for (const auto& line : section->lines) {
      if (line.value) names.push_back(line.value->name);
    }
  }
  return names;
}

std::vector<WString> HiveDocument::SubKeyNames(const KeyPath& key) const {
  std::vector<WString> names;
  for (const auto& section : sections_) {
    if (!section.key || section.key->size() <= key.size() || !IsKeyPrefix(key, *section.key)) {
      continue;
    }
    const WString& name = (*section.key)[key.size()];
    bool known = false;
    for (const auto& n : names) known = known || EqualsIgnoreCase(n, name);
    if (!known) names.push_back(name);
  }
  return names;
}

// ---- HiveFile ----

namespace {

class LockFile {
 public:
  explicit LockFile(const fs::path& path, unsigned mode)
      : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, mode)) {
    if (fd_ < 0) return;
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) {
        ::close(fd_);
        fd_ = -1;
        return;
      }
    }
  }
  ~LockFile() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  }
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;
  bool locked() const { return fd_ >= 0; }

 private:
  int fd_;
};

Status MakeFolders(const fs::path& folder, unsigned mode) {
  std::error_code ec;
  if (fs::is_directory(folder, ec)) return {};
  if (folder.has_parent_path() && folder.parent_path() != folder) {
    if (Status parent = MakeFolders(folder.parent_path(), mode); !parent) return parent;
  }
  if (::mkdir(folder.c_str(), mode) != 0 && errno != EEXIST) {
    return Error{"cannot create " + folder.string() + ": " + std::strerror(errno), errno};
  }
  return {};
}

bool Accessible(const fs::path& path, int how) {
  return ::faccessat(AT_FDCWD, path.c_str(), how, AT_EACCESS) == 0;
}

}  // namespace

HiveFile::HiveFile(fs::path file, unsigned fileMode, unsigned folderMode)
    : file_(std::move(file)), fileMode_(fileMode), folderMode_(folderMode) {}

namespace {

// Parsed hives by path, with the identity of the file they were read from. Activation looks a
// class up through several keys, each opened afresh; without this every open re-read and
// re-parsed the hive. A writer replaces the file by a rename, which changes its identity.
struct CachedHive {
  FileIdentity identity;
  HiveDocument document;
};
std::mutex gHiveCacheMutex;
std::map<std::string, CachedHive> gHiveCache;  // guarded by gHiveCacheMutex
constexpr size_t kMaxCachedHives = 16;

}  // namespace

Result<HiveDocument> HiveFile::Load() const {
  const auto identity = IdentifyFile(file_);
  if (identity) {
    std::lock_guard lock(gHiveCacheMutex);
    auto it = gHiveCache.find(file_.native());
    if (it != gHiveCache.end() && it->second.identity == *identity) return it->second.document;
  }
  auto bytes = ReadFileBounded(file_, kMaxHiveBytes);
  if (!bytes) {
    if (bytes.error().code == ENOENT) return HiveDocument::Parse("");
    return bytes.error();
  }
  HiveDocument document = HiveDocument::Parse(*bytes);
  if (identity) {
    // Stored under the identity seen before reading: if the file was replaced in between, the
    // next load sees a different identity and reads it again.
    std::lock_guard lock(gHiveCacheMutex);
    if (gHiveCache.size() >= kMaxCachedHives) gHiveCache.clear();
    gHiveCache[file_.native()] = CachedHive{*identity, document};
  }
  return document;
}

bool HiveFile::CanWrite() const {
  std::error_code ec;
  if (fs::exists(file_, ec) && !Accessible(file_, W_OK)) return false;
  fs::path folder = file_.parent_path();
  while (!folder.empty() && !fs::exists(folder, ec)) {
    if (folder == folder.parent_path()) return false;
    folder = folder.parent_path();
  }
  return !folder.empty() && fs::is_directory(folder, ec) && Accessible(folder, W_OK | X_OK);
}

Status HiveFile::Update(const std::function<bool(HiveDocument&)>& change) const {
  if (Status made = MakeFolders(file_.parent_path(), folderMode_); !made) return made;
  fs::path lockPath = file_;
  lockPath += ".lock";
  LockFile lock(lockPath, fileMode_);
  if (!lock.locked()) {
    return Error{"cannot lock " + lockPath.string() + ": " + std::strerror(errno), errno};
  }
  auto doc = Load();
  if (!doc) return doc.error();
  if (!change(*doc)) return Error{"the change does not apply to " + file_.string(), 0};
  return WriteFileAtomically(file_, doc->Serialize(), fileMode_);
}

}  // namespace platform
