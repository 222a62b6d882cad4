/*
 * Exercises RegistryKey against per-hive text files kept in a per-test sandbox folder. Most tests
 * write and read keys through the public API, then read the hive file's raw bytes to check the
 * exact text on disk. The cases cover escaping, case-insensitive names, path limits, malformed
 * files, writers in several threads and a forked process, read-only access for an unprivileged
 * user, default file locations and the merged classes-root view. One randomized test drives
 * HiveDocument::Parse and Serialize directly, checking that output is stable and that input lines
 * are kept.
 */
#include "platform/registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/registry_store.h"
#include "platform/text.h"
#include "tests/support/sandbox.h"

namespace platform {
namespace {
using testsupport::ScopedEnv;
namespace fs = std::filesystem;
using testsupport::ReadBytes;
using testsupport::Sandbox;
using testsupport::WriteBytes;

// Short names for the two hives most tests use; in the sandbox both map to HKEY_*.reg files in its
// registry folder.
constexpr RegistryHive kHkcu = RegistryHive::kCurrentUser;
constexpr RegistryHive kHklm = RegistryHive::kLocalMachine;

// Each test gets a fresh Sandbox, so hive files never carry over between tests.
class RegistryTest : public ::testing::Test {
 protected:
  // Joins a hive file name onto the sandbox registry folder, letting tests read or plant the raw
  // file the store uses.
  fs::path HiveFile(const char* name) const { return sandbox_.registryDir() / name; }
  Sandbox sandbox_;
};

TEST_F(RegistryTest, ValuesRoundTripThroughTheHiveFile) {
  const WString tricky =
      u"C:\\歌曲 \"quoted\"\nline\ttab\r\x01\x7f" + WString(1, char16_t(0xD800)) + u"end 😀";
  {
    // Opened inside a block, so this handle is gone before the reads below open the key anew.
    auto key = RegistryKey::Create(kHkcu, u"Software\\Tunehaul");
    ASSERT_TRUE(key);
    EXPECT_TRUE(key->SetString(u"Path", u"/opt/曲库"));
    // The empty name is the default value, which the file writes as @= instead of a quoted name.
    EXPECT_TRUE(key->SetString(u"", u"默认"));
    EXPECT_TRUE(key->SetString(u"Tricky \"name\"\\", tricky));
    EXPECT_TRUE(key->SetString(u"Empty", u""));
    EXPECT_TRUE(key->SetDword(u"Count", 42));
    // All 32 bits set, to check the full unsigned range survives the file.
    EXPECT_TRUE(key->SetDword(u"Max", 0xFFFFFFFFu));
  }
  auto key = RegistryKey::Open(kHkcu, u"Software\\Tunehaul", RegistryAccess::kRead);
  ASSERT_TRUE(key);
  EXPECT_EQ(key->QueryString(u"Path"), u"/opt/曲库");
  EXPECT_EQ(key->QueryString(u""), u"默认");
  EXPECT_EQ(key->QueryString(u"Tricky \"name\"\\"), tricky);
  EXPECT_EQ(key->QueryString(u"Empty"), u"");
  EXPECT_EQ(key->QueryDword(u"Count"), 42u);
  EXPECT_EQ(key->QueryDword(u"Max"), 0xFFFFFFFFu);
  // The names come back in the order they were set, not sorted, which is why the default "" is
  // second.
  EXPECT_EQ(key->ValueNames(),
            (std::vector<WString>{u"Path", u"", u"Tricky \"name\"\\", u"Empty", u"Count", u"Max"}));

  // The hive is readable text in the documented format.
  EXPECT_EQ(HiveWritePath(kHkcu), HiveFile("HKEY_CURRENT_USER.reg"));
  // Each expected line is wrapped in newlines so it matches a whole line; [Software] shows a
  // parent gets its own header, and 42 is written as eight lowercase hex digits, 0000002a.
  const std::string text = ReadBytes(HiveFile("HKEY_CURRENT_USER.reg"));
  for (const char* line :
       {"\n[Software]\n", "\n[Software\\Tunehaul]\n", "\n\"Path\"=sz:\"/opt/曲库\"\n",
        "\n@=sz:\"默认\"\n", "\n\"Count\"=dword:0000002a\n",
        "\n\"Tricky \\\"name\\\"\\\\\"=sz:\"C:\\\\歌曲 \\\"quoted\\\"\\nline\\ttab"
        "\\r\\u0001\\u007F\\uD800end 😀\"\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\nin:\n" << text;
  }
}

TEST_F(RegistryTest, TypesAndBufferSizeDecideWhatAReadReturns) {
  auto key = RegistryKey::Create(kHkcu, u"Software\\Tunehaul");
  ASSERT_TRUE(key);
  const WString text(260, u'x');
  ASSERT_TRUE(key->SetString(u"Long", text));
  ASSERT_TRUE(key->SetDword(u"Number", 7));
  // The size counts the terminator: 260 characters plus one is 261, which fits, while 260 gives
  // nullopt instead of cut-off text.
  EXPECT_EQ(key->QueryString(u"Long", 261), text) << "260 characters and the terminator fit";
  EXPECT_EQ(key->QueryString(u"Long", 260), std::nullopt) << "the terminator does not fit";
  // A type mismatch gives nullopt in either direction, the same as a missing value.
  EXPECT_EQ(key->QueryString(u"Number"), std::nullopt);
  EXPECT_EQ(key->QueryDword(u"Long"), std::nullopt);
  EXPECT_EQ(key->QueryString(u"Missing"), std::nullopt);
  EXPECT_EQ(key->QueryDword(u"Missing"), std::nullopt);
  // A string value may become a number and back.
  ASSERT_TRUE(key->SetDword(u"Long", 1));
  EXPECT_EQ(key->QueryDword(u"Long"), 1u);
  EXPECT_EQ(key->QueryString(u"Long"), std::nullopt);
}

TEST_F(RegistryTest, NamesIgnoreCaseAndKeepTheirFirstSpelling) {
  ASSERT_TRUE(RegistryKey::Create(kHkcu, u"Software\\Tunehaul"));
  // Different case and a trailing backslash still find the key made just above.
  auto key = RegistryKey::Open(kHkcu, u"SOFTWARE\\tunehaul\\", RegistryAccess::kReadWrite);
  ASSERT_TRUE(key);
  ASSERT_TRUE(key->SetString(u"Path", u"one"));
  // Overwrites the value of "Path" but keeps its first spelling, so only two names are listed
  // below.
  ASSERT_TRUE(key->SetString(u"PATH", u"two"));
  ASSERT_TRUE(key->SetString(u"Имя", u"cyrillic"));
  EXPECT_EQ(key->QueryString(u"pAtH"), u"two");
  // Case folding covers Cyrillic as well as ASCII.
  EXPECT_EQ(key->QueryString(u"имя"), u"cyrillic");
  EXPECT_EQ(key->ValueNames(), (std::vector<WString>{u"Path", u"Имя"}));

  // Reuses the existing keys despite the case change; the listing and the file header keep
  // "Software\Tunehaul".
  ASSERT_TRUE(RegistryKey::Create(kHkcu, u"software\\TUNEHAUL\\Sub"));
  auto software = RegistryKey::Open(kHkcu, u"software", RegistryAccess::kRead);
  ASSERT_TRUE(software);
  EXPECT_EQ(software->SubKeyNames(), std::vector<WString>{u"Tunehaul"});
  EXPECT_NE(ReadBytes(HiveFile("HKEY_CURRENT_USER.reg")).find("[Software\\Tunehaul\\Sub]"),
            std::string::npos);
}

TEST_F(RegistryTest, KeysAreCreatedWithParentsAndDeletedWithChildren) {
  EXPECT_FALSE(RegistryKey::Open(kHkcu, u"A", RegistryAccess::kRead));
  ASSERT_TRUE(RegistryKey::Create(kHkcu, u"A\\B\\C"));
  ASSERT_TRUE(RegistryKey::Create(kHkcu, u"A\\BC"));
  ASSERT_TRUE(RegistryKey::Create(kHkcu, u"A\\B\\D"));
  auto a = RegistryKey::Open(kHkcu, u"A", RegistryAccess::kRead);
  ASSERT_TRUE(a);
  // Only direct children are listed: C and D sit under B, and BC is a separate key sharing a
  // prefix.
  EXPECT_EQ(a->SubKeyNames(), (std::vector<WString>{u"B", u"BC"}));
  auto c = RegistryKey::Open(kHkcu, u"A\\B\\C", RegistryAccess::kReadWrite);
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->SetString(u"v", u"1"));

  // Matches case-insensitively and removes B together with C and D, but not BC.
  EXPECT_TRUE(RegistryKey::DeleteTree(kHkcu, u"a\\b"));
  EXPECT_FALSE(RegistryKey::Open(kHkcu, u"A\\B", RegistryAccess::kRead));
  EXPECT_FALSE(RegistryKey::Open(kHkcu, u"A\\B\\C", RegistryAccess::kRead));
  EXPECT_TRUE(RegistryKey::Open(kHkcu, u"A\\BC", RegistryAccess::kRead)) << "a sibling stays";
  EXPECT_TRUE(RegistryKey::Open(kHkcu, u"A", RegistryAccess::kRead)) << "the parent stays";
  // A second delete of the same key fails, and the empty path naming the hive root is refused.
  EXPECT_FALSE(RegistryKey::DeleteTree(kHkcu, u"A\\B"));
  EXPECT_FALSE(RegistryKey::DeleteTree(kHkcu, u""));

  // A key deleted while open takes no more values and is not brought back.
  EXPECT_FALSE(c->SetString(u"v", u"2"));
  EXPECT_FALSE(RegistryKey::Open(kHkcu, u"A\\B\\C", RegistryAccess::kRead));
}

TEST_F(RegistryTest, ValuesAreDeletedAndReadOnlyKeysRefuseChanges) {
  auto key = RegistryKey::Create(kHkcu, u"K");
  ASSERT_TRUE(key);
  ASSERT_TRUE(key->SetString(u"a", u"1"));
  ASSERT_TRUE(key->SetDword(u"b", 2));
  // The delete matches "a" by case; the second try fails because the value is gone.
  EXPECT_TRUE(key->DeleteValue(u"A"));
  EXPECT_FALSE(key->DeleteValue(u"a"));
  EXPECT_EQ(key->ValueNames(), std::vector<WString>{u"b"});

  // A kRead handle refuses every change and leaves the value list as it was.
  auto readOnly = RegistryKey::Open(kHkcu, u"K", RegistryAccess::kRead);
  ASSERT_TRUE(readOnly);
  EXPECT_FALSE(readOnly->SetString(u"c", u"3"));
  EXPECT_FALSE(readOnly->SetDword(u"c", 3));
  EXPECT_FALSE(readOnly->DeleteValue(u"b"));
  EXPECT_EQ(readOnly->ValueNames(), std::vector<WString>{u"b"});
}

TEST_F(RegistryTest, MalformedPathsAreRefused) {
  // Refused: a leading backslash, an empty segment, a doubled trailing backslash, a newline, a
  // 256-character segment and a lone low surrogate.
  for (const WString& path :
       {WString(u"\\A"), WString(u"A\\\\B"), WString(u"A\\B\\\\"), WString(u"A\nB"),
        WString(u"A\\") + WString(256, u'n'), WString(u"A") + char16_t(0xDC00)}) {
    EXPECT_FALSE(RegistryKey::Create(kHkcu, path)) << WideToUtf8(path);
    EXPECT_FALSE(RegistryKey::Open(kHkcu, path, RegistryAccess::kRead)) << WideToUtf8(path);
  }
  // One trailing backslash is accepted and dropped, as the case-insensitive open two lines down
  // shows.
  EXPECT_TRUE(RegistryKey::Create(kHkcu, u"Tr\\Ailing\\"));
  // A 255-character segment passes while the 256-character one above fails, which puts the segment
  // limit at 255.
  EXPECT_TRUE(RegistryKey::Create(kHkcu, WString(255, u'n')));
  EXPECT_TRUE(RegistryKey::Open(kHkcu, u"tr\\ailing", RegistryAccess::kRead));
  EXPECT_FALSE(ReadBytes(HiveFile("HKEY_CURRENT_USER.reg")).empty());
}

TEST_F(RegistryTest, MalformedHiveFilesLoseNothing) {
  // Lines a hand-edited or foreign file might hold: a BOM and comment, text outside any key,
  // duplicates, unknown types, bad escapes, invalid UTF-8, NUL bytes and broken or empty headers.
  const std::string lines[] = {
      "\xEF\xBB\xBF; hand-edited",
      "junk before any key",
      "\"Preamble\"=sz:\"not in a key\"",
      "[Software\\Tunehaul]",
      "\"Path\"=sz:\"/opt/a\"",
      "\"Path\"=sz:\"/opt/duplicate\"",
      "\"Bin\"=hex:01,02,03",
      "\"Esc\"=sz:\"bad \\q escape\"",
      "\"Open\"=sz:\"no closing quote",
      "\"Plain\"=\"regedit style\"",
      "\"Hex\"=dword:2A",
      "no equals sign here",
      std::string("\"Utf8\"=sz:\"\xC3\x28\""),
      std::string("binary \x00\x01\xFF line", 15),
      "[Broken header",
      "\"Orphan\"=sz:\"belongs to no key\"",
      "[Software\\Tunehaul]",
      "\"Second\"=sz:\"merged\"",
      "[]",
      "\"AfterEmptyHeader\"=sz:\"x\"",
      "[A\\\\B]",
  };
  std::string file;
  // Joined with CRLF, so the reader must also accept Windows line ends.
  for (const auto& line : lines) file += line + "\r\n";
  WriteBytes(HiveFile("HKEY_CURRENT_USER.reg"), file);

  auto key = RegistryKey::Open(kHkcu, u"software\\tunehaul", RegistryAccess::kReadWrite);
  ASSERT_TRUE(key);
  // Of two lines with the same name, the first one read wins.
  EXPECT_EQ(key->QueryString(u"Path"), u"/opt/a") << "the first of two counts";
  EXPECT_EQ(key->QueryString(u"Plain"), u"regedit style");
  // A short uppercase dword, 2A, still reads as 42.
  EXPECT_EQ(key->QueryDword(u"Hex"), 42u);
  // The second section with the same header merges into the first key.
  EXPECT_EQ(key->QueryString(u"Second"), u"merged");
  // The hex value is listed but reads as no string, because its type is not sz.
  EXPECT_EQ(key->QueryString(u"Bin"), std::nullopt);
  // Values after a broken header or after [] join no key, even though a valid key came before
  // them.
  EXPECT_EQ(key->QueryString(u"Orphan"), std::nullopt);
  EXPECT_EQ(key->QueryString(u"AfterEmptyHeader"), std::nullopt);
  // Unreadable lines such as Bin, Esc, Open and Utf8 still count as names, in file order, and Path
  // appears once.
  EXPECT_EQ(key->ValueNames(), (std::vector<WString>{u"Path", u"Bin", u"Esc", u"Open", u"Plain",
                                                     u"Hex", u"Utf8", u"Second"}));
  EXPECT_FALSE(RegistryKey::Open(kHkcu, u"Broken header", RegistryAccess::kRead));

  // Any write rewrites the whole file; the loop below checks that every line other than the merged
  // header survives it verbatim.
  ASSERT_TRUE(key->SetString(u"New", u"added"));
  const std::string rewritten = ReadBytes(HiveFile("HKEY_CURRENT_USER.reg"));
  for (const auto& line : lines) {
    if (line == "[Software\\Tunehaul]") continue;  // the two sections became one
    EXPECT_NE(rewritten.find(line), std::string::npos) << "lost: " << line;
  }
  // find and rfind agree only when the header occurs once, proving the two sections became one.
  EXPECT_EQ(rewritten.rfind("[Software\\Tunehaul]"), rewritten.find("[Software\\Tunehaul]"));
  EXPECT_EQ(key->QueryString(u"New"), u"added");

  // Setting a value whose line could not be read replaces that line.
  ASSERT_TRUE(key->SetString(u"bin", u"now text"));
  EXPECT_EQ(key->QueryString(u"BIN"), u"now text");
  EXPECT_EQ(ReadBytes(HiveFile("HKEY_CURRENT_USER.reg")).find("hex:01"), std::string::npos);
}

// Every value of a document, walking its keys from the root: (key path, name, type, text, dword).
using ValueRow = std::tuple<std::string, WString, HiveValueType, WString, std::uint32_t>;
// Names and key segments are uppercased so that rows match whatever spelling each parse kept. A
// name that is listed but cannot be found still adds a kUnknown row, so the set comparison fails
// instead of dereferencing null.
void CollectValues(const HiveDocument& doc, const KeyPath& key, std::set<ValueRow>& rows) {
  std::string path;
  for (const auto& name : key) path += WideToUtf8(ToUpper(name)) + "\\";
  for (const auto& name : doc.ValueNames(key)) {
    const HiveValue* v = doc.FindValue(key, name);
    if (v == nullptr) {
      rows.emplace(path, name, HiveValueType::kUnknown, u"<listed but not found>", 0);
      continue;
    }
    rows.emplace(path, ToUpper(name), v->type, v->text, v->dword);
  }
  for (const auto& sub : doc.SubKeyNames(key)) {
    KeyPath child = key;
    child.push_back(sub);
    CollectValues(doc, child, rows);
  }
}

TEST(HiveDocumentTest, GeneratedFilesParseStablyAndKeepEveryLine) {
  // Pieces of hive syntax, broken escapes and invalid UTF-8, combined at random into lines.
  const char* fragments[] = {"[",          "]",
                             "[A]",        "[A\\b]",
                             "\\",         "\"",
                             "@",          "=",
                             "sz:",        "dword:",
                             "expand_sz:", "hex:",
                             "2a",         "FFFFFFFFF",
                             "\\u00",      "\\n",
                             "\\q",        "\r",
                             " ",          "\t",
                             "\xC3",       "\xFF",
                             "歌",         ";",
                             "x",          "\"v\"=sz:\"t\"",
                             "\x00"};
  // A fixed seed makes each round, and so each failure, reproducible.
  std::mt19937 rng(20240611);
  for (int round = 0; round < 3000; ++round) {
    std::string input;
    // Up to 11 lines per input, each of up to 5 fragments, each ended by a newline.
    const int lineCount = static_cast<int>(rng() % 12);
    for (int l = 0; l < lineCount; ++l) {
      const int pieces = static_cast<int>(rng() % 6);
      for (int p = 0; p < pieces; ++p) input += fragments[rng() % std::size(fragments)];
      input += '\n';
    }
    const HiveDocument first = HiveDocument::Parse(input);
    const std::string once = first.Serialize();
    const HiveDocument second = HiveDocument::Parse(once);
    // Parsing the output and writing it again must give the same bytes.
    ASSERT_EQ(second.Serialize(), once) << "not stable for:\n" << input;
    std::set<ValueRow> before, after;
    CollectValues(first, {}, before);
    CollectValues(second, {}, after);
    // Both documents must hold identical rows, so nothing is dropped or altered by a round trip.
    ASSERT_EQ(before, after) << input;

    // Every line other than a section header comes back byte for byte.
    std::set<std::string> written;
    // Splits the written text into lines for the lookup below.
    for (size_t pos = 0; pos < once.size();) {
      size_t end = once.find('\n', pos);
      written.insert(once.substr(pos, end - pos));
      pos = end + 1;
    }
    for (size_t pos = 0; pos < input.size();) {
      size_t end = input.find('\n', pos);
      const std::string line = input.substr(pos, end - pos);
      pos = end + 1;
      // Blank lines and header lines are skipped because headers may be merged or respelled; every
      // other line must come back whole.
      const size_t text = line.find_first_not_of(" \t\r");
      if (text == std::string::npos || line[text] == '[') continue;
      ASSERT_TRUE(written.count(line)) << "lost line: " << line << "\nof:\n" << input;
    }
  }
}

TEST_F(RegistryTest, ImpliedParentsExistAndUnreadableHivesAreNeverOverwritten) {
  // Only [A\B] is named, yet A must exist and list B.
  WriteBytes(HiveFile("HKEY_CURRENT_USER.reg"), "[A\\B]\n");
  auto a = RegistryKey::Open(kHkcu, u"A", RegistryAccess::kRead);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->SubKeyNames(), std::vector<WString>{u"B"});

