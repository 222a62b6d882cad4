// The service's pieces without a process: Base64 lines, downloaded ranges from a block map, the
// command-line switches, the local server's periods, the interface tables and the installed
// unit.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "service/base64.h"
#include "service/downcoremgr.h"
#include "service/host.h"
#include "service/interfaces.h"
#include "service/names.h"
#include "service/registration.h"
#include "tests/support/sandbox.h"

namespace zfps {
namespace {

std::size_t CountCrLf(const std::string& text) {
  std::size_t n = 0;
  for (std::size_t i = 0; i + 1 < text.size(); ++i) n += text.compare(i, 2, "\r\n") == 0;
  return n;
}

// A 1352-byte record encodes to 4 × ceil(1352 / 3) = 4 × 451 = 1804 characters. At 76 characters a
// line that is 24 lines, so 23 CRLF breaks add 46 bytes.
TEST(Base64Lines, StatusRecordSizeGivesTheDocumentedLayout) {
  std::string record(1352, '\0');
  // Filling with i * 7, truncated to char, spreads the bytes over many values, so the round trip
  // below exercises most of the alphabet and not only zero bytes.
  for (std::size_t i = 0; i < record.size(); ++i) record[i] = static_cast<char>(i * 7);
  const std::string text = EncodeBase64Lines(record);
  EXPECT_EQ(CountCrLf(text), 23u);
  EXPECT_EQ(text.size(), 1804u + 2 * 23);
  // Every full line holds 76 characters; no break after the last line.
  EXPECT_EQ(text.find("\r\n"), 76u);
  // Only the breaks between lines are written, so the text ends in Base64 characters or padding.
  EXPECT_NE(text.substr(text.size() - 2), "\r\n");
  EXPECT_EQ(DecodeBase64Lenient(text), record);
}

// Each case is checked in both directions. One trailing byte encodes as two characters plus "==",
// two bytes as three plus "=", and an empty input as an empty text.
TEST(Base64Lines, PaddingAndLenientDecoding) {
  struct Case {
    std::string bytes, text;
  };
  for (const Case& c : {Case{"", ""}, Case{"f", "Zg=="}, Case{"fo", "Zm8="}, Case{"foo", "Zm9v"},
                        Case{"foob", "Zm9vYg=="}}) {
    EXPECT_EQ(EncodeBase64Lines(c.bytes), c.text);
    EXPECT_EQ(DecodeBase64Lenient(c.text), c.bytes);
  }
  // Characters outside the alphabet are skipped.
  EXPECT_EQ(DecodeBase64Lenient("Zm\r\n9v*Yg =="), "foob");
  // A line of exactly 76 characters gets no break; 77 do.
  EXPECT_EQ(CountCrLf(EncodeBase64Lines(std::string(57, 'x'))), 0u);
  // 57 bytes are 19 groups of four, exactly 76 characters. 58 bytes make 20 groups, 80 characters,
  // so one break follows the 76th.
  EXPECT_EQ(CountCrLf(EncodeBase64Lines(std::string(58, 'x'))), 1u);
}

// RangesFromBlocks joins each run of negative (downloaded) blocks into one inclusive byte range.
// The range starts at the run's first block times the block size and ends one byte before the next
// block. Traced for {-1, 1, -7, -1, 2}: block 0 gives 0–99, and blocks 2 and 3 give 200–399. Any
// negative value counts, not only -1.
TEST(CompleteRanges, WalksTheBlockMap) {
  struct Case {
    std::vector<int> blocks;
    std::vector<std::int64_t> starts, ends;
  };
  // Block size 100, file size 450 (five blocks, the last one short). A downloaded block is
  // negative; zero and positive values are not downloaded.
  const Case cases[] = {
      {{0, 0, 0, 0, 0}, {}, {}},
      {{1, 1, 1, 1, 1}, {}, {}},
      {{-1, -1, 0, 0, 0}, {0}, {199}},
      {{0, 1, 0, -1, 0}, {300}, {399}},
      {{-1, 1, -7, -1, 2}, {0, 200}, {99, 399}},
      {{0, 0, 0, -1, -1}, {300}, {449}},  // a range open at the end ends at the last byte
      {{-1, -1, -1, -1, -1}, {0}, {449}},
  };
  for (const Case& c : cases) {
    // The arguments are the block map, the block size 100 and the file size 450. The file size
    // caps the last range at 449 instead of 499.
    const CompleteRanges r = RangesFromBlocks(c.blocks, 100, 450);
    EXPECT_EQ(r.starts, c.starts);
    EXPECT_EQ(r.ends, c.ends);
  }
}

// Each offset becomes eight little-endian bytes before Base64. Zero gives eight zero bytes, three
// groups with one "=". 999 is 0x03E7, so its bytes are E7 03 and six zeros.
TEST(CompleteRanges, OffsetsAreLittleEndianInBase64) {
  EXPECT_EQ(EncodeOffsets({0}), "AAAAAAAAAAA=");
  EXPECT_EQ(DecodeBase64Lenient(EncodeOffsets({999})), std::string("\xE7\x03\0\0\0\0\0\0", 8));
}

// Only exact switch names match, after a leading dash or slash and in any case. Anything longer
// ("RegServerX") or without a prefix gives kNone, and so does "-Embedding". When two switches are
// given, a registration switch wins over "Service".
TEST(CommandLine, SwitchesFollowADashOrSlashAndIgnoreCase) {
  struct Case {
    std::vector<std::string> args;
    Switch expected;
  };
  const Case cases[] = {
      {{"-regserver"}, Switch::kRegServer},
      {{"/RegServer"}, Switch::kRegServer},
      {{"/RegServerX"}, Switch::kNone},
      {{"/RegServer", "more", "text"}, Switch::kRegServer},
      {{"-UNREGSERVER"}, Switch::kUnregServer},
      {{"/Service"}, Switch::kService},
      {{"-Service", "-RegServer"}, Switch::kRegServer},  // registration switches come first
      {{"-Embedding"}, Switch::kNone},
      {{"RegServer"}, Switch::kNone},
      {{}, Switch::kNone},
  };
  for (const Case& c : cases) {
    // The first argument is streamed so that a failing case can be told apart; an empty argument
    // list prints nothing.
    EXPECT_EQ(ParseSwitch(c.args), c.expected) << (c.args.empty() ? "" : c.args[0]);
  }
}

// The local server's periods: five seconds idle and a one-second pause unless the environment
// sets others; a value that is no number of milliseconds in range keeps the default.
TEST(LocalServerTiming, DefaultsAndWhatTheEnvironmentSets) {
  // An empty optional leaves the variable unset, which differs from the case that sets it to an
  // empty string.
  struct Case {
    std::optional<std::string> idle, pause;
    int idleMs, pauseMs;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, 5000, 1000},
      {"", "", 5000, 1000},
      {"250", "0", 250, 0},
      {"2147483647", "30", 2147483647, 30},
      {"0", "-1", 5000, 1000},  // an idle period of nothing; a pause before the start
      {"12x", " 5", 5000, 1000},
      {"2147483648", "+7", 5000, 1000},
  };
  // A pause of 0 is accepted but an idle period of 0 is not. Signs, spaces, trailing letters,
  // negatives and values past 2147483647 all fall back to the defaults.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.idle.value_or("unset") + " / " + c.pause.value_or("unset"));
    // Each ScopedEnv sets or unsets its variable for one iteration and restores it at the end of
    // the loop body, so the cases do not leak into each other.
    testsupport::ScopedEnv idle(kIdleTimeoutVariable, c.idle);
    testsupport::ScopedEnv pause(kShutdownPauseVariable, c.pause);
    const LocalServerTiming timing = LocalServerTimingFromEnvironment();
    EXPECT_EQ(timing.idleTimeout.count(), c.idleMs);
    EXPECT_EQ(timing.shutdownPause.count(), c.pauseMs);
  }
}

