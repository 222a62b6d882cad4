// The product's skin images as the build writes them: every picture the windows name is in the
// resource folder under its exact name, decodes through the skin's image loading at its size,
// and each operation icon's four button states carry their own colour.
#include <gtest/gtest.h>

#include <cairo.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "client/framework/image_cache.h"
#include "client/framework/skin_values.h"

namespace {

constexpr std::uint32_t kSecondaryText = 0x5B6576;
constexpr std::uint32_t kAccent = 0x12A37F;
constexpr std::uint32_t kDarkAccent = 0x0C7A5F;
constexpr std::uint32_t kDisabled = 0xC3C9D4;
constexpr std::uint32_t kLine = 0xE1E5EB;
constexpr std::uint32_t kHintText = 0x999999;

enum class Look {
  kPicture,  // any content: only the size is checked
  kFlat,     // every pixel opaque and one colour, so it stretches cleanly to any length
  kIcon,     // strokes (or text) of one colour on a transparent background
};

struct Case {
  std::string ref;  // as a skin names it
  int width;
  int height;
  Look look;
  std::uint32_t color;  // 0xRRGGBB for kFlat and kIcon
};

std::vector<Case> Cases() {
  std::vector<Case> cases = {
      {"image\\checkbox1.png", 18, 18, Look::kPicture, 0},
      {"image\\checkbox2.png", 18, 18, Look::kPicture, 0},
      {"image\\slider_bkg.png", 8, 5, Look::kFlat, kLine},
      {"image\\slider_pos.png", 8, 5, Look::kFlat, kAccent},
      {"image\\radio1.png", 18, 18, Look::kPicture, 0},
      {"image\\radio2.png", 18, 18, Look::kPicture, 0},
      // The login edits' hints: grey text alone, so the edit's own fill and frame show.
      {"image\\login_user_hint.png", 96, 36, Look::kIcon, kHintText},
      {"image\\login_password_hint.png", 96, 36, Look::kIcon, kHintText},
      {"image\\msg_bg1.png", 318, 182, Look::kPicture, 0},
      {"image\\msg_bg2.png", 318, 182, Look::kPicture, 0},
  };
  struct Icon {
    const char* name;
    std::uint32_t normal;
  };
  const Icon icons[] = {{"打开文件", kSecondaryText}, {"打开目录", kSecondaryText},
                        {"删除", kSecondaryText},     {"暂停", kSecondaryText},
                        {"开始", kSecondaryText},     {"完成", 0x1E781E},
                        {"等待", 0x8A94A6},           {"失败", 0xD64545}};
  for (const Icon& icon : icons) {
    const std::string base = std::string("image\\op_") + icon.name;
    cases.push_back({base + ".png", 22, 22, Look::kIcon, icon.normal});
    cases.push_back({base + "2.png", 22, 22, Look::kIcon, kAccent});
    cases.push_back({base + "3.png", 22, 22, Look::kIcon, kDarkAccent});
    cases.push_back({base + "4.png", 22, 22, Look::kIcon, kDisabled});
  }
  return cases;
}

std::uint32_t Pixel(cairo_surface_t* image, int x, int y) {
  const unsigned char* row =
      cairo_image_surface_get_data(image) + y * cairo_image_surface_get_stride(image);
  return reinterpret_cast<const std::uint32_t*>(row)[x];
}

// The colour of an image's ink as 0xRRGGBB: premultiplied channels summed over all pixels and
// divided by the summed alpha, so antialiased edges count by their coverage. An image drawn in
// one colour gives that colour; a mixed one gives something in between.
std::uint32_t InkColor(cairo_surface_t* image) {
  double sums[4] = {};
  for (int y = 0; y < cairo_image_surface_get_height(image); ++y) {
    for (int x = 0; x < cairo_image_surface_get_width(image); ++x) {
      std::uint32_t p = Pixel(image, x, y);
      for (int channel = 0; channel < 4; ++channel) sums[channel] += (p >> (channel * 8)) & 0xFF;
    }
  }
  if (sums[3] == 0) return 0;
  std::uint32_t rgb = 0;
  for (int channel = 0; channel < 3; ++channel)
    rgb |= static_cast<std::uint32_t>(sums[channel] * 255 / sums[3] + 0.5) << (channel * 8);
  return rgb;
}

std::string Hex(std::uint32_t rgb) {
  char text[8];
  std::snprintf(text, sizeof text, "#%06X", rgb & 0xFFFFFF);
  return text;
}

// Rasterising and premultiplying move a channel by a step or two.
bool Near(std::uint32_t a, std::uint32_t b) {
  for (int shift = 0; shift < 32; shift += 8) {
    if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) > 3)
      return false;
  }
  return true;
}

