/*
 * Renders skins from inline XML into ARGB image surfaces and checks single pixels. It covers
 * rounded fills and borders per state, nine-slice and whole stretching, dest and source
 * rectangles, the alpha of text colours, and an image set from code that fails. The fixture first
 * draws two images into the skin folder, a framed square and a two-colour strip, so every expected
 * colour comes from those files or the XML. Paint loads and sizes a skin, while Repaint only
 * paints again, which is how tests see the effect of hover, disabling or a new image.
 */
#include <gtest/gtest.h>

#include "client/framework/headless_backend.h"
#include "client/framework/skin_builder.h"
#include "skin_test_support.h"

namespace SkinUI {
namespace {

using skinui_test::PixelAt;
using skinui_test::WritePng;

class SkinPaintingTest : public ::testing::Test {
 protected:
  SkinPaintingTest() : manager_(folder_.skin()) {
    // 12 x 12: a 4 px green frame around white.
    WritePng(folder_.skin() / "nine.png", 12, 12, 0xFFFFFFFF, 0xFF00FF00, 4);
    // 20 x 10: left half blue, right half red.
    cairo_surface_t* half = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 20, 10);
    // The strip is drawn with cairo, blue on x 0..10 and red on x 10..20, so a source rectangle
    // can pick one half.
    cairo_t* cr = cairo_create(half);
    cairo_set_source_rgb(cr, 0, 0, 1);
    cairo_rectangle(cr, 0, 0, 10, 10);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 1, 0, 0);
    cairo_rectangle(cr, 10, 0, 10, 10);
    cairo_fill(cr);
    cairo_destroy(cr);
    cairo_surface_write_to_png(half, (folder_.skin() / "half.png").c_str());
    cairo_surface_destroy(half);
  }

  SurfacePtr Paint(const std::string& xml, SkinSize size, PaintResult* result = nullptr) {
    auto info = LoadSkinFromText(manager_, xml, "paint.xml");
    EXPECT_TRUE(info.ok()) << (info.ok() ? "" : info.error().message);
    manager_.SetSize(size);
    return Repaint(result);
  }
  SurfacePtr Repaint(PaintResult* result = nullptr) {
    // The surface takes the manager's current size, so SetSize must come before Repaint.
    SurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, manager_.GetSize().cx,
                                                  manager_.GetSize().cy));
    cairo_t* cr = cairo_create(surface.get());
    PaintResult painted = manager_.Paint(cr);
    // The drawing context is destroyed before returning, while the SurfacePtr keeps the surface
    // alive.
    cairo_destroy(cr);
    if (result) *result = painted;
    return surface;
  }

  skinui_test::SkinFolder folder_;
  CSkinManager manager_;
};

TEST_F(SkinPaintingTest, RoundedFillAndBorderPerState) {
  auto surface = Paint(R"(<Window><HorizontalLayout>
      <Button name="b" width="40" bkcolor="#FFFF0000" hotbkcolor="#FF00FF00" borderround="10"
              bordersize="2" bordercolor="#FF0000FF"/>
      <Control/></HorizontalLayout></Window>)",
                       SkinSize{100, 60});
  // The button covers x 0..40 across the full 60 px height; with radius 10, the top-left pixel
  // lies outside the curve.
  EXPECT_EQ(PixelAt(surface.get(), 0, 0) >> 24, 0u);  // outside the rounded corner
  EXPECT_EQ(PixelAt(surface.get(), 20, 30), 0xFFFF0000u);
  EXPECT_EQ(PixelAt(surface.get(), 0, 30), 0xFF0000FFu);  // the border lies inside the control
  EXPECT_EQ(PixelAt(surface.get(), 39, 30), 0xFF0000FFu);
  // The second, plain Control has no colour, so its area stays transparent.
  EXPECT_EQ(PixelAt(surface.get(), 60, 30) >> 24, 0u);

  // Moving the mouse over the button makes it hot, so the repaint uses hotbkcolor.
  manager_.MouseMove(20, 30);
  surface = Repaint();
  EXPECT_EQ(PixelAt(surface.get(), 20, 30), 0xFF00FF00u);
  manager_.FindControl(u"b")->SetEnabled(false);  // no disabled colour: the normal one
  surface = Repaint();
  EXPECT_EQ(PixelAt(surface.get(), 20, 30), 0xFFFF0000u);
}

