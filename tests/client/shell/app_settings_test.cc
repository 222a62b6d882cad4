/*
 * Tests of CAppSettings against a sandboxed home and configuration folder: defaults without a
 * profile, the exact UTF-16LE bytes it saves, the load rule of each key, password enciphering, the
 * autostart entry and registry keys, and recovery from damaged or truncated profiles. Each test
 * builds settings from Host(), whose drive and version callbacks return fixed text. It then writes
 * or reads the profile at SettingsFile() directly, to set up input or inspect what the class did.
 */
#include "client/shell/app_settings.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/file_io.h"
#include "platform/registry.h"
#include "tests/support/sandbox.h"

namespace tunehaul {
namespace {

namespace fs = std::filesystem;
using platform::WString;

constexpr char16_t kDrive[] = u"/srv/big/";

class AppSettingsTest : public testing::Test {
 protected:
  // The program folder name holds a space, so ProgramFolder and the quoted autostart command are
  // exercised; the drive callback feeds the CacheDir default used when a profile exists but lacks
  // that key.
  AppSettingsHost Host() {
    AppSettingsHost host;
    host.programPath = box_.root() / "opt/Tune haul/Tunehaul";
    host.downloadDrive = [] { return WString(kDrive); };
    host.versionText = [] { return WString(u"2.0.0.0"); };
    return host;
  }
  fs::path SettingsFile() const { return box_.configHome() / "Tunehaul/v1/dat/Appsetting.cfg"; }
  fs::path RunEntry() const { return box_.configHome() / "autostart/tunehaul.desktop"; }
  // Writes the profile the way the class saves it: the FF FE byte-order mark followed by UTF-16LE
  // text.
  void WriteUtf16(const WString& text) {
    testsupport::WriteBytes(SettingsFile(), "\xFF\xFE" + platform::EncodeUtf16Le(text));
  }

