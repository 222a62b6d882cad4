/*
 * Finds and reads the deployment file that names the four server addresses. DeploymentPlaces gives
 * the candidate files: the environment variable's file alone when it is set, otherwise one next to
 * the executable and a machine-wide one. LoadDeployment reads the first candidate that exists
 * through LoadDeploymentFile, which caps the size and hands the bytes to ParseDeployment.
 * ParseDeployment reads an INI-like text, takes keys only from the [Servers] section, rejects
 * unknown or repeated keys and checks each value with CheckAddress. Every failure is an Error
 * whose message names the file, and for line problems the line number.
 */
#include "client/web/deployment.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <optional>

#include "client/web/url.h"
#include "client/web/web_texts.h"
#include "platform/file_io.h"
#include "platform/folders.h"

namespace tunehaul {

using platform::Error;
using platform::kBlanks;
using platform::kBlanksAndCr;
using platform::Trim;
using platform::WString;

namespace {

// Larger files are refused by the bounded read instead of being parsed.
constexpr std::uint64_t kMaxDeploymentBytes = 64 * 1024;

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Only ASCII letters are folded, so bytes of multibyte UTF-8 characters must match exactly.
    const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// An http address without query or fragment, returned without a trailing "/".
platform::Result<WString> CheckAddress(const std::string& origin, const char* key,
                                       std::string_view value) {
  const WString wide = platform::Utf8ToWide(value);
  const auto url = ParseUrl(wide);
  // This rejects a non-http scheme, a missing host, a query or fragment, user info in the address,
  // and any space or tab.
  if (!url || !platform::EqualsIgnoreCase(url->scheme, u"http") || url->host.empty() ||
      !url->extra.empty() || !url->userName.empty() ||
      wide.find_first_of(u" \t") != WString::npos) {
    return Error{origin + ": " + key +
                 " must be an address of the form http://host[:port][/path], not \"" +
                 std::string(value) + "\""};
  }
  WString out = wide;
  while (!out.empty() && out.back() == u'/') out.pop_back();
  return out;
}

}  // namespace

std::vector<std::filesystem::path> DeploymentPlaces() {
  // An empty variable counts as unset; a set one replaces both default places.
  if (const char* env = std::getenv(web::kDeploymentEnv); env != nullptr && *env != '\0') {
    return {env};
  }
  return {platform::ExecutablePath().parent_path() / web::kDeploymentFileName,
          web::kMachineDeploymentFile};
}

namespace {

// The first of `places` that exists.
std::optional<std::filesystem::path> FirstExisting(
    const std::vector<std::filesystem::path>& places) {
  for (const std::filesystem::path& place : places) {
    std::error_code error;
    // The error-code overload is used, so a place that cannot be examined counts as missing
    // instead of throwing.
    if (std::filesystem::exists(place, error)) return place;
  }
  return std::nullopt;
}

}  // namespace

std::filesystem::path DeploymentFilePath(const std::vector<std::filesystem::path>& places) {
  // When none exists, the first place is used, or an empty path when the list is empty.
  return FirstExisting(places).value_or(places.empty() ? std::filesystem::path() : places.front());
}

std::filesystem::path DeploymentFilePath() {
  return DeploymentFilePath(DeploymentPlaces());
}

platform::Result<Deployment> LoadDeployment(const std::vector<std::filesystem::path>& places) {
  if (const auto file = FirstExisting(places)) return LoadDeploymentFile(*file);
  // A single place (the environment's file) is read anyway, so that its error names it and
  // says why.
  if (places.size() <= 1) return LoadDeploymentFile(DeploymentFilePath(places));
  std::string looked;
  for (const std::filesystem::path& place : places) {
    looked += (looked.empty() ? "" : ", ") + place.string();
  }
  // ENOENT lets callers tell a missing file from a malformed one.
  return Error{
      "no deployment file: looked for " + looked + " (or set TUNEHAUL_DEPLOYMENT to the file)",
      ENOENT};
}

platform::Result<Deployment> LoadDeployment() {
  return LoadDeployment(DeploymentPlaces());
}

platform::Result<Deployment> LoadDeploymentFile(const std::filesystem::path& file) {
  auto bytes = platform::ReadFileBounded(file, kMaxDeploymentBytes);
  if (!bytes.ok()) {
    return Error{"cannot read the deployment file " + file.string() + ": " + bytes.error().message,
                 bytes.error().code};
  }
  auto deployment = ParseDeployment(*bytes, file.string());
  // The source path is recorded only on a successful parse.
  if (deployment.ok()) deployment->file = file;
  return deployment;
}

platform::Result<Deployment> ParseDeployment(std::string_view text, const std::string& origin) {
  // A leading three-byte marker is dropped before the UTF-8 check and parsing.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  // The whole text must be valid UTF-8 before any line is read, so later conversions see only
  // checked text.
  if (!platform::Utf8ToWideStrict(text)) return Error{origin + ": the file is not UTF-8 text"};
  const char* const keys[] = {web::kDeploymentWebServer, web::kDeploymentDownloadServer,
                              web::kDeploymentStatsServer, web::kDeploymentSearchSite};
  std::map<std::string, std::string> values;
  bool inServers = false;
  bool sawServers = false;
  int lineNumber = 0;
  while (!text.empty()) {
    ++lineNumber;
    const std::size_t end = text.find('\n');
    // Blanks go at both ends of a line and its parts; a CR (of a CR LF end) at the end.
    const std::string_view line = Trim(text.substr(0, end), kBlanks, kBlanksAndCr);
    // A last line without a newline consumes the rest of the text, which ends the loop.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    const std::string where = origin + ":" + std::to_string(lineNumber) + ": ";
    // Comment lines start with ; or # after trimming.
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    if (line.front() == '[') {
      if (line.back() != ']') return Error{where + "malformed section line"};
      // Section names are compared case-insensitively after trimming inside the brackets. Any
      // other section switches inServers off, so its keys are skipped.
      inServers = EqualsNoCase(Trim(line.substr(1, line.size() - 2), kBlanks, kBlanksAndCr),
                               web::kDeploymentSection);
      // Only [Servers] may not repeat; other sections may appear any number of times.
      if (inServers && sawServers) return Error{where + "section [Servers] appears twice"};
      sawServers = sawServers || inServers;
      continue;
    }
    const std::size_t eq = line.find('=');
    // Every line that is not blank, a comment or a section header needs an '=', even in other
    // sections, because this check runs before the section test.
    if (eq == std::string_view::npos) return Error{where + "expected key=value"};
    if (!inServers) continue;  // other sections are not ours
    const std::string_view name = Trim(line.substr(0, eq), kBlanks, kBlanksAndCr);
    const std::string_view value = Trim(line.substr(eq + 1), kBlanks, kBlanksAndCr);
    // Key names match case-insensitively and are stored under the canonical spelling, so webserver
    // and WebServer count as the same key repeated.
    const char* const* known = std::find_if(std::begin(keys), std::end(keys),
                                            [&](const char* k) { return EqualsNoCase(name, k); });
    if (known == std::end(keys)) return Error{where + "unknown key \"" + std::string(name) + "\""};
    if (!values.emplace(*known, std::string(value)).second) {
      return Error{where + "key " + *known + " appears twice"};
    }
  }
  if (!sawServers) return Error{origin + ": section [Servers] is missing"};
  Deployment deployment;
  WString* const targets[] = {&deployment.webServer, &deployment.downloadServer,
                              &deployment.statsServer, &deployment.searchSite};
  for (std::size_t i = 0; i < std::size(keys); ++i) {
    auto it = values.find(keys[i]);
    // A key given with an empty value is reported as missing.
    if (it == values.end() || it->second.empty()) {
      return Error{origin + ": key " + keys[i] + " is missing in [Servers]"};
    }
    auto address = CheckAddress(origin, keys[i], it->second);
    if (!address.ok()) return address.error();
    *targets[i] = std::move(*address);
  }
  const WString suffix = platform::Utf8ToWide(web::kStatsPathSuffix);
  // The suffix is compared after CheckAddress has removed trailing slashes, and the comparison is
  // case-sensitive.
  if (deployment.statsServer.size() < suffix.size() ||
      deployment.statsServer.compare(deployment.statsServer.size() - suffix.size(), suffix.size(),
                                     suffix) != 0) {
    return Error{origin + ": StatsServer must end in " + web::kStatsPathSuffix};
  }
  return deployment;
}

}  // namespace tunehaul
