/*
 * Checks the version helpers against the shipped version record and against fixture records.
 * GetVersionText returns the file version string and writes the number after its last dot into the
 * out-parameter. CFileVersionInfo loads the strings of one language table, and it fails with an
 * out-of-memory status and empty strings when the record cannot be read at all.
 */
#include "client/shell/version_info.h"

#include <gtest/gtest.h>

namespace tunehaul {
namespace {

TEST(VersionInfo, ShippedRecordGivesVersionTextAndBuildZero) {
  // Starts at -1 so the check proves the call wrote 0.
  int build = -1;
  EXPECT_EQ(GetVersionText(&build), u"2.0.0.0");
  EXPECT_EQ(build, 0);
  CFileVersionInfo info;
  ASSERT_EQ(info.Load(kVersionLangChinesePrc), platform::S_OK);
  EXPECT_EQ(info.FileVersion(), u"2.0.0.0");
  EXPECT_EQ(info.ProductName(), u"Songwarden");
  EXPECT_EQ(info.SpecialBuild(), u"");
}

TEST(VersionInfo, BuildNumberIsTheTextAfterTheLastDot) {
  int build = -1;
  EXPECT_EQ(GetVersionText(&build, VERSION_FIXTURE_BUILD45), u"1.2.3.45");
  EXPECT_EQ(build, 45);
}

TEST(VersionInfo, EnglishOnlyTableGivesEmptyStrings) {
  // The English table is tried only when the record cannot be read at all.
  int build = -1;
  EXPECT_EQ(GetVersionText(&build, VERSION_FIXTURE_ENGLISH), u"");
  EXPECT_EQ(build, 0);
  CFileVersionInfo info(VERSION_FIXTURE_ENGLISH);
  // Loading the English table directly still finds the version, which GetVersionText above does
  // not pick up.
  EXPECT_EQ(info.Load(kVersionLangEnglishUs), platform::S_OK);
  EXPECT_EQ(info.FileVersion(), u"2.0.0.0");
}

TEST(VersionInfo, UnreadableRecordIsOutOfMemoryAndEmpty) {
  CFileVersionInfo info("/bin/true");
  EXPECT_EQ(info.Load(kVersionLangChinesePrc), platform::E_OUTOFMEMORY);
  EXPECT_EQ(info.FileVersion(), u"");
  // A null out-parameter is accepted here, and a program that does not exist gives empty text.
  EXPECT_EQ(GetVersionText(nullptr, "/nonexistent/program"), u"");
}

}  // namespace
}  // namespace tunehaul
