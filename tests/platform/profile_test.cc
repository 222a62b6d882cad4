#include "platform/profile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/file_io.h"
#include "platform/profile_format.h"
#include "tests/support/sandbox.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using testsupport::ReadBytes;
using testsupport::WriteBytes;

constexpr size_t kBuffer = 3000;

// The bytes of a UTF-16LE profile file: the byte-order mark, then the text.
std::string Utf16File(std::u16string_view text) {
  return "\xFF\xFE" + EncodeUtf16Le(text);
}

class ProfileTest : public ::testing::Test {
 protected:
  fs::path File(const std::string& name = "test.ini") const { return box_.root() / name; }
  WString Get(WStringView section, WStringView key, const fs::path& file,
              WStringView def = u"<default>") const {
    return GetPrivateProfileString(section, key, def, kBuffer, file);
  }

  testsupport::Sandbox box_;
};

struct ReadCase {
  const char* what;
  std::string bytes;
  std::u16string section;
  std::u16string key;
  std::u16string expected;  // "<default>" when the key must be missing
};

TEST_F(ProfileTest, ReadsValuesAsTheSystemDoes) {
  const ReadCase cases[] = {
      {"UTF-16 file", Utf16File(u"[列表]\r\n记录0=1|歌\r\n"), u"列表", u"记录0", u"1|歌"},
      {"UTF-8 file", "[S]\r\nk=\xE6\xAD\x8C\r\n", u"S", u"k", u"歌"},
      {"UTF-8 byte-order mark skipped", "\xEF\xBB\xBF[S]\nk=v\n", u"S", u"k", u"v"},
      {"LF line ends", "[S]\nk=v\nj=w\n", u"S", u"j", u"w"},
      {"CR line ends", "[S]\rk=v\rj=w", u"S", u"j", u"w"},
      {"mixed line ends", "[S]\r\nk=v\rj=w\nm=x", u"S", u"m", u"x"},
      {"sections ignore case", "[Tunehaul Setting Value]\nk=v\n", u"TUNEHAUL setting value", u"K",
       u"v"},
      {"Latin-1 case folding", "[Ärger]\nÖl=1\n", u"ärger", u"öL", u"1"},
      {"first section wins", "[S]\nk=1\n[s]\nk=2\nj=3\n", u"S", u"k", u"1"},
      {"keys of a later same-named section are not seen", "[S]\nk=1\n[s]\nj=3\n", u"S", u"j",
       u"<default>"},
      {"first key wins", "[S]\nk=1\nK=2\n", u"S", u"k", u"1"},
      {"blanks trimmed", "  [ S ]  \n \t k \t =  v w  \n", u"S", u"k", u"v w"},
      {"query names trimmed", "[S]\nk=v\n", u" S ", u"\tk ", u"v"},
      {"double quotes removed", "[S]\nk= \"a b\" \n", u"S", u"k", u"a b"},
      {"single quotes removed", "[S]\nk='a'\n", u"S", u"k", u"a"},
      {"unmatched quotes kept", "[S]\nk=\"a'\n", u"S", u"k", u"\"a'"},
      {"a lone quote kept", "[S]\nk=\"\n", u"S", u"k", u"\""},
      {"empty value is not the default", "[S]\nk=\n", u"S", u"k", u""},
      {"value holds '='", "[S]\nk=a=b\n", u"S", u"k", u"a=b"},
      {"keys before the first section belong to none", "k=v\n[S]\n", u"S", u"k", u"<default>"},
      {"comment lines are not keys", "[S]\n;k=v\n", u"S", u";k", u"<default>"},
      {"header without ']'", "[S\nk=v\n", u"S", u"k", u"v"},
      {"missing section", "[S]\nk=v\n", u"T", u"k", u"<default>"},
      {"odd trailing byte of UTF-16 ignored", Utf16File(u"[S]\r\nk=v") + "\x41", u"S", u"k", u"v"},
      {"byte-order mark only", "\xFF\xFE", u"S", u"k", u"<default>"},
      {"truncated UTF-16", std::string("\xFF\xFE[\0S\0]", 7), u"S", u"k", u"<default>"},
      {"invalid UTF-8 read as U+FFFD", "[S]\nk=a\xFF\xC3z\n", u"S", u"k", u"a\uFFFD\uFFFDz"},
      {"binary garbage", std::string("\0\x01\x80[\xFE\n=\r\0\xFF]]==\n\n", 16), u"S", u"k",
       u"<default>"},
      {"empty file", "", u"S", u"k", u"<default>"},
  };
  int n = 0;
  for (const ReadCase& c : cases) {
    const fs::path file = File("read" + std::to_string(n++) + ".ini");
    WriteBytes(file, c.bytes);
    EXPECT_EQ(Get(c.section, c.key, file), c.expected) << c.what;
  }
}