TEST(SkinImagesTest, EveryImageLoadsByItsSkinNameWithItsSizeAndColours) {
  SkinUI::ImageCache images(std::filesystem::path(TUNEHAUL_SKIN_RES_DIR) / "skin");
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.ref);
    auto ref = SkinUI::ParseImageRef(c.ref);
    ASSERT_TRUE(ref.ok());
    auto image = images.Get(ref->file);
    if (!image.ok()) {
      ADD_FAILURE() << image.error().message;
      continue;
    }
    const int width = cairo_image_surface_get_width(*image);
    const int height = cairo_image_surface_get_height(*image);
    if (width != c.width || height != c.height) {
      ADD_FAILURE() << "size " << width << " x " << height;
      continue;
    }
    switch (c.look) {
      case Look::kPicture:
        break;
      case Look::kFlat: {
        int offColour = 0;
        for (int y = 0; y < height; ++y) {
          for (int x = 0; x < width; ++x)
            offColour += !Near(Pixel(*image, x, y), 0xFF000000u | c.color);
        }
        EXPECT_EQ(offColour, 0) << "pixels not opaque " << Hex(c.color);
        break;
      }
      case Look::kIcon:
        EXPECT_TRUE(Near(InkColor(*image), c.color))
            << "ink " << Hex(InkColor(*image)) << ", expected " << Hex(c.color);
        // Drawn on a transparent background: the corners are empty.
        for (auto [x, y] :
             {std::pair{0, 0}, {c.width - 1, 0}, {0, c.height - 1}, {c.width - 1, c.height - 1}}) {
          EXPECT_EQ(Pixel(*image, x, y) >> 24, 0u) << x << "," << y;
        }
        break;
    }
  }
}

// The desktop menu's entry starts the client shown (no -minimize, which only the autostart entry
// carries) and names the application icon, which the build writes at every size a menu or a
// tray asks for, square and not blank.
TEST(SkinImagesTest, TheDesktopEntryStartsTheClientWithItsIcon) {
  const std::filesystem::path res(TUNEHAUL_SKIN_RES_DIR);
  std::ifstream entry(res / "applications" / "tunehaul.desktop");
  ASSERT_TRUE(entry.good());
  std::map<std::string, std::string> keys;
  std::string line;
  std::getline(entry, line);
  EXPECT_EQ(line, "[Desktop Entry]");
  while (std::getline(entry, line)) {
    const size_t eq = line.find('=');
    ASSERT_NE(eq, std::string::npos) << line;
    EXPECT_TRUE(keys.emplace(line.substr(0, eq), line.substr(eq + 1)).second) << line;
  }
  EXPECT_EQ(keys["Type"], "Application");
  EXPECT_EQ(keys["Name"], "Songwarden");
  EXPECT_EQ(keys["Exec"], "Tunehaul");
  EXPECT_EQ(keys["Icon"], "tunehaul");
  EXPECT_EQ(keys["Terminal"], "false");
  for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
    SCOPED_TRACE(size);
    const auto file = res / "icons" / "hicolor" /
                      (std::to_string(size) + "x" + std::to_string(size)) / "apps" / "tunehaul.png";
    cairo_surface_t* icon = cairo_image_surface_create_from_png(file.c_str());
    ASSERT_EQ(cairo_surface_status(icon), CAIRO_STATUS_SUCCESS);
    EXPECT_EQ(cairo_image_surface_get_width(icon), size);
    EXPECT_EQ(cairo_image_surface_get_height(icon), size);
    cairo_surface_flush(icon);
    const unsigned char* data = cairo_image_surface_get_data(icon);
    const int stride = cairo_image_surface_get_stride(icon);
    int opaque = 0;
    for (int y = 0; y < size; ++y) {
      for (int x = 0; x < size; ++x) {
        std::uint32_t pixel;
        std::memcpy(&pixel, data + y * stride + x * 4, 4);
        opaque += (pixel >> 24) > 0x80;
      }
    }
    EXPECT_GT(opaque, size * size / 4);
    cairo_surface_destroy(icon);
  }
}

}  // namespace
