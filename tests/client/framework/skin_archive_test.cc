// Zipped skins: a skin.zip in place of the skin folder renders as the folder does, and broken or
// hostile archives are refused with a clear error.
#include <gtest/gtest.h>
#include <zip.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "client/framework/headless_backend.h"
#include "client/framework/skin_archive.h"
#include "skin_test_support.h"

namespace SkinUI {
namespace {

namespace fs = std::filesystem;
using skinui_test::RecordingWindow;

// One archive entry as WriteZip records it. The name is written exactly as given, which lets a
// case supply backslashes, "..", a leading slash or non-UTF-8 bytes.
struct ZipEntry {
  std::string name;
  std::string data;
  bool stored = false;  // kept uncompressed (so a test can find and damage its bytes)
};

// Writes the entries in order into a new archive, creating its folder first. A failed ASSERT here
// ends only this helper, not the calling test, so later checks in the caller then report the real
// failure.
void WriteZip(const fs::path& file, const std::vector<ZipEntry>& entries) {
  fs::create_directories(file.parent_path());
  // APPEND_STATUS_CREATE starts a new file, so writing over an existing skin.zip replaces it
  // rather than adding to it.
  zipFile zip = zipOpen64(file.c_str(), APPEND_STATUS_CREATE);
  ASSERT_NE(zip, nullptr);
  for (const ZipEntry& e : entries) {
    zip_fileinfo info{};
    // Method 0 at level 0 stores the bytes as they are, so text such as "<Window" can be found in
    // the finished file. Any other entry is deflated at the default level.
    ASSERT_EQ(zipOpenNewFileInZip(zip, e.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                  e.stored ? 0 : Z_DEFLATED, e.stored ? 0 : Z_DEFAULT_COMPRESSION),
              ZIP_OK);
    // An empty entry, such as the folder "image/", is closed without a write.
    if (!e.data.empty()) {
      ASSERT_EQ(zipWriteInFileInZip(zip, e.data.data(), static_cast<unsigned>(e.data.size())),
                ZIP_OK);
    }
    ASSERT_EQ(zipCloseFileInZip(zip), ZIP_OK);
  }
  ASSERT_EQ(zipClose(zip, nullptr), ZIP_OK);
}

// An entry whose directory claims `claimed` bytes while its data unpacks to `real` zero bytes.
void WriteLyingZip(const fs::path& file, size_t real, uLong claimed) {
  std::string zeros(real, '\0');
  // Room for the whole compressed stream plus slack, so a single deflate call with Z_FINISH can
  // reach Z_STREAM_END. With too little room it would return Z_OK and the assert would fail.
  std::string packed(compressBound(static_cast<uLong>(real)) + 64, '\0');
  z_stream stream{};
  // Window bits of -15 give raw deflate with no zlib header or trailer, which is the form a zip
  // entry stores.
  ASSERT_EQ(deflateInit2(&stream, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  stream.next_in = reinterpret_cast<Bytef*>(zeros.data());
  stream.avail_in = static_cast<uInt>(zeros.size());
  stream.next_out = reinterpret_cast<Bytef*>(packed.data());
  stream.avail_out = static_cast<uInt>(packed.size());
  ASSERT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  packed.resize(stream.total_out);
  deflateEnd(&stream);
  zipFile zip = zipOpen64(file.c_str(), APPEND_STATUS_CREATE);
  ASSERT_NE(zip, nullptr);
  zip_fileinfo info{};
  // The last argument, 1, opens the entry raw: the bytes written next count as already compressed
  // and are not deflated again.
  ASSERT_EQ(zipOpenNewFileInZip2(zip, "bomb.png", &info, nullptr, 0, nullptr, 0, nullptr,
                                 Z_DEFLATED, 9, 1),
            ZIP_OK);
  ASSERT_EQ(zipWriteInFileInZip(zip, packed.data(), static_cast<unsigned>(packed.size())), ZIP_OK);
  // The checksum covers only the first `claimed` zeros, so the claimed size and the checksum
  // agree. This relies on claimed being no more than real; for example, 100 of 4194304 bytes.
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(zeros.data()), static_cast<uInt>(claimed));
  // Records `claimed` as the unpacked size in place of the true 4 MiB.
  ASSERT_EQ(zipCloseFileInZipRaw(zip, claimed, crc), ZIP_OK);
  ASSERT_EQ(zipClose(zip, nullptr), ZIP_OK);
}

// Writes a 4x4 PNG of one colour to `scratch` and returns its bytes. Each call overwrites the same
// scratch file.
std::string Png(const fs::path& scratch, std::uint32_t argb) {
  skinui_test::WritePng(scratch, 4, 4, argb);
  return testsupport::ReadBytes(scratch);
}

// The image path uses a backslash and the label text is not ASCII. This matches the backslash
// entry name written in the first test.
constexpr const char* kSkin = R"(<Window size="40,20">
  <HorizontalLayout><Control name="dot" bkimage="image\dot.png"/><Label text="歌"/></HorizontalLayout>
</Window>)";

class SkinArchiveTest : public ::testing::Test {
 protected:
  // Sets TMPDIR to a folder inside the sandbox, so unpacked copies land there and UnpackedFolders
  // can count them.
  SkinArchiveTest() : tmp_("TMPDIR", (sandbox_.root() / "tmp").string()) {
    fs::create_directories(sandbox_.root() / "tmp");
  }
  fs::path Res(const std::string& name) { return sandbox_.root() / name; }
  // Counts the unpacked copies by the fixed folder-name prefix the code gives them.
  size_t UnpackedFolders() {
    size_t count = 0;
    for (const auto& entry : fs::directory_iterator(sandbox_.root() / "tmp")) {
      count += entry.path().filename().string().starts_with("tunehaul-skin-") ? 1 : 0;
    }
    return count;
  }