TEST_F(ProfileTest, ResultsAreCutLikeTheCallersBuffer) {
  const fs::path file = File();
  WriteBytes(file, "[S]\nk=abcdef\nq=\"abcdef\"\nemoji=a\xF0\x9F\x8E\xA4\n");
  EXPECT_EQ(GetPrivateProfileString(u"S", u"k", u"", 4, file), u"abc");
  EXPECT_EQ(GetPrivateProfileString(u"S", u"k", u"", 7, file), u"abcdef");
  EXPECT_EQ(GetPrivateProfileString(u"S", u"k", u"", 1, file), u"");
  EXPECT_EQ(GetPrivateProfileString(u"S", u"k", u"", 0, file), u"");
  EXPECT_EQ(GetPrivateProfileString(u"S", u"q", u"", 4, file), u"abc");
  // The default is cut the same way and loses its trailing blanks.
  EXPECT_EQ(GetPrivateProfileString(u"S", u"none", u"defaults", 4, file), u"def");
  EXPECT_EQ(GetPrivateProfileString(u"S", u"none", u"x  \t", kBuffer, file), u"x");
  EXPECT_EQ(GetPrivateProfileString(u"S", u"none", u"", kBuffer, file), u"");
  // A cut never leaves half of a surrogate pair.
  EXPECT_EQ(GetPrivateProfileString(u"S", u"emoji", u"", 3, file), u"a");
  EXPECT_EQ(GetPrivateProfileString(u"S", u"emoji", u"", 4, file), u"a\U0001F3A4");
}

TEST_F(ProfileTest, WritesFollowTheLayoutAndCreateAnsiFiles) {
  const fs::path file = File();
  ASSERT_TRUE(WritePrivateProfileString(u"Database", u"ItemCount", u"2", file));
  ASSERT_TRUE(WritePrivateProfileString(u"Item_0", u"Link", u"http://h/歌.mp3", file));
  ASSERT_TRUE(WritePrivateProfileString(u"Database", u"TaskIndex", u"7", file));
  // Replacing keeps the key's place and spelling; a key of another case is the same key.
  ASSERT_TRUE(WritePrivateProfileString(u"DATABASE", u"itemcount", u"3", file));
  EXPECT_FALSE(fs::exists(file)) << "writes are buffered until the flush";
  EXPECT_EQ(Get(u"database", u"ITEMCOUNT", file), u"3");
  ASSERT_TRUE(FlushPrivateProfile(file));
  EXPECT_EQ(ReadBytes(file),
            "[Database]\r\nItemCount=3\r\nTaskIndex=7\r\n[Item_0]\r\nLink=http://h/\xE6\xAD\x8C.mp3"
            "\r\n");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(box_.ListFiles(), std::vector<std::string>{"test.ini"}) << "no temporary file left";
}

TEST_F(ProfileTest, RewriteKeepsCommentsAndOtherLinesAndTheEncoding) {
  const fs::path ansi = File("ansi.ini");
  WriteBytes(ansi,
             "; head comment\n\n[S]\r\n  k = v  \n\n;note\nnot a key\n[T]\nx=1\n"
             "raw=\xB8\xE8\xC7\xFA\n");  // the last value is GBK, not UTF-8
  ASSERT_TRUE(WritePrivateProfileString(u"S", u"new", u"n", ansi));
  ASSERT_TRUE(WritePrivateProfileString(u"T", u"x", u"2", ansi));
  ASSERT_TRUE(FlushPrivateProfile(ansi));
  EXPECT_EQ(ReadBytes(ansi),
            "; head comment\r\n[S]\r\nk=v\r\n;note\r\nnot a key\r\nnew=n\r\n[T]\r\nx=2\r\n"
            "raw=\xB8\xE8\xC7\xFA\r\n");

  const fs::path wide = File("wide.ini");
  WriteBytes(wide, Utf16File(u"[S]\nk=v\n"));
  ASSERT_TRUE(WritePrivateProfileString(u"S", u"记录0", u"歌", wide));
  ASSERT_TRUE(FlushPrivateProfile(wide));
  EXPECT_EQ(ReadBytes(wide), Utf16File(u"[S]\r\nk=v\r\n记录0=歌\r\n"));
}

