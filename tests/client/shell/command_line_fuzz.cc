// Fuzzes the client's command-line parser. The first input byte picks what the rest is:
//   0: a command line in UTF-16LE (every code unit, lone surrogates included)
//   1: a command line in UTF-8
//   2: the bytes of a response file, parsed through "@fuzz.rsp"
//   3: program arguments separated by NUL bytes, joined by BuildCommandLineString
// Parsing runs in a private folder that also holds a few fixed response files the fuzzed text
// may name (one includes itself).
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "client/shell/client_command_line.h"
#include "platform/text.h"

namespace {

namespace fs = std::filesystem;

fs::path g_dir;

void RemoveFolder() {
  std::error_code ec;
  fs::remove_all(g_dir, ec);
}

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

void WriteFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  Require(out.good());
}

void SetUpOnce() {
  if (!g_dir.empty()) return;
  std::string pattern = (fs::temp_directory_path() / "tunehaul-cmdline-fuzz-XXXXXX").string();
  Require(::mkdtemp(pattern.data()) != nullptr);
  g_dir = pattern;
  std::atexit(RemoveFolder);
  WriteFile(g_dir / "self.rsp", "x @self.rsp");
  WriteFile(g_dir / "ansi.rsp", "-statistics uninstall\r\n\"a b\" @sub/inner.rsp");
  WriteFile(g_dir / "sub/inner.rsp", "-minimize @../be.rsp");
  WriteFile(g_dir / "be.rsp", std::string("\xFE\xFF\0-", 4));
  WriteFile(g_dir / "u16.rsp", "\xFF\xFE" + platform::EncodeUtf16Le(u"-startup 曲"));
  fs::current_path(g_dir);
}

void CheckParse(platform::WStringView text, bool skipFirstToken) {
  for (const auto& token : tunehaul::CommandLineParser::Tokenize(text, skipFirstToken)) {
    Require(!token.empty());
    Require(token.find(u'"') == platform::WString::npos);
  }
  tunehaul::CCommandLine commandLine;
  const bool ok = commandLine.Parse(text, skipFirstToken);
  // Exactly one of success and a message.
  Require(ok == commandLine.ErrorMessage().empty());
  Require(commandLine.IsAddAutoLinkPresent() == !commandLine.AddAutoLinks().empty());
}

void CheckArguments(std::string_view data) {
  std::vector<std::string> argv;
  size_t start = 0;
  while (true) {
    const size_t end = data.find('\0', start);
    argv.emplace_back(data.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  // Each argument comes back as one token, without its double quotes; empty ones vanish.
  std::vector<platform::WString> expected;
  for (const std::string& arg : argv) {
    platform::WString wide;
    for (char16_t c : platform::Utf8ToWide(arg)) {
      if (c != u'"') wide.push_back(c);
    }
    if (!wide.empty()) expected.push_back(wide);
  }
  Require(tunehaul::CommandLineParser::Tokenize(tunehaul::BuildCommandLineString(argv), false) ==
          expected);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  SetUpOnce();
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 4) {
    case 0:
      CheckParse(platform::DecodeUtf16Le(rest), (data[0] & 0x80) != 0);
      break;
    case 1:
      CheckParse(platform::Utf8ToWide(rest), (data[0] & 0x80) != 0);
      break;
    case 2:
      WriteFile(g_dir / "fuzz.rsp", std::string(rest));
      CheckParse(u"@fuzz.rsp", false);
      break;
    default:
      CheckArguments(rest);
      break;
  }
  return 0;
}