  // Must stay declared before tmp_: members are built in declaration order, and tmp_'s initializer
  // calls sandbox_.root().
  testsupport::Sandbox sandbox_;
  testsupport::ScopedEnv tmp_;
};

TEST_F(SkinArchiveTest, ZippedSkinLoadsThroughTheSameLoader) {
  std::string dot = Png(Res("scratch.png"), 0xFF12A37F);
  WriteZip(Res("zipped/skin.zip"), {{"image/", ""},
                                    {"image\\dot.png", dot},  // a Windows-made archive's separator
                                    {"list.xml", kSkin}});
  SetResourcePath(Res("zipped"));
  HeadlessBackend backend;
  RecordingWindow window("list.xml");
  Status created = window.Create(backend, nullptr, u"zip");
  ASSERT_TRUE(created.ok()) << created.error().message;
  Rendering r = HeadlessBackend::Render(window);
  // The dot control's pixel takes the PNG's colour, which shows the image was found through its
  // backslash path.
  EXPECT_EQ(skinui_test::PixelAt(r.surface.get(), 5, 10), 0xFF12A37Fu);
  EXPECT_EQ(r.result.imageFailures, 0);
  fs::path unpacked = window.GetManager().GetSkinFolder();
  EXPECT_TRUE(unpacked.string().starts_with((sandbox_.root() / "tmp").string()));
  // The unpacked folder is open to its owner only (rwx for the owner, nothing for group or
  // others).
  EXPECT_EQ(fs::status(unpacked).permissions() & fs::perms::all, fs::perms::owner_all);

  // A second window of the same archive reads the same unpacked copy.
  RecordingWindow second("list.xml");
  ASSERT_TRUE(second.Create(backend, nullptr, u"zip").ok());
  EXPECT_EQ(second.GetManager().GetSkinFolder(), unpacked);
  EXPECT_EQ(UnpackedFolders(), 1u);
  // A replaced archive is unpacked again, and windows opened after that see the new skin.
  std::string red = Png(Res("scratch.png"), 0xFFD64545);
  // The same path is rewritten with different content. Later windows must notice the change and
  // unpack a second copy, which gives the count of 2 below.
  WriteZip(Res("zipped/skin.zip"), {{"image/dot.png", red}, {"list.xml", kSkin}, {"new.txt", "x"}});
  RecordingWindow third("list.xml");
  ASSERT_TRUE(third.Create(backend, nullptr, u"zip").ok());
  EXPECT_NE(third.GetManager().GetSkinFolder(), unpacked);
  EXPECT_EQ(skinui_test::PixelAt(HeadlessBackend::Render(third).surface.get(), 5, 10), 0xFFD64545u);
  EXPECT_EQ(UnpackedFolders(), 2u);

  // A skin folder beside the archive wins; with neither there is a clear error.
  EXPECT_EQ(*ResolveSkinFolder(Res("zipped"), "skin"), third.GetManager().GetSkinFolder());
  fs::create_directories(Res("zipped/skin"));
  EXPECT_EQ(*ResolveSkinFolder(Res("zipped"), "skin"), Res("zipped/skin"));
  auto none = ResolveSkinFolder(Res("nothing"), "skin");
  ASSERT_FALSE(none.ok());
  EXPECT_NE(none.error().message.find("skin.zip"), std::string::npos);

  // A skin file the archive lacks is named in the error.
  RecordingWindow missing("login.xml");
  // Create reads the resource path when it is called, not when the window is constructed, so
  // setting the path after construction still works.
  SetResourcePath(Res("zipped2"));
  WriteZip(Res("zipped2/skin.zip"), {{"list.xml", kSkin}});
  Status failed = missing.Create(backend, nullptr, u"x");
  ASSERT_FALSE(failed.ok());
  EXPECT_NE(failed.error().message.find("login.xml"), std::string::npos);
  // Clears the shared resource path so later tests do not inherit it.
  SetResourcePath({});
}

TEST_F(SkinArchiveTest, BrokenAndHostileArchivesAreRefused) {
  std::string dot = Png(Res("scratch.png"), 0xFF12A37F);
  // A valid archive's bytes, to cut and to damage.
  WriteZip(Res("good.zip"), {{"list.xml", kSkin, true}, {"image/dot.png", dot}});
  const std::string good = testsupport::ReadBytes(Res("good.zip"));
  std::string damaged = good;
  size_t at = damaged.find("<Window");
  ASSERT_NE(at, std::string::npos);
  // XOR with 0x20 flips the case of an ASCII letter: at+3 is the 'n' of "<Window", which becomes
  // 'N'. The entry then fails its checksum.
  damaged[at + 3] ^= 0x20;

  struct Case {
    const char* what;
    std::function<void(const fs::path&)> write;
    const char* error;
  };
  // Each case writes its own res-<what> folder. Every error must contain the case's text and also
  // name skin.zip.
  const std::vector<Case> cases = {
      {"truncated",
       [&](const fs::path& f) { testsupport::WriteBytes(f, good.substr(0, good.size() / 2)); },
       "not a zip archive, or truncated"},
      {"not a zip", [](const fs::path& f) { testsupport::WriteBytes(f, "PK\x03\x04 nothing"); },
       "not a zip archive, or truncated"},
      {"corrupt entry", [&](const fs::path& f) { testsupport::WriteBytes(f, damaged); },
       "entry 'list.xml' fails its checksum"},
      {"climbing name",
       [&](const fs::path& f) {
         WriteZip(f, {{"../evil.xml", kSkin}});
       },
       "entry '../evil.xml' leaves the skin folder"},
      {"climbing inside",
       [&](const fs::path& f) {
         // The expected message shows slashes, so backslashes are turned into slashes before the
         // name is checked.
         WriteZip(f, {{"image\\..\\..\\x.png", dot}});
       },
       "entry 'image/../../x.png' leaves the skin folder"},
      {"absolute name",
       [&](const fs::path& f) {
         WriteZip(f, {{"/tmp/x.xml", kSkin}});
       },
       "absolute name"},
      {"non-UTF-8 name",
       [&](const fs::path& f) {
         WriteZip(f, {{"image/\xB4\xF2.png", dot}});
       },
       "not UTF-8"},
      {"twice",
       [&](const fs::path& f) {
         WriteZip(f, {{"a.xml", kSkin}, {"a.xml", kSkin}});
       },
       "entry 'a.xml' appears twice"},
      {"bomb-sized entry",
       [&](const fs::path& f) {
         // One zero byte over the default per-entry limit: 32<<20 is 33554432, plus 1 gives
         // 33554433, the number the error reports.
         WriteZip(f, {{"big.png", std::string((32u << 20) + 1, '\0')}});
       },
       "entry 'big.png' unpacks to 33554433 bytes, more than the 33554432 allowed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::path res = Res(std::string("res-") + c.what);
    c.write(res / "skin.zip");
    auto folder = ResolveSkinFolder(res, "skin");
    ASSERT_FALSE(folder.ok());
    EXPECT_NE(folder.error().message.find(c.error), std::string::npos) << folder.error().message;
    EXPECT_NE(folder.error().message.find("skin.zip"), std::string::npos);
  }
  // Nothing half-unpacked stays behind.
  EXPECT_EQ(UnpackedFolders(), 0u);
}

TEST_F(SkinArchiveTest, ReadsNeverExceedLimitsOrDeclaredSizes) {
  // More entries than allowed.
  WriteZip(Res("many.zip"), {{"a", "1"}, {"b", "2"}, {"c", "3"}});
  // Limits are set in order: entries, bytes per entry, total bytes. Three entries against a limit
  // of 2 must be refused.
  auto many = SkinArchive::Open(Res("many.zip"), SkinArchiveLimits{2, 1024, 4096});
  ASSERT_FALSE(many.ok());
  EXPECT_NE(many.error().message.find("more than the 2 allowed"), std::string::npos);
  // Many small entries that add up past the total.
  auto total = SkinArchive::Open(Res("many.zip"), SkinArchiveLimits{10, 1024, 2});
  ASSERT_FALSE(total.ok());
  EXPECT_NE(total.error().message.find("more than the 2 bytes allowed"), std::string::npos);

  // An entry whose data unpacks to far more than its directory claims yields only the claim.
  WriteLyingZip(Res("lying.zip"), 4u << 20, 100);
  auto lying = SkinArchive::Open(Res("lying.zip"));
  ASSERT_TRUE(lying.ok()) << lying.error().message;
  auto bytes = lying->Read("bomb.png");
  ASSERT_TRUE(bytes.ok()) << bytes.error().message;
  EXPECT_EQ(bytes->size(), 100u);

  auto gone = lying->Read("image/none.png");
  ASSERT_FALSE(gone.ok());
  EXPECT_NE(gone.error().message.find("entry 'image/none.png' is missing"), std::string::npos);
  auto absent = SkinArchive::Open(Res("absent.zip"));
  ASSERT_FALSE(absent.ok());
  EXPECT_NE(absent.error().message.find("no such file"), std::string::npos);
}

#ifdef SKINUI_GALLERY_RES
// Renders the gallery once from its folder and once from its zip, then compares the two pixel
// buffers byte for byte.
TEST(SkinArchiveGalleryTest, ZippedGalleryRendersAsTheFolderDoes) {
  class Gallery : public CSkinWindow {
   public:
    WString GetWindowClassName() const override { return u"GalleryWndClass"; }
    std::string GetSkinFile() const override { return "gallery.xml"; }
  };
  auto render = [](const fs::path& resources) {
    SetResourcePath(resources);
    HeadlessBackend backend;
    Gallery window;
    Status created = window.Create(backend, nullptr, u"Gallery");
    EXPECT_TRUE(created.ok()) << created.error().message;
    Rendering r = HeadlessBackend::Render(window);
    EXPECT_EQ(r.result.imageFailures, 0);
    cairo_surface_t* s = r.surface.get();
    const auto* data = cairo_image_surface_get_data(s);
    // Copies stride times height bytes, padding included; both renders have the same size, so the
    // buffers compare directly.
    return std::string(reinterpret_cast<const char*>(data),
                       static_cast<size_t>(cairo_image_surface_get_stride(s)) *
                           static_cast<size_t>(cairo_image_surface_get_height(s)));
  };
  // If a skin folder sat beside the zip it would be chosen first, and the test would compare the
  // folder with itself.
  ASSERT_FALSE(fs::exists(fs::path(SKINUI_GALLERY_ZIP_RES) / "skin"));
  std::string fromFolder = render(SKINUI_GALLERY_RES);
  std::string fromZip = render(SKINUI_GALLERY_ZIP_RES);
  SetResourcePath({});
  ASSERT_FALSE(fromFolder.empty());
  EXPECT_TRUE(fromFolder == fromZip);
}
#endif

}  // namespace
}  // namespace SkinUI
