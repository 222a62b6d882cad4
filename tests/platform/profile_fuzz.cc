// libFuzzer target for profile files: any bytes parse without a crash, writing the content back
// is stable (a second parse and write change nothing), lookups agree before and after, edits keep
// the size bound, and the file-level calls read, write and flush the same bytes.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/profile.h"
#include "platform/profile_format.h"

namespace {

namespace fs = std::filesystem;
using platform::ProfileDocument;
using platform::WString;

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

void CheckDocument(std::string_view bytes) {
  ProfileDocument doc = ProfileDocument::Parse(bytes);
  const std::string once = doc.Serialize();
  Check(once.size() <= doc.SerializedSizeBound());
  const ProfileDocument again = ProfileDocument::Parse(once);
  Check(again.Serialize() == once);
  Check(again.encoding() == doc.encoding());
  Check(again.SectionNames() == doc.SectionNames());
  for (const WString& section : doc.SectionNames()) {
    Check(again.KeyNames(section) == doc.KeyNames(section));
    for (const WString& key : doc.KeyNames(section)) {
      const WString* value = doc.Find(section, key);
      const WString* other = again.Find(section, key);
      Check(value != nullptr && other != nullptr && *value == *other);
      const WString shown = platform::ProfileValueForRead(*value);
      Check(platform::CutToBuffer(shown, 3).size() <= 2);
    }
  }
  // Edits: a set reads back, deletes remove, and the bound still holds.
  doc.Set(u"Fuzz", u"key", u"value");
  Check(doc.Find(u"FUZZ", u"KEY") != nullptr && *doc.Find(u"fuzz", u"key") == u"value");
  const std::vector<WString> sections = doc.SectionNames();
  const std::vector<WString> firstKeys = doc.KeyNames(sections.front());
  if (!firstKeys.empty()) {
    Check(doc.DeleteKey(sections.front(), firstKeys.front()));
    Check(doc.Find(sections.front(), firstKeys.front()) == nullptr);
  }
  Check(doc.DeleteSection(sections.back()));
  Check(doc.Serialize().size() <= doc.SerializedSizeBound());
}

// Where the files go: in memory when possible, so that the flush's fsync costs little. Each
// input's file is removed after use, so nothing is left behind (libFuzzer may end the process
// without running exit handlers).
const fs::path& WorkDir() {
  static const fs::path dir = [] {
    std::error_code ec;
    return fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
  }();
  return dir;
}

void CheckFile(std::string_view bytes) {
  // A new name each time: the cache tells files apart by identity, and a same-sized rewrite
  // within one timestamp tick would look unchanged.
  static std::uint64_t counter = 0;
  const fs::path file = WorkDir() / ("profile-fuzz-" + std::to_string(::getpid()) + "-" +
                                     std::to_string(counter++) + ".ini");
  {
    std::ofstream out(file, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  const ProfileDocument doc = ProfileDocument::Parse(bytes);
  // Names a caller can spell: no NUL (it ends a C string) and nothing that was not text.
  auto spellable = [](const WString& name) {
    return name.find(u'\0') == WString::npos && platform::ReplaceUnpairedSurrogates(name) == name;
  };
  auto forCallers = [](std::vector<WString> names) {
    for (WString& name : names) name = platform::ReplaceUnpairedSurrogates(name);
    return names;
  };
  Check(platform::GetPrivateProfileSectionNames(file) == forCallers(doc.SectionNames()));
  for (const WString& section : doc.SectionNames()) {
    if (!spellable(section)) continue;
    Check(platform::GetPrivateProfileKeyNames(section, file) == forCallers(doc.KeyNames(section)));
    for (const WString& key : doc.KeyNames(section)) {
      if (!spellable(key)) continue;
      Check(platform::GetPrivateProfileString(section, key, u"", 3000, file) ==
            platform::CutToBuffer(platform::ProfileValueForRead(*doc.Find(section, key)), 3000));
    }
  }
  if (doc.Find(u"Fuzz", u"missing-key") == nullptr) {
    Check(platform::GetPrivateProfileString(u"Fuzz", u"missing-key", u"d", 10, file) == u"d");
  }
  Check(platform::WritePrivateProfileString(u"Fuzz", u"missing-key", u"v", file));
  Check(platform::FlushPrivateProfile(file));
  const ProfileDocument written = ProfileDocument::Parse([&] {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }());
  Check(written.Find(u"fuzz", u"MISSING-KEY") != nullptr);
  Check(written.encoding() == doc.encoding());
  std::error_code ec;
  fs::remove(file, ec);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  CheckDocument(bytes);
  CheckFile(bytes);
  return 0;
}