  testsupport::Sandbox box_;
};

TEST_F(AppSettingsTest, WithoutAFileTheBuiltInValuesStand) {
  CAppSettings settings(Host());
  // Load reports false when there is no profile, yet the data folder is still created, as the last
  // check shows.
  EXPECT_FALSE(settings.Load());
  EXPECT_TRUE(settings.ExitToTray());
  EXPECT_TRUE(settings.AutoRun());
  EXPECT_FALSE(settings.ShowFloatWnd());
  EXPECT_FALSE(settings.AutoUpgrade());
  // Without any profile CacheDir is built from the home folder, whereas a profile lacking CacheDir
  // takes the drive callback instead (see the load cases).
  EXPECT_EQ(settings.CacheDir(), platform::FromPath(box_.home() / "qzmpx"));
  EXPECT_EQ(settings.MaxDownCount(), 2);
  EXPECT_EQ(settings.SearchSite(), u"");
  EXPECT_FALSE(settings.RememberPassword());
  EXPECT_EQ(settings.ProgramFolder(), platform::FromPath(box_.root() / "opt/Tune haul"));
  EXPECT_TRUE(fs::is_directory(box_.configHome() / "Tunehaul/v1/dat"));
}

TEST_F(AppSettingsTest, SaveWritesTheUtf16ProfileByteForByte) {
  {
    CAppSettings settings(Host());
    settings.SetUser(u"歌手");
    settings.SetPassword(u"secret");
    settings.SetRememberPassword(false);
    settings.SetSearchSite(u"http://songs.example");
    settings.SetMaxDownCount(3);
    settings.SetLastNotice(7);
  }  // written at destruction
  // Keys appear in this fixed order with CRLF endings; Pwd is empty because remembering is off,
  // and SetLastNotice is saved as RecommendUpdate.
  const WString expected =
      u"[Tunehaul Setting Head]\r\nversion=1\r\n"
      u"[Tunehaul Setting Value]\r\nExitToTray=Y\r\nAutoRun=Y\r\nShowFloatWnd=N\r\n"
      u"AutoUpgrade=N\r\nCacheDir=" +
      platform::FromPath(box_.home() / "qzmpx") +
      u"\r\nSearchSite=http://songs.example\r\nMaxDownCount=3\r\nUser=歌手\r\nPwd=\r\n"
      u"AutoLogin=N\r\nRecommendUpdate=7\r\n";
  EXPECT_EQ(testsupport::ReadBytes(SettingsFile()), "\xFF\xFE" + platform::EncodeUtf16Le(expected));
  // Nothing else was written: no temporary file, no registry, nothing outside the data folder.
  for (const auto& file : box_.ListFiles()) {
    // ListFiles gives paths relative to the sandbox root, so this single expected path also pins
    // the configuration home under home/.config.
    EXPECT_EQ(file, "home/.config/Tunehaul/v1/dat/Appsetting.cfg");
  }
}

TEST_F(AppSettingsTest, LoadReadsEachValueByItsRule) {
  struct Case {
    const char* name;
    WString lines;  // the value section's lines
    std::function<void(const CAppSettings&)> check;
  };
  // Per these cases, booleans whose value starts with n or 0 read false, while on, 1 and yes read
  // true, and an empty value keeps the default. MaxDownCount is clamped into 1..3, with a
  // non-number reading as 1, and only a missing key gives 2.
  const Case cases[] = {
      {"first character decides booleans",
       u"ExitToTray=no\r\nAutoRun=on\r\nShowFloatWnd=1\r\nAutoUpgrade=yes\r\nAutoLogin=0\r\n",
       [](const CAppSettings& s) {
         EXPECT_FALSE(s.ExitToTray());
         EXPECT_TRUE(s.AutoRun());
         EXPECT_TRUE(s.ShowFloatWnd());
         EXPECT_TRUE(s.AutoUpgrade());
         EXPECT_FALSE(s.AutoLogin());
       }},
      {"missing booleans default on, auto login off", u"ExitToTray=\r\n",
       [](const CAppSettings& s) {
         // Here ShowFloatWnd defaults on, although with no profile at all it is off.
         EXPECT_TRUE(s.ExitToTray());
         EXPECT_TRUE(s.ShowFloatWnd());
         EXPECT_TRUE(s.AutoUpgrade());
         EXPECT_FALSE(s.AutoLogin());
       }},
      {"MaxDownCount above the limit", u"MaxDownCount=7\r\n",
       [](const CAppSettings& s) { EXPECT_EQ(s.MaxDownCount(), 3); }},
      {"MaxDownCount zero", u"MaxDownCount=0\r\n",
       [](const CAppSettings& s) { EXPECT_EQ(s.MaxDownCount(), 1); }},
      {"MaxDownCount not a number", u"MaxDownCount=many\r\n",
       [](const CAppSettings& s) { EXPECT_EQ(s.MaxDownCount(), 1); }},
      {"MaxDownCount missing", u"User=a\r\n",
       [](const CAppSettings& s) { EXPECT_EQ(s.MaxDownCount(), 2); }},
      {"SearchSite loses /index.php?", u"SearchSite=http://a.example/x/index.php?\r\n",
       [](const CAppSettings& s) { EXPECT_EQ(s.SearchSite(), u"http://a.example/x"); }},
      {"SearchSite loses one slash", u"SearchSite=http://a.example//\r\n",
       [](const CAppSettings& s) { EXPECT_EQ(s.SearchSite(), u"http://a.example/"); }},
      {"SearchSite keeps /index.php", u"SearchSite=http://a.example/index.php\r\n",
       [](const CAppSettings& s) { EXPECT_EQ(s.SearchSite(), u"http://a.example/index.php"); }},
      {"RecommendUpdate is never read", u"RecommendUpdate=5\r\n",
       [](const CAppSettings& s) { EXPECT_EQ(s.LastNotice(), 0); }},
      {"CacheDir missing takes the chosen drive", u"User=a\r\n",
       [](const CAppSettings& s) { EXPECT_EQ(s.CacheDir(), u"/srv/big/qzmpx/"); }},
      {"CacheDir kept as is", u"CacheDir=/data/歌曲\r\n",
       [](const CAppSettings& s) { EXPECT_EQ(s.CacheDir(), u"/data/歌曲"); }},
      {"Pwd that is not ours reads as empty but remembered", u"Pwd=ZZ12\r\n",
       [](const CAppSettings& s) {
         EXPECT_TRUE(s.RememberPassword());
         EXPECT_EQ(s.Password(), u"");
       }},
  };
  // Each case rewrites the whole profile and loads it into a fresh object, so no value carries
  // over between cases.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteUtf16(u"[Tunehaul Setting Head]\r\nversion=1\r\n[Tunehaul Setting Value]\r\n" + c.lines);
    CAppSettings settings(Host());
    c.check(settings);
  }
}

TEST_F(AppSettingsTest, ASettingsFileWithoutBomIsReadAsUtf8) {
  // With no byte-order mark the text is read as UTF-8, and the head section may be absent.
  testsupport::WriteBytes(SettingsFile(),
                          "[Tunehaul Setting Value]\r\nUser=歌手\r\nMaxDownCount=1\r\n");
  CAppSettings settings(Host());
  EXPECT_EQ(settings.User(), u"歌手");
  EXPECT_EQ(settings.MaxDownCount(), 1);
}

TEST_F(AppSettingsTest, RememberedPasswordIsEncipheredAndReadsBackUnchanged) {
  const WString password = u"pä$$ 密码 with \"quotes\" = and ;";
  {
    CAppSettings settings(Host());
    settings.SetUser(u"venue");
    settings.SetPassword(password);
    settings.SetRememberPassword(true);
    ASSERT_TRUE(settings.Save());
  }
  const std::string bytes = testsupport::ReadBytes(SettingsFile());
  // substr(2) drops the byte-order mark before decoding.
  const WString text = platform::DecodeUtf16Le(bytes.substr(2));
  const size_t at = text.find(u"Pwd=");
  ASSERT_NE(at, WString::npos);
  // Takes the value between the four characters of Pwd= and the next CRLF.
  const WString hex = text.substr(at + 4, text.find(u"\r\n", at) - at - 4);
  EXPECT_EQ(hex.find(u"密"), WString::npos);
  // The cipher text is upper-case hex in whole groups of 32 digits, that is 16-byte blocks, and no
  // plain character survives in it.
  EXPECT_EQ(hex.size() % 32, 0u);
  for (char16_t c : hex) EXPECT_TRUE((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F'));

  // A fresh object reading the same file proves the round trip, with quotes, the equals sign and
  // the semicolon included.
  CAppSettings again(Host());
  EXPECT_TRUE(again.RememberPassword());
  EXPECT_EQ(again.Password(), password);
  EXPECT_EQ(again.User(), u"venue");
}

TEST_F(AppSettingsTest, PasswordIsNotWrittenWhenRememberIsOff) {
  {
    CAppSettings settings(Host());
    settings.SetUser(u"venue");
    settings.SetPassword(u"secret");
    settings.SetRememberPassword(false);
  }
  // With remembering off the password is dropped on save, while the user name still round-trips.
  CAppSettings again(Host());
  EXPECT_FALSE(again.RememberPassword());
  EXPECT_EQ(again.Password(), u"");
  EXPECT_EQ(again.User(), u"venue");
}

TEST_F(AppSettingsTest, AutoRunEntryIsWrittenOnceAndRemoved) {
  CAppSettings settings(Host());
  settings.SetAutoRun(true);
  ASSERT_TRUE(fs::exists(RunEntry()));
  // IdentifyFile gives the file's identity, so an equal result after the second call shows the
  // entry was not rewritten.
  const auto first = platform::IdentifyFile(RunEntry());
  settings.SetAutoRun(true);  // same text: nothing is written
  EXPECT_EQ(platform::IdentifyFile(RunEntry()), first);

  auto key = platform::RegistryKey::Open(platform::RegistryHive::kCurrentUser,
                                         u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run\\",
                                         platform::RegistryAccess::kRead);
  ASSERT_TRUE(key);
  // The Run value holds the quoted program path followed by -minimize.
  EXPECT_EQ(key->QueryString(u"Tunehaul 1.0"), u"\"" + settings.ProgramPath() + u"\" -minimize");

  // Turning auto run off clears the flag and deletes the autostart entry.
  settings.SetAutoRun(false);
  EXPECT_FALSE(settings.AutoRun());
  EXPECT_FALSE(fs::exists(RunEntry()));
}

TEST_F(AppSettingsTest, InstallKeyIsCreatedAndCorrectedButMissingValuesStayMissing) {
  CAppSettings settings(Host());
  settings.UpdateInstallKey();
  auto key =
      platform::RegistryKey::Open(platform::RegistryHive::kLocalMachine, u"Software\\Tunehaul",
                                  platform::RegistryAccess::kReadWrite);
  ASSERT_TRUE(key);
  EXPECT_EQ(key->QueryString(u"Path"), settings.ProgramFolder());
  EXPECT_EQ(key->QueryString(u"Version"), u"2.0.0.0");

  ASSERT_TRUE(key->SetString(u"Path", u"/old/place"));
  ASSERT_TRUE(key->DeleteValue(u"Version"));
  // The second call rewrites a changed Path but does not recreate a deleted Version.
  settings.UpdateInstallKey();
  EXPECT_EQ(key->QueryString(u"Path"), settings.ProgramFolder());
  EXPECT_EQ(key->QueryString(u"Version"), std::nullopt);
}

TEST_F(AppSettingsTest, DamagedFilesGiveDefaultsAreMovedAsideAndReplacedWhole) {
  // In the first case the header line is 26 UTF-16 units (52 bytes) and MaxDownCo is 9 units (18
  // bytes); the 70 bytes are cut to 69, so with the mark the file is 71 bytes and ends in half a
  // character.
  const std::string cases[] = {
      // cut off inside a key, in the middle of a character
      "\xFF\xFE" + platform::EncodeUtf16Le(u"[Tunehaul Setting Value]\r\nMaxDownCo").substr(0, 69),
      std::string("\xFF\xFE[\0T\0u", 7),                                  // odd number of bytes
      std::string("\xFF\xFE"),                                            // BOM and nothing else
      std::string("\x00\x01\xFE\xFF\x80\x81garbage\x00\x1B[0m\xC3", 20),  // binary garbage
      std::string("\xFF\xFE") + std::string(10 << 20, 'A'),               // 10 MB of one line
      std::string(),                                                      // empty
      std::string("\xFF\xFE") + std::string(65 << 20, 'A'),  // beyond what a profile may hold
  };
  // Moved-aside names already seen, so each case picks out the one file its own load created.
  std::set<std::string> aside;
  for (const auto& bytes : cases) {
    SCOPED_TRACE(testing::PrintToString(bytes.substr(0, 24)));
    testsupport::WriteBytes(SettingsFile(), bytes);
    {
      CAppSettings settings(Host());
      EXPECT_EQ(settings.MaxDownCount(), 2);
      EXPECT_EQ(settings.User(), u"");
      // Damaged input falls back to defaults, with CacheDir taken from the drive callback.
      EXPECT_EQ(settings.CacheDir(), u"/srv/big/qzmpx/");
      // The damaged file is kept, byte for byte, under a name of its own, and the user is told.
      std::string movedTo;
      for (const auto& file : box_.ListFiles()) {
        if (file.find("Appsetting.cfg.damaged-") != std::string::npos && !aside.count(file)) {
          movedTo = file;
        }
      }
      ASSERT_FALSE(movedTo.empty());
      aside.insert(movedTo);
      EXPECT_EQ(testsupport::ReadBytes(box_.root() / movedTo), bytes);
      EXPECT_NE(settings.LoadProblem().find(movedTo), std::string::npos) << settings.LoadProblem();
      // Setting a value makes destruction write a whole new profile, which the next load reads
      // with no problem reported.
      settings.SetUser(u"after");
    }
    CAppSettings again(Host());
    EXPECT_EQ(again.User(), u"after");
    EXPECT_EQ(again.LoadProblem(), "");
  }
  for (const auto& file : box_.ListFiles()) {
    // After all cases, only the profile and the moved-aside copies remain.
    EXPECT_TRUE(file == "home/.config/Tunehaul/v1/dat/Appsetting.cfg" || aside.count(file)) << file;
  }
}

TEST_F(AppSettingsTest, ASettingsFileCutInHalfKeepsWhatWasReadAndSaysWhatWasNot) {
  {
    CAppSettings settings(Host());
    settings.SetSearchSite(u"http://songs.example");
    settings.SetMaxDownCount(3);
    settings.SetUser(u"歌手");
    settings.SetPassword(u"secret");
    settings.SetRememberPassword(true);
    settings.SetAutoLogin(true);
  }
  // The bytes of a complete saved profile; each case truncates this at a byte offset.
  const std::string whole = testsupport::ReadBytes(SettingsFile());
  // Finds a key's UTF-16LE encoding in the raw bytes, mark included, and returns its byte offset.
  const auto at = [&](const char16_t* text) {
    const size_t found = whole.find(platform::EncodeUtf16Le(text));
    EXPECT_NE(found, std::string::npos);
    return found;
  };
  struct Case {
    const char* name;
    size_t cut;          // bytes kept
    const char* unread;  // the settings LoadProblem lists
  };
  // Offsets: Pwd= is 8 bytes, so +12 keeps two characters of the value; AutoLogin= plus 5 ends
  // inside the t; plus 20 is exactly the 10 characters of AutoLogin=, with the value gone.
  const Case cases[] = {
      {"inside the password", at(u"Pwd=") + 12, "Pwd, AutoLogin"},
      {"right after a whole line", at(u"User="), "User, Pwd, AutoLogin"},
      {"inside a character of the last key's name", at(u"AutoLogin=") + 5, "AutoLogin"},
      {"inside the last key's value", at(u"AutoLogin=") + 20, "AutoLogin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::WriteBytes(SettingsFile(), whole.substr(0, c.cut));
    CAppSettings settings(Host());
    // What came before the cut is used...
    EXPECT_EQ(settings.SearchSite(), u"http://songs.example");
    EXPECT_EQ(settings.MaxDownCount(), 3);
    // ...what the cut touched is not: no half password, no half name.
    const std::string unread = c.unread;
    EXPECT_EQ(settings.User(), unread.find("User") == std::string::npos ? u"歌手" : u"");
    EXPECT_EQ(settings.Password(), unread.find("Pwd") == std::string::npos ? u"secret" : u"");
    EXPECT_FALSE(settings.AutoLogin());
    const std::string problem = settings.LoadProblem();
    // RecommendUpdate follows AutoLogin in the file but is never listed, since it is never read.
    EXPECT_NE(problem.find(std::string("settings not read, built-in values used: ") + c.unread),
              std::string::npos)
        << problem;
    EXPECT_NE(problem.find("moved aside as "), std::string::npos) << problem;
    // While the loaded object lives, the damaged profile exists only under its moved-aside name.
    EXPECT_FALSE(fs::exists(SettingsFile()));
  }
}

}  // namespace
}  // namespace tunehaul
