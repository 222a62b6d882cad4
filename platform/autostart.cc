/*
 * Keeps each Run value as an XDG desktop entry whose file path is derived from the value name
 * alone. Writing escapes the command into Exec and records the original name under
 * kAutostartValueKey. Reading, deleting and listing parse the entry and accept it only if it is
 * not hidden, has Exec and a recorded name, and that name matches the requested one ignoring case.
 * Listing additionally requires the file to sit at the path its recorded name maps to. A file
 * copied under another name is therefore never mistaken for a value's entry.
 */
#include "platform/autostart.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/file_io.h"
#include "platform/folders.h"

namespace platform {
namespace fs = std::filesystem;
namespace {

// Size cap for reading one entry file.
constexpr std::uint64_t kMaxEntryBytes = 64 * 1024;
// Cap on the readable part of a generated file name; the hash is appended after it.
constexpr size_t kMaxFileStemLength = 48;
constexpr std::string_view kGroupHeader = "[Desktop Entry]";

bool IsSurrogate(char16_t c) {
  return c >= 0xD800 && c <= 0xDFFF;
}

// A desktop-entry string value: \\, \n, \t, \r escaped, blanks at either end as \s (readers trim
// them otherwise); with `percent`, '%' doubled as the Exec key asks. nullopt for characters a
// desktop entry cannot hold.
std::optional<std::string> EscapeDesktopString(WStringView text, bool percent) {
  // Validates before converting. Rejects C0 controls other than newline, tab and CR, rejects DEL,
  // and rejects surrogates not forming a high-then-low pair. A leading low surrogate fails the c
  // <= 0xDBFF test.
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if ((c < 0x20 && c != u'\n' && c != u'\t' && c != u'\r') || c == 0x7F) return std::nullopt;
    if (IsSurrogate(c)) {
      const bool pair =
          c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF;
      if (!pair) return std::nullopt;
      ++i;
    }
  }
  const std::string utf8 = WideToUtf8(text);
  // lead and trail bound the inner text; only spaces outside it become \s. Example: "  a b "
  // becomes "\s\sa b\s". For "   ", lead reaches the end, so all three spaces become \s.
  size_t lead = 0;
  while (lead < utf8.size() && utf8[lead] == ' ') ++lead;
  size_t trail = utf8.size();
  while (trail > lead && utf8[trail - 1] == ' ') --trail;
  std::string out;
  for (size_t i = 0; i < utf8.size(); ++i) {
    const char c = utf8[i];
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case ' ':
        out += (i < lead || i >= trail) ? "\\s" : " ";
        break;
      case '%':
        // Only Exec doubles '%'; the recorded name is escaped with percent false.
        out += percent ? "%%" : "%";
        break;
      default:
        out.push_back(c);
        break;
    }
  }
  return out;
}

// Inverse of EscapeDesktopString. An unknown escape keeps its backslash, and the next character is
// handled on the next pass. Example: "\q" stays "\q", and a trailing backslash is kept.
WString UnescapeDesktopString(std::string_view value, bool percent) {
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c == '\\' && i + 1 < value.size()) {
      const char next = value[i + 1];
      const char* plain = nullptr;
      switch (next) {
        case '\\':
          plain = "\\";
          break;
        case 'n':
          plain = "\n";
          break;
        case 't':
          plain = "\t";
          break;
        case 'r':
          plain = "\r";
          break;
        case 's':
          plain = " ";
          break;
        default:
          break;
      }
      if (plain != nullptr) {
        out += plain;
        ++i;
        continue;
      }
    } else if (percent && c == '%' && i + 1 < value.size() && value[i + 1] == '%') {
      out.push_back('%');
      ++i;
      continue;
    }
    out.push_back(c);  // other escapes and field codes are kept as they stand
  }
  return Utf8ToWide(out);
}

// The optionals distinguish an absent key from an empty value; EntryFor rejects absent ones.
struct DesktopEntry {
  std::optional<std::string> exec;
  std::optional<std::string> valueName;
  bool hidden = false;
};

// The keys we need from the [Desktop Entry] group; the first occurrence of a key counts.
std::optional<DesktopEntry> ReadEntry(const fs::path& file) {
  auto bytes = ReadFileBounded(file, kMaxEntryBytes);
  if (!bytes) return std::nullopt;
  DesktopEntry entry;
  bool inGroup = false;
  bool sawGroup = false;
  std::string_view rest = *bytes;
  while (!rest.empty()) {
    size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    // Drops the CR of CRLF files before trimming.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string_view trimmed = Trim(line, kBlanks, kBlanksAndCr);
    if (trimmed.empty() || trimmed.front() == '#') continue;
    if (trimmed.front() == '[') {
      // Only the first [Desktop Entry] group is read. Any later header, including a repeated
      // [Desktop Entry], ends it. Example: [Desktop Entry], [Desktop Action x], [Desktop Entry]:
      // keys in the third group are ignored.
      inGroup = trimmed == kGroupHeader && !sawGroup;
      sawGroup = sawGroup || inGroup;
      continue;
    }
    if (!inGroup) continue;
    // Splits at the first '=' of the raw line. The value loses only leading blanks, so trailing
    // text is kept as stored.
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = Trim(line.substr(0, eq), kBlanks, kBlanksAndCr);
    std::string_view value = line.substr(eq + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
      value.remove_prefix(1);
    if (key == "Exec" && !entry.exec) {
      entry.exec = std::string(value);
    } else if (key == kAutostartValueKey && !entry.valueName) {
      entry.valueName = std::string(value);
    } else if (key == "Hidden") {
      entry.hidden = Trim(value, kBlanks, kBlanksAndCr) == "true";
    }
  }
  // A file with no [Desktop Entry] group is not an entry.
  if (!sawGroup) return std::nullopt;
  return entry;
}

// The entry at `file`, when it is the live entry of `valueName`.
std::optional<DesktopEntry> EntryFor(const fs::path& file, WStringView valueName) {
  auto entry = ReadEntry(file);
  if (!entry || entry->hidden || !entry->exec || !entry->valueName) return std::nullopt;
  // The recorded name is unescaped without percent handling, matching how it was written.
  if (!EqualsIgnoreCase(UnescapeDesktopString(*entry->valueName, false), valueName)) {
    return std::nullopt;
  }
  return entry;
}

std::uint32_t NameHash(WStringView name) {
  std::uint32_t hash = 2166136261u;  // FNV-1a over the case-folded name
  // Upper-casing first gives names differing only in case the same hash. This matches the
  // case-insensitive lookups in EntryFor.
  for (unsigned char byte : WideToUtf8(ToUpper(name))) {
    hash = (hash ^ byte) * 16777619u;
  }
  return hash;
}

}  // namespace