TEST_F(ProfileTest, StoreSaveReplacesAnAnsiFileWithTheUnicodeOne) {
  // The stores' save: the old file is read, deleted, created anew holding only FF FE, then every
  // key is written and the cache flushed. The result is exactly the new file.
  const fs::path file = File("dwcorelist.db");
  WriteBytes(file, "[tunehaul Downlaod List]\r\nitemcount=9\r\nstale=1\r\n");
  EXPECT_EQ(Get(u"tunehaul Downlaod List", u"itemcount", file), u"9");
  ASSERT_TRUE(fs::remove(file));
  WriteBytes(file, "\xFF\xFE");
  ASSERT_TRUE(WritePrivateProfileString(u"tunehaul Downlaod List", u"itemcount", u"2", file));
  ASSERT_TRUE(
      WritePrivateProfileString(u"tunehaul Downlaod List", u"记录0", u"5|0|3|u|p|10", file));
  ASSERT_TRUE(
      WritePrivateProfileString(u"tunehaul Downlaod List", u"记录1", u"6|0|1|v|q|20", file));
  ASSERT_TRUE(FlushPrivateProfile(file));
  EXPECT_EQ(ReadBytes(file), Utf16File(u"[tunehaul Downlaod List]\r\nitemcount=2\r\n"
                                       u"记录0=5|0|3|u|p|10\r\n记录1=6|0|1|v|q|20\r\n"));

  // The next save of the same kind, now from the Unicode file, gives the same shape again.
  ASSERT_TRUE(fs::remove(file));
  WriteBytes(file, "\xFF\xFE");
  ASSERT_TRUE(WritePrivateProfileString(u"tunehaul Downlaod List", u"itemcount", u"0", file));
  ASSERT_TRUE(FlushPrivateProfile(file));
  EXPECT_EQ(ReadBytes(file), Utf16File(u"[tunehaul Downlaod List]\r\nitemcount=0\r\n"));

  // A save with no key leaves the bare mark, as the calls would have.
  ASSERT_TRUE(fs::remove(file));
  WriteBytes(file, "\xFF\xFE");
  ASSERT_TRUE(FlushPrivateProfile(file));
  EXPECT_EQ(ReadBytes(file), "\xFF\xFE");
  EXPECT_EQ(Get(u"tunehaul Downlaod List", u"itemcount", file), u"<default>");
}

TEST_F(ProfileTest, RecreateStartsOverOnlyAtTheFlush) {
  const fs::path file = File("Appsetting.cfg");
  const std::string old = "[Tunehaul Setting Value]\r\nUser=old\r\nCacheDir=/x\r\n";
  WriteBytes(file, old);
  ASSERT_TRUE(WritePrivateProfileString(u"Tunehaul Setting Value", u"Lost", u"1", file));
  ASSERT_TRUE(RecreatePrivateProfile(file));
  ASSERT_TRUE(WritePrivateProfileString(u"Tunehaul Setting Head", u"version", u"1", file));
  ASSERT_TRUE(WritePrivateProfileString(u"Tunehaul Setting Value", u"User", u"新", file));
  EXPECT_EQ(Get(u"Tunehaul Setting Value", u"CacheDir", file), u"<default>");
  EXPECT_EQ(ReadBytes(file), old) << "a crash before the flush leaves the old file";
  // Whatever happens to the file meanwhile, the save starts from nothing.
  WriteBytes(file, old + "More=1\r\n");
  ASSERT_TRUE(FlushPrivateProfile(file));
  EXPECT_EQ(ReadBytes(file), Utf16File(u"[Tunehaul Setting Head]\r\nversion=1\r\n"
                                       u"[Tunehaul Setting Value]\r\nUser=新\r\n"));

  // A recreate alone leaves the bare mark.
  ASSERT_TRUE(RecreatePrivateProfile(file));
  ASSERT_TRUE(FlushPrivateProfile(file));
  EXPECT_EQ(ReadBytes(file), "\xFF\xFE");

  // The old content need not be readable: the caller gives it up.
  const fs::path big = File("big.db");
  WriteBytes(big, "[S]\r\nk=v\r\n");
  ASSERT_EQ(::truncate(big.c_str(), static_cast<off_t>(kMaxProfileFileBytes + 1)), 0);
  EXPECT_FALSE(WritePrivateProfileString(u"S", u"k", u"w", big));
  ASSERT_TRUE(RecreatePrivateProfile(big));
  ASSERT_TRUE(WritePrivateProfileString(u"S", u"k", u"w", big));
  ASSERT_TRUE(FlushPrivateProfile(big));
  EXPECT_EQ(ReadBytes(big), Utf16File(u"[S]\r\nk=w\r\n"));

  EXPECT_FALSE(RecreatePrivateProfile(File("no/such/dir/x.db")));
  fs::create_directories(File("folder.db"));
  EXPECT_FALSE(RecreatePrivateProfile(File("folder.db")));
}

