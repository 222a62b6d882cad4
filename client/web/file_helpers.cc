/*
 * Thin wrappers that adapt the platform layer's paths and results to the client's wide strings and
 * plain booleans, plus the data-folder lookup and a builder for nested directories. Each helper
 * converts its argument with ToPath or FromPath and reduces the platform's outcome to true or
 * false, so the error detail is not passed on.
 */
#include "client/web/file_helpers.h"

#include <limits.h>

#include <filesystem>
#include <system_error>

#include "platform/drives.h"
#include "platform/file_io.h"
#include "platform/folders.h"

namespace tunehaul {
namespace fs = std::filesystem;

bool GetDataFolder(platform::WString& out) {
  const fs::path base = platform::ConfigHome();
  std::error_code ec;
  // Creation failures are not fatal here: the callers' file operations report them.
  fs::create_directory(base, ec);
  fs::create_directory(base / "Tunehaul", ec);
  const fs::path folder = base / "Tunehaul" / "v1";
  fs::create_directory(folder, ec);
  // The length check comes after the folders are created, so an over-long path still leaves them
  // on disk but is never handed to the caller.
  if (folder.native().size() >= PATH_MAX) return false;
  out = platform::FromPath(folder);
  return true;
}

bool CreateDirectoryChain(platform::WStringView path) {
  if (path.empty()) return false;
  std::error_code ec;
  const fs::path target = platform::ToPath(path);
  if (fs::exists(target, ec)) return true;
  std::string text = target.native();
  // The added trailing slash makes the loop also visit the last level: for "a/b" it creates "a",
  // then "a/b".
  if (text.back() != '/') text.push_back('/');
  for (size_t slash = text.find('/'); slash != std::string::npos;
       slash = text.find('/', slash + 1)) {
    if (slash == 0) continue;  // the root of an absolute path
    const fs::path level = text.substr(0, slash);
    if (fs::exists(level, ec)) continue;
    if (!fs::create_directory(level, ec)) return false;
  }
  // Success is judged by the target being a directory once the loop ends.
  return fs::is_directory(target, ec);
}

bool DeleteFileForce(platform::WStringView path) {
  return platform::RemoveFileForce(platform::ToPath(path)).ok();
}

bool CreateUnicodeFile(platform::WStringView path) {
  // These two bytes are the UTF-16LE byte-order mark, so later writers can append UTF-16LE text to
  // the file.
  return platform::CreateNewFile(platform::ToPath(path), "\xFF\xFE").ok();
}

platform::WString PickDownloadDrive() {
  return platform::FromPath(platform::PickDownloadDrive());
}

platform::WString Utf8ToWide(std::string_view utf8) {
  return platform::Utf8ToWide(utf8);
}

}  // namespace tunehaul
