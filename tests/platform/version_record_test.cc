/*
 * Tests reading and parsing version records: the test executable carries its own record, whose
 * string values are queried by path; malformed byte strings are refused; and files without a
 * record fail to read.
 */
#include "platform/version_record.h"

#include <gtest/gtest.h>

#include "tests/support/sandbox.h"

namespace platform {
namespace {

using namespace std::string_literals;

TEST(VersionRecord, TheBuildEmbedsTheRecordInTheExecutable) {
  auto record = ReadVersionRecord("/proc/self/exe");
  ASSERT_TRUE(record.ok()) << record.error().message;
  EXPECT_EQ(record->Query(u"\\StringFileInfo\\080404b0\\FileVersion"), WString(u"2, 0, 0, 0"));
  // Path parts match in any letter case, so these differently cased names still find the value.
  EXPECT_EQ(record->Query(u"\\stringfileinfo\\080404B0\\productname"), WString(u"Songwarden"));
  // A language code or name absent from the record gives no value rather than an error.
  EXPECT_EQ(record->Query(u"\\StringFileInfo\\040904b0\\FileVersion"), std::nullopt);
  EXPECT_EQ(record->Query(u"\\StringFileInfo\\080404b0\\SpecialBuild"), std::nullopt);
}

TEST(VersionRecord, MalformedRecordsAreRejected) {
  const std::string cases[] = {
      ""s,
      "THVR2\0"s,                         // unknown header
      "THVR1\0080404b0\0FileVersion\0"s,  // value cut off
      "THVR1\0080404b0\0FileVersion\0"
      "1\0\0"s,  // record not ended
  };
  for (const auto& bytes : cases) {
    EXPECT_FALSE(ParseVersionRecord(bytes).ok()) << testing::PrintToString(bytes);
  }
  // The smallest accepted record has a header, one language block and one name with its value,
  // then one empty string closing the block and another closing the record. The last rejected case
  // lacks the second empty string.
  auto ok = ParseVersionRecord(
      "THVR1\0"
      "080404b0\0"
      "A\0"
      "1\0"
      "\0"
      "\0"s);
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->Query(u"\\StringFileInfo\\080404b0\\A"), WString(u"1"));
}

TEST(VersionRecord, FilesWithoutARecordAreRejected) {
  testsupport::Sandbox box;
  const auto path = box.root() / "not-elf";
  testsupport::WriteBytes(path, "#!/bin/sh\necho hi\n");
  EXPECT_FALSE(ReadVersionRecord(path).ok());
  EXPECT_FALSE(ReadVersionRecord(box.root() / "missing").ok());
  EXPECT_FALSE(ReadVersionRecord("/bin/true").ok());  // an ELF file without a record
}

}  // namespace
}  // namespace platform