TEST_F(ProfileTest, PendingWritesAreReplayedOntoAFileAnotherWriterChanged) {
  const fs::path file = File();
  WriteBytes(file, "[S]\r\nk=1\r\n");
  ASSERT_TRUE(WritePrivateProfileString(u"S", u"mine", u"m", file));
  ASSERT_TRUE(WritePrivateProfileString(u"S", u"k", u"2", file));
  // Another program replaces the file before the flush.
  const fs::path other = File("other.tmp");
  WriteBytes(other, "[S]\r\nk=1\r\ntheirs=t\r\n[U]\r\nu=1\r\n");
  fs::rename(other, file);
  EXPECT_EQ(Get(u"S", u"theirs", file), u"t");
  EXPECT_EQ(Get(u"S", u"mine", file), u"m");
  ASSERT_TRUE(FlushPrivateProfile(file));
  EXPECT_EQ(ReadBytes(file), "[S]\r\nk=2\r\ntheirs=t\r\nmine=m\r\n[U]\r\nu=1\r\n");

  // A deleted file: the pending changes land in a new file.
  ASSERT_TRUE(WritePrivateProfileString(u"U", u"u", u"2", file));
  ASSERT_TRUE(DeletePrivateProfileKey(u"S", u"theirs", file));
  ASSERT_TRUE(fs::remove(file));
  EXPECT_EQ(Get(u"S", u"k", file), u"<default>");
  EXPECT_EQ(Get(u"U", u"u", file), u"2");
  ASSERT_TRUE(FlushPrivateProfile(file));
  EXPECT_EQ(ReadBytes(file), "[U]\r\nu=2\r\n");
}

TEST_F(ProfileTest, WholeSectionsAreReadAndReplacedInOneCall) {
  using Keys = std::vector<std::pair<WString, WString>>;
  const fs::path file = File();
  WriteBytes(
      file,
      "[A]\r\nx=1\r\n[S]\r\n; note\r\nk = ' v '\r\nK=dup\r\nother=\"q\"\r\n[s]\r\nlater=1\r\n");
  // Every key line with its value as a read of a key gives it (trimmed, unquoted, cut to the
  // buffer), from the first section of the name.
  EXPECT_EQ(GetPrivateProfileSection(u"s", kBuffer, file),
            (Keys{{u"k", u" v "}, {u"K", u"dup"}, {u"other", u"q"}}));
  EXPECT_EQ(GetPrivateProfileSection(u"S", 2, file),
            (Keys{{u"k", u" "}, {u"K", u"d"}, {u"other", u"q"}}));
  EXPECT_EQ(GetPrivateProfileSection(u"missing", kBuffer, file), std::nullopt);
  EXPECT_EQ(GetPrivateProfileSection(u"S", kBuffer, File("none.ini")), std::nullopt);

  // A replaced section loses every line it had, keeps its place and takes the keys in order; a
  // new one goes to the end. Nothing reaches the disk before the flush.
  ASSERT_TRUE(WritePrivateProfileSection(u"S", {{u"b", u"2"}, {u"a", u" 1"}}, file));
  ASSERT_TRUE(WritePrivateProfileSection(u"New", {{u"n", u"1"}}, file));
  EXPECT_EQ(Get(u"S", u"a", file), u"1");
  EXPECT_EQ(ReadBytes(file).find("b=2"), std::string::npos);
  // A key that would not read back refuses the whole call.
  EXPECT_FALSE(WritePrivateProfileSection(u"S", {{u"c", u"3"}, {u"bad=key", u"4"}}, file));
  EXPECT_FALSE(WritePrivateProfileSection(u"S", {{u"c", u"line\nbreak"}}, file));
  ASSERT_TRUE(FlushPrivateProfile(file));
  EXPECT_EQ(ReadBytes(file),
            "[A]\r\nx=1\r\n[S]\r\nb=2\r\na= 1\r\n[s]\r\nlater=1\r\n[New]\r\nn=1\r\n");

  // Replayed like any write when another program replaced the file before the flush.
  ASSERT_TRUE(WritePrivateProfileSection(u"S", {{u"mine", u"m"}}, file));
  const fs::path other = File("other.tmp");
  WriteBytes(other, "[S]\r\ntheirs=t\r\n[U]\r\nu=1\r\n");
  fs::rename(other, file);
  ASSERT_TRUE(FlushPrivateProfile(file));
  EXPECT_EQ(ReadBytes(file), "[S]\r\nmine=m\r\n[U]\r\nu=1\r\n");
}