TEST_F(SkinPaintingTest, NineSliceKeepsCornersAndStretchesTheMiddle) {
  auto surface = Paint(R"(<Window><HorizontalLayout>
      <Control width="60" bkimage="file='nine.png' corner='4,4,4,4'"/>
      <Control width="60" bkimage="nine.png"/>
    </HorizontalLayout></Window>)",
                       SkinSize{120, 60});
  // The first control spans x 0..60; with corner 4, the 4 px frame is copied unscaled and only the
  // middle stretches.
  EXPECT_EQ(PixelAt(surface.get(), 1, 1), 0xFF00FF00u);
  EXPECT_EQ(PixelAt(surface.get(), 2, 30), 0xFF00FF00u);   // left edge, stretched down
  EXPECT_EQ(PixelAt(surface.get(), 10, 30), 0xFFFFFFFFu);  // the frame stayed 4 px wide
  EXPECT_EQ(PixelAt(surface.get(), 57, 57), 0xFF00FF00u);
  // Stretched as a whole, the frame grows to 20 px.
  EXPECT_EQ(PixelAt(surface.get(), 70, 30), 0xFF00FF00u);
}

TEST_F(SkinPaintingTest, DestAndSourcePickWhereAndWhat) {
  auto surface = Paint(R"(<Window><HorizontalLayout>
      <Button width="40" bkcolor="#FFFFFFFF" normalimage="file='half.png' dest='5,5,15,15' source='0,0,10,10'"/>
      <Button width="40" bkcolor="#FFFFFFFF" normalimage="file='half.png' dest='5,5,15,15' source='10,0,20,10'"/>
    </HorizontalLayout></Window>)",
                       SkinSize{80, 20});
  // dest is relative to the button, 5..15 on both axes, so (10, 10) is its centre.
  EXPECT_EQ(PixelAt(surface.get(), 2, 2), 0xFFFFFFFFu);    // outside dest: background
  EXPECT_EQ(PixelAt(surface.get(), 10, 10), 0xFF0000FFu);  // the left half, in dest
  // The second button starts at x 40, so x 50 is the centre of its dest, showing the red half
  // picked by source 10..20.
  EXPECT_EQ(PixelAt(surface.get(), 50, 10), 0xFFFF0000u);  // the right half
  EXPECT_EQ(PixelAt(surface.get(), 20, 10), 0xFFFFFFFFu);
}

TEST_F(SkinPaintingTest, TextIsDrawnOpaqueWhateverTheAlphaByte) {
  const std::string label = R"(<Window><Label text="下载 Download" textcolor="%"/></Window>)";
  auto with = [&](const char* colour) {
    std::string xml = label;
    xml.replace(xml.find('%'), 1, colour);
    PaintResult result;
    auto surface = Paint(xml, SkinSize{160, 30}, &result);
    EXPECT_EQ(result.unknownGlyphs, 0);
    return surface;
  };
  // The two colours differ only in the alpha byte.
  auto clear = with("#00D90000");
  auto opaque = with("#FFD90000");
  int inked = 0;
  for (int y = 0; y < 30; ++y) {
    for (int x = 0; x < 160; ++x) {
      // ASSERT stops the test at the first pixel that differs, instead of reporting thousands of
      // failures.
      ASSERT_EQ(PixelAt(clear.get(), x, y), PixelAt(opaque.get(), x, y));
      inked += PixelAt(clear.get(), x, y) >> 24 ? 1 : 0;
    }
  }
  // Requiring over 100 inked pixels rules out two blank renderings that merely match each other.
  EXPECT_GT(inked, 100);
}

TEST_F(SkinPaintingTest, MissingImageFromCodeFailsAndKeepsThePreviousOne) {
  Paint("<Window><Control name='c'/></Window>", SkinSize{20, 20});
  CSkinControl* control = manager_.FindControl(u"c");
  ASSERT_NE(control, nullptr);
  ASSERT_TRUE(control->SetBkImage("nine.png").ok());
  // The backslash in the reference comes back as a forward slash in the message.
  Status failed = control->SetBkImage("file='image\\gone.png'");
  ASSERT_FALSE(failed.ok());
  EXPECT_NE(failed.error().message.find("image/gone.png"), std::string::npos);
  // A failed SetBkImage keeps the image that was set before it.
  EXPECT_EQ(control->GetBkImage(), "nine.png");
  PaintResult result;
  auto surface = Repaint(&result);
  EXPECT_EQ(result.imageFailures, 0);
  // The pixel at (1, 1) lies in nine.png's green frame, so the kept image is the one painted.
  EXPECT_EQ(PixelAt(surface.get(), 1, 1), 0xFF00FF00u);
}

}  // namespace
}  // namespace SkinUI
