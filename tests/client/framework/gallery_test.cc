// Renders the gallery skin (every control kind in the product's look) to a PNG.
#include <gtest/gtest.h>

#include "client/framework/headless_backend.h"
#include "client/framework/skin_buttons.h"
#include "client/framework/skin_window.h"

namespace SkinUI {
namespace {

class GalleryWindow : public CSkinWindow {
 public:
  WString GetWindowClassName() const override { return u"GalleryWndClass"; }
  std::string GetSkinFile() const override { return "gallery.xml"; }
};

TEST(GalleryTest, RendersEveryControlWithNoMissingGlyph) {
  SetResourcePath(SKINUI_GALLERY_RES);
  HeadlessBackend backend;
  GalleryWindow window;
  Status created = window.Create(backend, nullptr, u"Gallery");
  ASSERT_TRUE(created.ok()) << created.error().message;

  // One button shown hot and the focus in the search edit, as during use.
  const SkinRect search = window.FindControl(u"searchbtn")->GetPos();
  backend.MoveMouse(window, search.left + 5, search.top + 5);
  window.FindControl(u"searchedit")->SetFocus();

  Rendering rendering = HeadlessBackend::Render(window);
  EXPECT_EQ(rendering.result.unknownGlyphs, 0);
  EXPECT_EQ(rendering.result.imageFailures, 0);
  ASSERT_TRUE(HeadlessBackend::RenderToPng(window, SKINUI_GALLERY_PNG).ok());

  auto pixel = [&](int x, int y) {
    cairo_surface_t* s = rendering.surface.get();
    const unsigned char* data = cairo_image_surface_get_data(s);
    return reinterpret_cast<const std::uint32_t*>(data + y * cairo_image_surface_get_stride(s))[x];
  };
  EXPECT_EQ(pixel(2, 30), 0xFF1F2A3Cu);                               // title bar
  EXPECT_EQ(pixel(search.left + 2, search.bottom - 8), 0xFF15B58Du);  // hot accent
  const SkinRect status = window.FindControl(u"statuslbl")->GetPos();
  EXPECT_EQ(pixel(status.right - 2, status.top + 2), 0xFFF6F8FAu);
  const SkinRect progress = window.FindControl(u"progress1")->GetPos();
  // Image colours may differ by one step from the SVG's after rasterising.
  auto near = [](std::uint32_t a, std::uint32_t b) {
    for (int shift = 0; shift < 32; shift += 8) {
      int d = static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF);
      if (d < -2 || d > 2) return false;
    }
    return true;
  };
  EXPECT_PRED2(near, pixel(progress.left + 10, progress.top + 2), 0xFF12A37Fu);  // filled part
  EXPECT_PRED2(near, pixel(progress.right - 5, progress.top + 2), 0xFFE1E5EBu);  // the rest
  window.Close();
}

}  // namespace
}  // namespace SkinUI