TEST_F(ProfileTest, WritesOfTheSameValueAreNotReplayed) {
  // Writing a value the file already holds changes nothing; had it gone to disk at once, a
  // later change by another writer would stand, and so it does here.
  const fs::path file = File();
  WriteBytes(file, "[S]\r\nk=1\r\n");
  ASSERT_TRUE(WritePrivateProfileString(u"S", u"k", u"1", file));
  WriteBytes(file, "[S]\r\nk=22\r\n");  // rewritten in place, another size
  ASSERT_TRUE(FlushPrivateProfile(file));
  EXPECT_EQ(ReadBytes(file), "[S]\r\nk=22\r\n");
}

TEST_F(ProfileTest, DeletesRemoveKeysAndSections) {
  const fs::path file = File();
  WriteBytes(file, "[S]\nk=1\nj=2\nK=3\n[T]\nx=1\n[s]\nk=4\n");
  ASSERT_TRUE(DeletePrivateProfileKey(u"s", u"k", file));
  EXPECT_EQ(Get(u"S", u"k", file), u"<default>") << "every copy in the section is gone";
  EXPECT_EQ(GetPrivateProfileKeyNames(u"S", file), std::vector<WString>{u"j"});
  ASSERT_TRUE(DeletePrivateProfileSection(u"S", file));
  EXPECT_EQ(GetPrivateProfileSectionNames(file), std::vector<WString>{u"T"});
  ASSERT_TRUE(FlushPrivateProfile(file));
  EXPECT_EQ(ReadBytes(file), "[T]\r\nx=1\r\n");

  // Deleting what does not exist succeeds and creates no file.
  const fs::path missing = File("missing.ini");
  EXPECT_TRUE(DeletePrivateProfileKey(u"S", u"k", missing));
  EXPECT_TRUE(DeletePrivateProfileSection(u"S", missing));
  EXPECT_TRUE(FlushPrivateProfile(missing));
  EXPECT_FALSE(fs::exists(missing));
}

TEST_F(ProfileTest, ListsSectionsAndKeysOnceInFileOrder) {
  const fs::path file = File();
  WriteBytes(file, "k=0\n[B]\nx=1\ny=2\nX=3\n;c\n[A]\nz=1\n[b]\nw=1\n");
  EXPECT_EQ(GetPrivateProfileSectionNames(file), (std::vector<WString>{u"B", u"A"}));
  EXPECT_EQ(GetPrivateProfileKeyNames(u"b", file), (std::vector<WString>{u"x", u"y"}));
  EXPECT_TRUE(GetPrivateProfileKeyNames(u"none", file).empty());
}

TEST_F(ProfileTest, RefusesTextsThatWouldNotReadBack) {
  const fs::path file = File();
  WriteBytes(file, "[S]\r\nk=v\r\n");
  struct Bad {
    std::u16string section, key, value;
  };
  const Bad bad[] = {{u"S", u"k", u"line\nbreak"}, {u"S", u"k", u"cr\rx"}, {u"S", u"a=b", u"v"},
                     {u"S", u"[x", u"v"},          {u"S", u";x", u"v"},    {u"a]b", u"k", u"v"},
                     {u"a\nb", u"k", u"v"}};
  for (const Bad& b : bad) {
    EXPECT_FALSE(WritePrivateProfileString(b.section, b.key, b.value, file))
        << WideToUtf8(b.section) << " / " << WideToUtf8(b.key);
  }
  EXPECT_EQ(Get(u"S", u"k", file), u"v");
  ASSERT_TRUE(FlushPrivateProfile(file));
  EXPECT_EQ(ReadBytes(file), "[S]\r\nk=v\r\n");
  // Text after a NUL is not part of a C string, as the system's calls would see it.
  ASSERT_TRUE(WritePrivateProfileString(u"S", WString(u"k\0x", 3), WString(u"w\0\ny", 4), file));
  EXPECT_EQ(Get(u"S", u"k", file), u"w");
}

TEST_F(ProfileTest, WritesFailWhereTheFileCannotBeCommitted) {
  // Folder missing.
  EXPECT_FALSE(WritePrivateProfileString(u"S", u"k", u"v", File("no/such/dir/x.ini")));
  // The path is a folder.
  fs::create_directories(File("folder.ini"));
  EXPECT_FALSE(WritePrivateProfileString(u"S", u"k", u"v", File("folder.ini")));
  EXPECT_EQ(Get(u"S", u"k", File("folder.ini")), u"<default>");
  // No path.
  EXPECT_FALSE(WritePrivateProfileString(u"S", u"k", u"v", fs::path()));
  EXPECT_EQ(Get(u"S", u"k", fs::path()), u"<default>");
}