  // A hive too large to read is neither read nor replaced.
  const std::string huge(kMaxHiveBytes + 1, 'x');
  WriteBytes(HiveFile("HKEY_LOCAL_MACHINE.reg"), huge);
  EXPECT_FALSE(RegistryKey::Create(kHklm, u"Software\\Tunehaul"));
  EXPECT_EQ(fs::file_size(HiveFile("HKEY_LOCAL_MACHINE.reg")), huge.size());
}

TEST_F(RegistryTest, ConcurrentWritersLoseNoValue) {
  ASSERT_TRUE(RegistryKey::Create(kHkcu, u"Shared"));
  // Three threads and one forked child each write 20 distinct names, 80 values in all.
  constexpr int kThreads = 3;
  constexpr int kPerWriter = 20;
  auto writeMany = [](const std::string& prefix) {
    int failures = 0;
    for (int i = 0; i < kPerWriter; ++i) {
      // Each write reopens the key, so every SetDword goes through its own open.
      auto key = RegistryKey::Open(kHkcu, u"Shared", RegistryAccess::kReadWrite);
      if (!key || !key->SetDword(Utf8ToWide(prefix + std::to_string(i)), i)) ++failures;
    }
    return failures;
  };
  // Forked before any thread starts; the child reports through its exit status via _exit, 0 only
  // when none of its writes failed.
  pid_t child = ::fork();
  if (child == 0) ::_exit(writeMany("child") == 0 ? 0 : 1);
  std::vector<std::thread> threads;
  std::vector<int> failures(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] { failures[t] = writeMany("thread" + std::to_string(t) + "-"); });
  }
  for (auto& thread : threads) thread.join();
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  for (int f : failures) EXPECT_EQ(f, 0);

  auto key = RegistryKey::Open(kHkcu, u"Shared", RegistryAccess::kRead);
  ASSERT_TRUE(key);
  // (3 + 1) × 20 = 80 names, so no writer's value was lost to another's rewrite.
  EXPECT_EQ(key->ValueNames().size(), static_cast<size_t>((kThreads + 1) * kPerWriter));
  EXPECT_EQ(key->QueryDword(u"child7"), 7u);
  EXPECT_EQ(key->QueryDword(u"thread2-19"), 19u);
}