std::optional<std::string> EscapeExecValue(WStringView command) {
  return EscapeDesktopString(command, true);
}

WString UnescapeExecValue(std::string_view exec) {
  return UnescapeDesktopString(exec, true);
}

fs::path AutostartFolder() {
  return ConfigHome() / "autostart";
}

fs::path AutostartEntryPath(WStringView valueName) {
  // The client's own value gets the fixed file name in any letter case.
  if (EqualsIgnoreCase(valueName, kTunehaulRunValue)) return AutostartFolder() / kAutostartFileName;
  std::string stem;
  // Each byte outside [a-z0-9._-] becomes '-', and runs collapse to one; multibyte UTF-8 letters
  // collapse too. Example: "My App 2" gives stem "my-app-2". The size check follows each push, so
  // the stem never exceeds 48 bytes.
  for (unsigned char c : WideToUtf8(ToLower(valueName))) {
    const bool safe =
        (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
    if (safe) {
      stem.push_back(static_cast<char>(c));
    } else if (stem.empty() || stem.back() != '-') {
      stem.push_back('-');
    }
    if (stem.size() >= kMaxFileStemLength) break;
  }
  while (!stem.empty() && (stem.front() == '.' || stem.front() == '-')) stem.erase(0, 1);
  while (!stem.empty() && stem.back() == '-') stem.pop_back();
  if (stem.empty()) stem = "value";
  char hash[16];
  // "-%08x" is always 9 characters plus NUL, within the 16-byte buffer.
  std::snprintf(hash, sizeof hash, "-%08x", static_cast<unsigned>(NameHash(valueName)));
  return AutostartFolder() / (stem + hash + ".desktop");
}

std::optional<WString> ReadAutostartCommand(WStringView valueName) {
  auto entry = EntryFor(AutostartEntryPath(valueName), valueName);
  if (!entry) return std::nullopt;
  return UnescapeExecValue(*entry->exec);
}

bool WriteAutostartCommand(WStringView valueName, WStringView commandLine) {
  auto exec = EscapeExecValue(commandLine);
  auto name = EscapeDesktopString(valueName, false);
  // Both values are escaped before any file work, so rejected text leaves the folder untouched.
  if (!exec || !name) return false;
  std::string content;
  content += kGroupHeader;
  content += "\nType=Application\nName=";
  content += kAutostartAppName;
  content += "\nExec=" + *exec;
  content += "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
  content += kAutostartValueKey;
  content += "=" + *name + "\n";
  const fs::path file = AutostartEntryPath(valueName);
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) return false;
  // Written world-readable with mode 0644.
  return WriteFileAtomically(file, content, 0644).ok();
}

bool DeleteAutostart(WStringView valueName) {
  const fs::path file = AutostartEntryPath(valueName);
  // A file at the path that is hidden, foreign or unreadable is left in place and reported as
  // false.
  if (!EntryFor(file, valueName)) return false;
  return ::unlink(file.c_str()) == 0;
}

std::vector<WString> AutostartValueNames() {
  std::vector<fs::path> files;
  std::error_code ec;
  for (auto it = fs::directory_iterator(AutostartFolder(), ec);
       !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (it->path().extension() == ".desktop") files.push_back(it->path());
  }
  // Sorting gives the file-name order promised to callers; directory iteration order is
  // unspecified.
  std::sort(files.begin(), files.end());
  std::vector<WString> names;
  for (const auto& file : files) {
    auto entry = ReadEntry(file);
    if (!entry || entry->hidden || !entry->exec || !entry->valueName) continue;
    WString name = UnescapeDesktopString(*entry->valueName, false);
    // Only an entry at the place its name maps to is that value's entry.
    if (AutostartEntryPath(name) == file) names.push_back(std::move(name));
  }
  return names;
}

// Walks up to the nearest existing ancestor, since WriteAutostartCommand creates the missing
// folders. Example: with ~/.config/autostart absent and ~/.config present, ~/.config is checked
// for write and search access under the effective IDs. Reaching the root without a match gives
// false.
bool CanWriteAutostart() {
  fs::path folder = AutostartFolder();
  std::error_code ec;
  while (!fs::exists(folder, ec)) {
    if (folder == folder.parent_path()) return false;
    folder = folder.parent_path();
  }
  return fs::is_directory(folder, ec) &&
         ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

}  // namespace platform