TEST_F(ProfileTest, ReadOnlyFileAndFolderRefuseWrites) {
  const fs::path file = File();
  WriteBytes(file, "[S]\r\nk=v\r\n");
  const fs::path dir = File("locked");
  fs::create_directories(dir);
  // The checks run as an unprivileged user: root may write anything. The file and the folder
  // belong to that user, read-only, as a user's own files can be.
  ::chown(file.parent_path().c_str(), 65534, 65534);
  ::chown(file.c_str(), 65534, 65534);
  ::chown(dir.c_str(), 65534, 65534);
  ::chmod(file.c_str(), 0444);
  ::chmod(dir.c_str(), 0555);
  testsupport::LetOthersIn(box_);
  const int failed = testsupport::RunInChild([&] {
    if (!testsupport::DropToUnprivilegedUser()) return 1;
    if (WritePrivateProfileString(u"S", u"k", u"w", file)) return 2;
    if (ReplacePrivateProfile(file, "[S]\r\nk=w\r\n").ok()) return 8;
    if (ReplacePrivateProfile(dir / "x.ini", "[S]\r\nk=w\r\n").ok()) return 9;
    // Starting the file over is what deleting it, read-only or not, does.
    if (!RecreatePrivateProfile(file)) return 3;
    if (!WritePrivateProfileString(u"S", u"k", u"w", file)) return 4;
    if (!FlushPrivateProfile(file)) return 5;
    if (ReadBytes(file) != Utf16File(u"[S]\r\nk=w\r\n")) return 6;
    if (WritePrivateProfileString(u"S", u"k", u"w", dir / "x.ini")) return 7;
    return 0;
  });
  EXPECT_EQ(failed, 0);
}

TEST_F(ProfileTest, TooLargeFileIsNeverLoadedNorOverwritten) {
  const fs::path file = File();
  WriteBytes(file, "[S]\r\nk=v\r\n");
  ASSERT_EQ(::truncate(file.c_str(), static_cast<off_t>(kMaxProfileFileBytes + 1)), 0);
  EXPECT_EQ(Get(u"S", u"k", file), u"<default>");
  EXPECT_FALSE(WritePrivateProfileString(u"S", u"k", u"w", file));
  EXPECT_TRUE(FlushPrivateProfile(file)) << "nothing was pending";
  EXPECT_EQ(fs::file_size(file), kMaxProfileFileBytes + 1);
}

TEST_F(ProfileTest, FailedFlushKeepsTheOldFileAndTheWrites) {
  const fs::path file = File();
  WriteBytes(file, "[S]\r\nk=v\r\n");
  ASSERT_TRUE(WritePrivateProfileString(u"S", u"k", u"mine", file));
  // Before the flush the file is replaced by one too large to read: it must not be overwritten.
  const fs::path big = File("big.tmp");
  WriteBytes(big, "[S]\r\nk=theirs\r\n");
  ASSERT_EQ(::truncate(big.c_str(), static_cast<off_t>(kMaxProfileFileBytes + 1)), 0);
  fs::rename(big, file);
  const Status status = CommitPrivateProfile(file);
  ASSERT_FALSE(status.ok());
  EXPECT_NE(status.error().message.find("too large"), std::string::npos) << status.error().message;
  EXPECT_EQ(fs::file_size(file), kMaxProfileFileBytes + 1);
  // Once the file can be read again, the write still pending is committed onto it.
  WriteBytes(file, "[S]\r\nk=theirs\r\nj=1\r\n");
  ASSERT_TRUE(FlushPrivateProfile(file));
  EXPECT_EQ(ReadBytes(file), "[S]\r\nk=mine\r\nj=1\r\n");
}

TEST_F(ProfileTest, WriteThatWouldExceedTheSizeCapFails) {
  const fs::path file = File();
  const WString huge(kMaxProfileFileBytes / 2, u'x');
  EXPECT_FALSE(WritePrivateProfileString(u"S", u"k", huge, file));
  EXPECT_TRUE(WritePrivateProfileString(u"S", u"k", WString(1000, u'x'), file));
}

TEST_F(ProfileTest, HugeSingleLineIsReadAndKept) {
  const fs::path file = File();
  std::string line(10u << 20, 'a');
  line[5] = '=';
  WriteBytes(file, line);
  EXPECT_EQ(Get(u"S", u"k", file), u"<default>");
  ASSERT_TRUE(WritePrivateProfileString(u"S", u"k", u"v", file));
  ASSERT_TRUE(FlushPrivateProfile(file));
  EXPECT_EQ(ReadBytes(file), line + "\r\n[S]\r\nk=v\r\n");
}