TEST_F(RegistryTest, WithoutTheRightTheMachineHiveOpensForReadingOnly) {
  WriteBytes(HiveFile("HKEY_LOCAL_MACHINE.reg"),
             "[Software\\Tunehaul]\n\"Path\"=sz:\"/opt/tunehaul\"\n");
  ::chmod(sandbox_.root().c_str(), 0711);  // let the unprivileged user reach the hive folder
  ::chmod(sandbox_.registryDir().c_str(), 0755);
  ::chmod(HiveFile("HKEY_LOCAL_MACHINE.reg").c_str(), 0644);

  // The checks run in a child that drops to "nobody", as a normal user runs the client.
  const int failed = testsupport::RunInChild([] {
    // Each check returns its own code, so a nonzero result tells which step failed.
    if (!testsupport::DropToUnprivilegedUser()) return 1;
    auto read = RegistryKey::Open(kHklm, u"Software\\Tunehaul", RegistryAccess::kRead);
    if (!read || read->QueryString(u"Path", 260) != u"/opt/tunehaul") return 2;
    // Write access is refused even though the key exists, as are creating, whether the key is new
    // or old, and deleting.
    if (RegistryKey::Open(kHklm, u"Software\\Tunehaul", RegistryAccess::kReadWrite)) return 3;
    if (RegistryKey::Create(kHklm, u"Software\\Tunehaul")) return 4;
    if (RegistryKey::Create(kHklm, u"Software\\Other")) return 5;
    if (RegistryKey::DeleteTree(kHklm, u"Software\\Tunehaul")) return 6;
    return 0;
  });
  EXPECT_EQ(failed, 0);
  // The file bytes are unchanged after the child's attempts.
  EXPECT_EQ(ReadBytes(HiveFile("HKEY_LOCAL_MACHINE.reg")),
            "[Software\\Tunehaul]\n\"Path\"=sz:\"/opt/tunehaul\"\n");
  // An administrator may write it.
  auto key = RegistryKey::Open(kHklm, u"Software\\Tunehaul", RegistryAccess::kReadWrite);
  ASSERT_TRUE(key);
  EXPECT_TRUE(key->SetString(u"Version", u"2.0.0.0"));
}