// The five tables come in a fixed order, each with its own method count. Within every table the
// dispatch ids run 1, 2, 3 … in table order. The fifth table shares the task manager's class id,
// and FindInterface returns a pointer into the same table that Interfaces() returns.
TEST(InterfaceTables, MethodsAndIdentifiers) {
  const auto& all = Interfaces();
  ASSERT_EQ(all.size(), 5u);
  const std::size_t counts[] = {17, 34, 7, 0, 1};
  for (std::size_t i = 0; i < all.size(); ++i) {
    ASSERT_EQ(all[i].methods.size(), counts[i]) << all[i].name;
    for (std::size_t m = 0; m < all[i].methods.size(); ++m) {
      EXPECT_EQ(all[i].methods[m].dispId, static_cast<std::int32_t>(m + 1));
    }
  }
  EXPECT_EQ(kClsidDownCoreMgr.ToString(), "{216310D9-4849-4FD7-8381-5EC235E6206D}");
  EXPECT_EQ(kIidDownCoreMgr.ToString(), "{7B24B46C-B075-432B-8A8D-F20CD7F5C5D7}");
  EXPECT_EQ(kClsidP4S.ToString(), "{CE46A6F4-4A96-4DFF-B7A7-D295AEF03417}");
  EXPECT_EQ(kIidP4S.ToString(), "{D322C53F-BB7F-4238-B4B1-F9603D696156}");
  EXPECT_EQ(kClsidBT.ToString(), "{E5157F0D-1587-42DC-8F0B-175769480115}");
  EXPECT_EQ(kIidBT.ToString(), "{9F04AEF2-1C0A-480B-B375-273C95740935}");
  EXPECT_EQ(kClsidEM.ToString(), "{0333B931-2C46-4B04-8D6A-C76D099BD45B}");
  EXPECT_EQ(kIidEM.ToString(), "{036A9D26-A987-4589-82D9-3133537C2828}");
  // The reasons are a second interface of the task manager's class.
  EXPECT_EQ(kIidTaskReason.ToString(), "{15A0EE58-966E-473D-9A30-D91B7C00FCB9}");
  EXPECT_EQ(all[4].clsid, kClsidDownCoreMgr);
  EXPECT_EQ(FindInterface("CATL_DOWNCOREMGR"), &all[0]);
  EXPECT_EQ(FindInterface("ICATL_TASKREASON"), &all[4]);
  EXPECT_EQ(kAppId.ToString(), "{CB511A3E-9CE0-44CF-B94A-638D3D1EACC8}");
  EXPECT_EQ(kTypeLibId.ToString(), "{9FADCFBE-1E5A-4448-87A6-D2B097448E04}");
  const MethodInfo* info = FindMethod(all[0], "GetCompleteInfo");
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->dispId, DownCoreMgr::GetCompleteInfo::kDispId);
  // FindMethod also looks a method up by dispatch id; the pointer is dereferenced without a check,
  // so a miss would crash rather than fail.
  EXPECT_EQ(FindMethod(all[1], P4S::CheckFinish::kDispId)->name, std::string("CheckFinish"));
}