TEST_F(ProfileTest, ManyKeysAreWrittenOnceAtTheFlush) {
  const fs::path file = File();
  WriteBytes(file, "\xFF\xFE");
  const auto before = IdentifyFile(file);
  WString expected = u"[Item List]\r\n";
  for (int i = 0; i < 20000; ++i) {
    const WString key = u"记录" + ToWideDecimal(i);
    const WString value = ToWideDecimal(i * 7) + u"|name";
    ASSERT_TRUE(WritePrivateProfileString(u"Item List", key, value, file));
    expected += key + u"=" + value + u"\r\n";
  }
  EXPECT_EQ(IdentifyFile(file), before) << "no write reached the disk before the flush";
  EXPECT_EQ(Get(u"item list", u"记录19999", file), u"139993|name");
  ASSERT_TRUE(FlushPrivateProfile(file));
  EXPECT_EQ(ReadBytes(file), Utf16File(expected));
}

TEST_F(ProfileTest, SameFileUnderAnotherSpellingSharesTheCache) {
  const fs::path file = File();
  ASSERT_TRUE(WritePrivateProfileString(u"S", u"k", u"v", file));
  const fs::path other = box_.root() / "sub" / ".." / "." / "test.ini";
  EXPECT_EQ(Get(u"S", u"k", other), u"v");
  ASSERT_TRUE(FlushPrivateProfile(other));
  EXPECT_EQ(ReadBytes(file), "[S]\r\nk=v\r\n");
}