TEST_F(RegistryTest, HiveFilesHaveDefaultPlaces) {
  // With both override variables given no value, HiveWritePath must return the default places
  // below.
  ScopedEnv noOverride("TUNEHAUL_REGISTRY_DIR", std::nullopt);
  ScopedEnv noMachine("TUNEHAUL_MACHINE_REGISTRY_DIR", std::nullopt);
  const fs::path user = sandbox_.configHome() / "Tunehaul/registry";
  EXPECT_EQ(HiveWritePath(kHkcu), user / "HKEY_CURRENT_USER.reg");
  EXPECT_EQ(HiveWritePath(RegistryHive::kClassesRoot), user / "HKEY_CLASSES_ROOT.reg");
  // Machine hives use a fixed folder, and both classes-root parts share the file name
  // HKEY_CLASSES_ROOT.reg in different folders.
  EXPECT_EQ(HiveWritePath(kHklm), fs::path("/etc/tunehaul/registry/HKEY_LOCAL_MACHINE.reg"));
  EXPECT_EQ(HiveWritePath(RegistryHive::kClassesRootMachine),
            fs::path("/etc/tunehaul/registry/HKEY_CLASSES_ROOT.reg"));

  // The first write creates the per-user folder, which must end with mode 0700.
  ASSERT_TRUE(RegistryKey::Create(kHkcu, u"Software\\Tunehaul"));
  struct stat st {};
  ASSERT_EQ(::stat(user.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u) << "the per-user registry folder is private";
}

TEST_F(RegistryTest, ClassesRootReadsPerUserFirstThenMachineWide) {
  ScopedEnv noOverride("TUNEHAUL_REGISTRY_DIR", std::nullopt);
  // Points the machine part at a folder in the sandbox so the test can write it.
  ScopedEnv machine("TUNEHAUL_MACHINE_REGISTRY_DIR", (sandbox_.root() / "machine").string());
  constexpr char16_t kClass[] = u"CLSID\\{216310D9-4849-4FD7-8381-5EC235E6206D}";
  {
    // Written only to the machine part of the classes root.
    auto key = RegistryKey::Create(RegistryHive::kClassesRootMachine, kClass);
    ASSERT_TRUE(key);
    ASSERT_TRUE(key->SetString(u"", u"machine"));
    ASSERT_TRUE(key->SetString(u"AppID", u"{CB511A3E}"));
  }
  auto merged = RegistryKey::Open(RegistryHive::kClassesRoot, kClass, RegistryAccess::kReadWrite);
  ASSERT_TRUE(merged) << "a machine-wide class is visible per user";
  EXPECT_EQ(merged->QueryString(u""), u"machine");
  // The write lands in the per-user part; afterwards the default reads "user" while AppID still
  // comes from the machine part.
  ASSERT_TRUE(merged->SetString(u"", u"user"));
  EXPECT_EQ(merged->QueryString(u""), u"user");
  EXPECT_EQ(merged->QueryString(u"AppID"), u"{CB511A3E}");
  // The merged list has each name once, even though the default exists in both parts.
  EXPECT_EQ(merged->ValueNames(), (std::vector<WString>{u"", u"AppID"}));

  auto machineOnly =
      RegistryKey::Open(RegistryHive::kClassesRootMachine, kClass, RegistryAccess::kRead);
  ASSERT_TRUE(machineOnly);
  // Shows the per-user write did not reach the machine part.
  EXPECT_EQ(machineOnly->QueryString(u""), u"machine") << "per-user writes stay per user";
  EXPECT_NE(ReadBytes(sandbox_.configHome() / "Tunehaul/registry/HKEY_CLASSES_ROOT.reg")
                .find("@=sz:\"user\""),
            std::string::npos);

  // Deleting through the merged hive removes only the per-user keys, so the same open handle sees
  // the machine value again.
  EXPECT_TRUE(RegistryKey::DeleteTree(RegistryHive::kClassesRoot, u"CLSID"));
  EXPECT_EQ(merged->QueryString(u""), u"machine") << "the machine-wide class shows again";
}

TEST_F(RegistryTest, OneRegistryFolderHoldsBothPartsOfClassesRoot) {
  // HiveWritePath gives both parts one file here, as the last check shows, so a value written
  // through the machine part appears once in the merged view, not twice.
  auto key =
      RegistryKey::Create(RegistryHive::kClassesRootMachine, u"AppID\\ZFPlatformService.EXE");
  ASSERT_TRUE(key);
  ASSERT_TRUE(key->SetString(u"AppID", u"{CB511A3E}"));
  auto merged = RegistryKey::Open(RegistryHive::kClassesRoot, u"AppID\\ZFPlatformService.EXE",
                                  RegistryAccess::kRead);
  ASSERT_TRUE(merged);
  EXPECT_EQ(merged->QueryString(u"AppID"), u"{CB511A3E}");
  EXPECT_EQ(merged->ValueNames(), std::vector<WString>{u"AppID"});
  EXPECT_EQ(HiveWritePath(RegistryHive::kClassesRoot),
            HiveWritePath(RegistryHive::kClassesRootMachine));
}

}  // namespace
}  // namespace platform