// SetUnitDescription rewrites only the Description keys inside [Unit] sections, tolerating spaces
// around the key and "=". Comments, other keys and other sections keep their bytes. A [Unit]
// without the key gets it right after its header, and a text with no [Unit] gets a new section and
// a blank line in front.
TEST(InstalledUnit, OnlyTheDescriptionChanges) {
  struct Case {
    const char* name;
    std::string unit;
    std::string expected;
  };
  // The line expected for kServiceDescription in every case below.
  const std::string d = "Description=Zipfetch下载基础服务";
  const Case cases[] = {
      {"an administrator's unit keeps its ExecStart and everything else",
       "[Unit]\nDescription=Old text\nAfter=network.target\n\n[Service]\nType=notify\n"
       "ExecStart=/opt/venue/zfps --from-admin\n# Description=a comment\n[Install]\n"
       "WantedBy=multi-user.target\n",
       "[Unit]\n" + d +
           "\nAfter=network.target\n\n[Service]\nType=notify\n"
           "ExecStart=/opt/venue/zfps --from-admin\n# Description=a comment\n[Install]\n"
           "WantedBy=multi-user.target\n"},
      {"already right: the same bytes", "[Unit]\n" + d + "\n[Service]\nExecStart=/x\n",
       "[Unit]\n" + d + "\n[Service]\nExecStart=/x\n"},
      {"no description: after the header", "[Unit]\nAfter=a\n[Service]\nExecStart=/x",
       "[Unit]\n" + d + "\nAfter=a\n[Service]\nExecStart=/x"},
      {"every one in [Unit], none elsewhere",
       "[Unit]\n Description = one\n[X-Venue]\nDescription=kept\n[Unit]\nDescription=two\n",
       "[Unit]\n" + d + "\n[X-Venue]\nDescription=kept\n[Unit]\n" + d + "\n"},
      {"no [Unit] section: one goes first", "[Service]\nExecStart=/x\n",
       "[Unit]\n" + d + "\n\n[Service]\nExecStart=/x\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SetUnitDescription(c.unit, kServiceDescription), c.expected);
  }
}

// ConfigureInstalledService reads the unit from the folder named by kUnitDirVariable. It runs the
// program named by kSystemctlVariable, and the script standing in for it appends each call's
// arguments to the calls file.
TEST(InstalledUnit, SystemdIsToldToReloadOnlyWhenTheUnitChanged) {
  testsupport::Sandbox box;
  const std::filesystem::path units = box.root() / "units";
  const std::filesystem::path calls = box.root() / "calls";
  testsupport::ScopedEnv unitDir(kUnitDirVariable, units.string());
  // Each script appends its arguments to the shared calls file and exits with the given code; mode
  // 0755 makes it runnable.
  auto script = [&](const char* name, int exitCode) {
    const std::filesystem::path path = box.root() / name;
    testsupport::WriteBytes(path, "#!/bin/sh\necho \"$*\" >> '" + calls.string() + "'\nexit " +
                                      std::to_string(exitCode) + "\n");
    ::chmod(path.c_str(), 0755);
    return path.string();
  };
  std::optional<testsupport::ScopedEnv> systemctl;
  systemctl.emplace(kSystemctlVariable, script("systemctl", 0));
  // As root the reload is system-wide, otherwise it is sent with "--user".
  const std::string reload = (::geteuid() == 0 ? "" : "--user ") + std::string("daemon-reload\n");

  // Nothing installed: nothing to do.
  platform::Result<UnitUpdate> update = ConfigureInstalledService();
  ASSERT_TRUE(update);
  EXPECT_FALSE(update->installed);
  // No calls file means systemctl was never run.
  EXPECT_FALSE(std::filesystem::exists(calls));

  const std::string unit = "[Unit]\nDescription=Old\n[Service]\nExecStart=/opt/zfps --admin\n";
  testsupport::WriteBytes(units / kUnitFileName, unit);
  update = ConfigureInstalledService();
  ASSERT_TRUE(update) << update.error().message;
  EXPECT_TRUE(update->changed);
  EXPECT_TRUE(update->reloaded);
  EXPECT_EQ(testsupport::ReadBytes(units / kUnitFileName),
            SetUnitDescription(unit, kServiceDescription));
  EXPECT_EQ(testsupport::ReadBytes(calls), reload);

  // The next run finds nothing to change: no reload.
  update = ConfigureInstalledService();
  ASSERT_TRUE(update);
  EXPECT_FALSE(update->changed);
  EXPECT_FALSE(update->reloaded);
  // The calls file still holds only the first reload.
  EXPECT_EQ(testsupport::ReadBytes(calls), reload);

  // A reload that fails, or a systemctl that is not there, is logged and not an error.
  for (const std::string& program : {script("failing", 3), (box.root() / "missing").string()}) {
    SCOPED_TRACE(program);
    // The old unit is written back each time so that there is a change for the run to make.
    testsupport::WriteBytes(units / kUnitFileName, unit);
    systemctl.reset();
    systemctl.emplace(kSystemctlVariable, program);
    update = ConfigureInstalledService();
    ASSERT_TRUE(update);
    EXPECT_TRUE(update->changed);
    EXPECT_FALSE(update->reloaded);
    EXPECT_EQ(testsupport::ReadBytes(units / kUnitFileName),
              SetUnitDescription(unit, kServiceDescription));
  }
}

}  // namespace
}  // namespace zfps