TEST_F(ProfileTest, ThreadsShareTheCache) {
  const fs::path file = File();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      const WString section = u"T" + ToWideDecimal(t);
      for (int i = 0; i < 200; ++i) {
        const WString key = u"k" + ToWideDecimal(i);
        EXPECT_TRUE(WritePrivateProfileString(section, key, ToWideDecimal(i), file));
        EXPECT_EQ(GetPrivateProfileString(section, key, u"", kBuffer, file), ToWideDecimal(i));
        if (i % 50 == 0) {
          EXPECT_TRUE(FlushPrivateProfile(file));
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  ASSERT_TRUE(FlushPrivateProfile(file));
  const ProfileDocument doc = ProfileDocument::Parse(ReadBytes(file));
  for (int t = 0; t < 4; ++t) {
    EXPECT_EQ(doc.KeyNames(u"T" + ToWideDecimal(t)).size(), 200u);
  }
}

TEST_F(ProfileTest, UnflushedWritesAreCommittedAtExit) {
  const fs::path file = File();
  EXPECT_EXIT(
      {
        if (!WritePrivateProfileString(u"S", u"k", u"v", file)) std::_Exit(2);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(ReadBytes(file), "[S]\r\nk=v\r\n");
}

// A file written whole by ProfileWriter and replaced in one step reads back as the same writes
// through the cache would have left it, in either encoding; what would not read back is refused.
TEST_F(ProfileTest, AWholeFileWrittenAtOnceReadsBackAsKeyByKeyWrites) {
  const WString unpaired{u'a', static_cast<char16_t>(0xD800), u'b'};
  for (ProfileEncoding encoding : {ProfileEncoding::kAnsi, ProfileEncoding::kUtf16Le}) {
    const bool utf16 = encoding == ProfileEncoding::kUtf16Le;
    SCOPED_TRACE(utf16 ? "UTF-16LE" : "UTF-8");
    ProfileWriter out(encoding, utf16 ? "\xFF\xFE" : "");
    EXPECT_TRUE(out.Section(u"列表"));
    EXPECT_TRUE(out.Key(u"name", u"歌 "));
    EXPECT_TRUE(out.Key(u"big", std::uint64_t{18446744073709551615u}));
    EXPECT_TRUE(out.Key(u"small", std::int64_t{-5}));
    EXPECT_TRUE(out.Key(u"odd", unpaired));
    EXPECT_TRUE(out.Key(u"cut", std::u16string(u"x\0y", 3)));
    EXPECT_FALSE(out.Key(u"broken", u"a\r\nb"));
    EXPECT_FALSE(out.Key(u"k=v", u"x"));
    EXPECT_FALSE(out.Section(u"a]b"));
    out.Line(u"; kept");
    const std::string bytes = std::move(out).Take();
    ASSERT_TRUE(ReplacePrivateProfile(File(), bytes).ok());

    const fs::path byKeys = File("keys.ini");
    if (utf16) {
      ASSERT_TRUE(RecreatePrivateProfile(byKeys));
    }
    for (auto [key, value] : {std::pair<WString, WString>{u"name", u"歌 "},
                              {u"big", u"18446744073709551615"},
                              {u"small", u"-5"},
                              {u"odd", unpaired},
                              {u"cut", WString(u"x\0y", 3)}}) {
      ASSERT_TRUE(WritePrivateProfileString(u"列表", key, value, byKeys));
      EXPECT_EQ(Get(u"列表", key, File()), Get(u"列表", key, byKeys)) << WideToUtf8(key);
    }
    ASSERT_TRUE(FlushPrivateProfile(byKeys));
    EXPECT_EQ(bytes, ReadBytes(byKeys) + (utf16 ? EncodeUtf16Le(u"; kept\r\n") : "; kept\r\n"));

    // Read once, the same answers.
    const ProfileSnapshot snapshot = ProfileSnapshot::Parse(bytes);
    EXPECT_EQ(snapshot.Get(u"列表", u"name", u"", kBuffer), u"歌");
    EXPECT_EQ(snapshot.Get(u"列表", u"missing", u"dflt  ", kBuffer), u"dflt");
    EXPECT_EQ(snapshot.SectionNames(), GetPrivateProfileSectionNames(File()));
    EXPECT_EQ(snapshot.KeyNames(u"列表"), GetPrivateProfileKeyNames(u"列表", File()));
    // Reads at a section looked up once answer the same.
    const size_t at = snapshot.SectionPosition(u" 列表 ");
    EXPECT_EQ(snapshot.Get(at, u" NAME", u"", kBuffer), u"歌");
    EXPECT_EQ(snapshot.Get(at, u"big", u"", kBuffer), u"18446744073709551615");
    EXPECT_EQ(snapshot.KeyNames(at), snapshot.KeyNames(u"列表"));
    const size_t none = snapshot.SectionPosition(u"nowhere");
    EXPECT_EQ(snapshot.Get(none, u"name", u"dflt\t", kBuffer), u"dflt");
    EXPECT_TRUE(snapshot.KeyNames(none).empty());
  }
  // The checks of a flush (a read-only file: ReadOnlyFileAndFolderRefuseWrites).
  EXPECT_FALSE(ReplacePrivateProfile(box_.root() / "missing" / "x.ini", "[S]\r\n").ok());
}

TEST(ProfileFormat, AWriterWritesRealsAsPrintfGAndNumberedSections) {
  for (double value : {0.0, -0.0, 37.5, 100.0, 99.99999, 1e-7, 123456789.0, 1.0 / 3}) {
    char expected[64];
    std::snprintf(expected, sizeof expected, "%g", value);
    ProfileWriter out(ProfileEncoding::kAnsi, "");
    ASSERT_TRUE(out.RealKey(u"Percent", value));
    EXPECT_EQ(std::move(out).Take(), "Percent=" + std::string(expected) + "\r\n");
  }
  ProfileWriter out(ProfileEncoding::kUtf16Le, "");
  EXPECT_TRUE(out.Section(u"Item_", 2147483647));
  EXPECT_TRUE(out.Section(u" 项_", -1));
  EXPECT_EQ(std::move(out).Take(), EncodeUtf16Le(u"[Item_2147483647]\r\n[项_-1]\r\n"));
}

TEST(ProfileFormat, SerializingParsedContentIsStable) {
  // Parse and write back twice: the second pass changes nothing, whatever the input.
  const std::string inputs[] = {
      "\n\xFF\xFE[S]\nk=v\n",  // ANSI text whose first bytes would look like a byte-order mark
      "\r\n\xEF\xBB\xBFx\n",
      "[a]b]\nk = \"v\" \n[[c]\n=e\n",
      std::string("\xFF\xFE\x00\xD8[\x00", 6),  // unpaired surrogate in UTF-16
      "\xF4\x90\x80\x80\xED\xA0\x80\xC0\xAF",   // out of range, surrogate, overlong
  };
  for (const std::string& input : inputs) {
    const std::string once = ProfileDocument::Parse(input).Serialize();
    const ProfileDocument reparsed = ProfileDocument::Parse(once);
    EXPECT_EQ(reparsed.Serialize(), once);
    EXPECT_EQ(reparsed.encoding(), ProfileDocument::Parse(input).encoding());
    EXPECT_LE(once.size(), ProfileDocument::Parse(input).SerializedSizeBound());
  }
  // Invalid UTF-8 bytes outside any section come back unchanged.
  EXPECT_EQ(ProfileDocument::Parse("\xC0\xAF\xFF\n").Serialize(), "\xC0\xAF\xFF\r\n");
}

}  // namespace
}  // namespace platform
