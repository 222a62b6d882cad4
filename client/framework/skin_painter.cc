/*
 * Draws skin elements onto the Cairo context the painter holds: colours, rounded rectangles as
 * fills, borders and clips, images and Pango text. Fills, borders and clips all build their
 * outline through RoundedPath. Fills, borders, images and text wrap their work in
 * cairo_save/cairo_restore so colour, clip and line width do not reach the caller, but ClipRounded
 * leaves its clip in place on purpose. Image drawing parses the attribute text into an ImageRef,
 * fetches the surface from the manager's image store, then copies it either whole or as nine
 * slices. Image texts that fail to parse, images the store does not return, and glyphs the fonts
 * lack are counted for the caller.
 */
#include "client/framework/skin_painter.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>

#include "client/framework/skin_manager.h"

namespace SkinUI {

// Splits 0xAARRGGBB into four channels scaled to 0..1; for example 0x80FF0000 gives red 1.0 with
// alpha 128/255 ≈ 0.50. With opaque set, the alpha byte is ignored and alpha is 1.0.
void SkinPainter::SetColor(SkinColor color, bool opaque) {
  double a = opaque ? 1.0 : ((color >> 24) & 0xFF) / 255.0;
  cairo_set_source_rgba(cr_, ((color >> 16) & 0xFF) / 255.0, ((color >> 8) & 0xFF) / 255.0,
                        (color & 0xFF) / 255.0, a);
}

// The radius is limited to half the shorter side so the four arcs meet without overlapping: w=40,
// h=10, r=8 becomes r=5. A radius of zero or less gives a plain rectangle. The arcs run clockwise
// from the top-right corner, because in Cairo's y-down space -π/2 points up.
void SkinPainter::RoundedPath(double x, double y, double w, double h, double r) {
  r = std::min({r, w / 2, h / 2});
  if (r <= 0) {
    cairo_rectangle(cr_, x, y, w, h);
    return;
  }
  // Starts a fresh sub-path so the first arc is not joined by a line to a current point left by
  // earlier path calls.
  cairo_new_sub_path(cr_);
  cairo_arc(cr_, x + w - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(cr_, x + w - r, y + h - r, r, 0, M_PI / 2);
  cairo_arc(cr_, x + r, y + h - r, r, M_PI / 2, M_PI);
  cairo_arc(cr_, x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr_);
}

// An empty rectangle draws nothing. The colour's own alpha is used, so a colour with alpha 0 fills
// invisibly.
void SkinPainter::FillRect(const SkinRect& rect, int radius, SkinColor color) {
  if (rect.IsEmpty()) return;
  cairo_save(cr_);
  RoundedPath(rect.left, rect.top, rect.Width(), rect.Height(), radius);
  SetColor(color, false);
  cairo_fill(cr_);
  cairo_restore(cr_);
}

// There is no save/restore here, so the clip stays on the context until the caller restores it;
// the window's Paint uses this to cut off everything outside its rounded corners.
void SkinPainter::ClipRounded(const SkinRect& rect, int radius) {
  RoundedPath(rect.left, rect.top, rect.Width(), rect.Height(), radius);
  cairo_clip(cr_);
}

void SkinPainter::StrokeRect(const SkinRect& rect, int radius, int size, SkinColor color) {
  if (rect.IsEmpty() || size <= 0) return;
  cairo_save(cr_);
  // The line lies inside the rectangle, so neighbouring controls do not overlap it.
  double half = size / 2.0;
  // Cairo strokes centre the line on the path, so the path is moved in by half the width. For
  // example, a 2-pixel border on 0..100 runs its path at 1..99 and inks 0..2 and 98..100. The
  // radius shrinks by the same half, so the outer curve matches a fill of the same rectangle.
  RoundedPath(rect.left + half, rect.top + half, rect.Width() - size, rect.Height() - size,
              std::max(0.0, radius - half));
  cairo_set_line_width(cr_, size);
  SetColor(color, false);
  cairo_stroke(cr_);
  cairo_restore(cr_);
}

// If the text fails to parse, it counts as a failure. If it parses but names no file, the method
// returns false without counting, because that means no image.
bool SkinPainter::DrawImage(const std::string& refText, const SkinRect& controlRect) {
  auto ref = ParseImageRef(refText);
  if (!ref || ref->file.empty()) {
    imageFailures_ += ref ? 0 : 1;
    return false;
  }
  auto image = manager_.Images().Get(ref->file);
  if (!image) {
    ++imageFailures_;
    return false;
  }
  DrawImage(*image, *ref, controlRect);
  return true;
}

void SkinPainter::DrawImage(cairo_surface_t* image, const ImageRef& ref,
                            const SkinRect& controlRect) {
  int imageW = cairo_image_surface_get_width(image);
  int imageH = cairo_image_surface_get_height(image);
  // Each edge of the source cut is clamped into the image, and right and bottom are kept no
  // smaller than left and top. For example, source 10,10,500,20 on a 64×64 image becomes
  // 10,10,64,20.
  SkinRect src = ref.hasSource ? ref.source : SkinRect{0, 0, imageW, imageH};
  src.left = std::clamp(src.left, 0, imageW);
  src.right = std::clamp(src.right, src.left, imageW);
  src.top = std::clamp(src.top, 0, imageH);
  src.bottom = std::clamp(src.bottom, src.top, imageH);
  SkinRect dst = controlRect;
  // dest offsets are taken from the control's top-left corner: dest 2,2,18,18 on a control at
  // (100,50) becomes 102,52,118,68.
  if (ref.hasDest) {
    dst = SkinRect{controlRect.left + ref.dest.left, controlRect.top + ref.dest.top,
                   controlRect.left + ref.dest.right, controlRect.top + ref.dest.bottom};
  }
  if (src.IsEmpty() || dst.IsEmpty()) return;

  // Copies one part of the source onto one part of the destination, scaled.
  auto blit = [&](double sx, double sy, double sw, double sh, double dx, double dy, double dw,
                  double dh) {
    // Cells of zero or negative size are skipped. The clip limits painting to the destination
    // cell. The translate and scale map source point (sx, sy) onto (dx, dy) with a factor of
    // dw/sw. PAD repeats the surface's edge pixels beyond its bounds, so scaled sampling at the
    // image border does not fade into transparency.
    if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return;
    cairo_save(cr_);
    cairo_rectangle(cr_, dx, dy, dw, dh);
    cairo_clip(cr_);
    cairo_translate(cr_, dx, dy);
    cairo_scale(cr_, dw / sw, dh / sh);
    cairo_set_source_surface(cr_, image, -sx, -sy);
    cairo_pattern_set_extend(cairo_get_source(cr_), CAIRO_EXTEND_PAD);
    cairo_paint(cr_);
    cairo_restore(cr_);
  };

  const SkinRect& c = ref.corner;
  bool nineSlice = c.left > 0 || c.top > 0 || c.right > 0 || c.bottom > 0;
  // Nine slices are used only when some margin is positive and the margins fit inside the source
  // cut; margins wider than the source fall back to one stretched copy.
  if (!nineSlice || c.left + c.right > src.Width() || c.top + c.bottom > src.Height()) {
    blit(src.left, src.top, src.Width(), src.Height(), dst.left, dst.top, dst.Width(),
         dst.Height());
    return;
  }
  // Nine-slice: corners keep their size, edges stretch along one axis, the centre along both.
  // Corners larger than the destination are shrunk proportionally.
  double scaleX = std::min(1.0, dst.Width() / static_cast<double>(c.left + c.right));
  // For example, a destination 20 wide with corners 12+12 gives scaleX = 20/24 ≈ 0.83. Each corner
  // is then drawn 10 wide and the centre column gets zero width, which blit skips.
  double scaleY = std::min(1.0, dst.Height() / static_cast<double>(c.top + c.bottom));
  // Each axis has four cut positions: the outer edge, the inside of the first corner, the inside
  // of the second corner and the other outer edge. Source 0..30 with corners 8 and 8 gives
  // 0,8,22,30, and destination 0..100 gives 0,8,92,100.
  const double sxs[4] = {double(src.left), double(src.left + c.left), double(src.right - c.right),
                         double(src.right)};
  const double sys[4] = {double(src.top), double(src.top + c.top), double(src.bottom - c.bottom),
                         double(src.bottom)};
  const double dxs[4] = {double(dst.left), dst.left + c.left * scaleX, dst.right - c.right * scaleX,
                         double(dst.right)};
  const double dys[4] = {double(dst.top), dst.top + c.top * scaleY, dst.bottom - c.bottom * scaleY,
                         double(dst.bottom)};
  // Neighbouring cut positions pair up into three spans per axis, which gives the nine cells; the
  // source and destination of each cell use the same indices.
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 3; ++col) {
      blit(sxs[col], sys[row], sxs[col + 1] - sxs[col], sys[row + 1] - sys[row], dxs[col], dys[row],
           dxs[col + 1] - dxs[col], dys[row + 1] - dys[row]);
    }
  }
}

void SkinPainter::DrawText(const SkinRect& rect, WStringView text, int font, SkinColor color,
                           TextAlign align, bool wrap) {
  // Empty text or an empty rectangle draws nothing and leaves the glyph count unchanged.
  if (text.empty() || rect.IsEmpty()) return;
  std::string utf8 = platform::WideToUtf8(text);
  PangoLayout* layout = pango_cairo_create_layout(cr_);
  pango_layout_set_font_description(layout, manager_.GetFontDescription(font));
  pango_layout_set_text(layout, utf8.c_str(), static_cast<int>(utf8.size()));
  // The layout width is given in Pango units (PANGO_SCALE per pixel), so wrapping, ellipsizing and
  // alignment all work against the rectangle's width.
  pango_layout_set_width(layout, rect.Width() * PANGO_SCALE);
  if (wrap) {
    // Wrapped text breaks at words and falls back to characters. Otherwise the text is kept as one
    // paragraph, so newlines do not start new lines, and overflow ends in an ellipsis.
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
  } else {
    pango_layout_set_single_paragraph_mode(layout, TRUE);
    pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
  }
  pango_layout_set_alignment(layout, align == TextAlign::Center  ? PANGO_ALIGN_CENTER
                                     : align == TextAlign::Right ? PANGO_ALIGN_RIGHT
                                                                 : PANGO_ALIGN_LEFT);
  // The count is added on every call, so the same text drawn in several frames is counted each
  // time.
  unknownGlyphs_ += pango_layout_get_unknown_glyphs_count(layout);
  int width = 0, height = 0;
  pango_layout_get_pixel_size(layout, &width, &height);
  // A single line is centred vertically: a rectangle 30 high with text 16 high starts at top + 7.
  // Wrapped text starts at the top, and any part below the rectangle is removed by the clip.
  // Rounding down keeps the text on a whole pixel row.
  double y = wrap ? rect.top : rect.top + (rect.Height() - height) / 2.0;
  cairo_save(cr_);
  cairo_rectangle(cr_, rect.left, rect.top, rect.Width(), rect.Height());
  cairo_clip(cr_);
  // Text ignores the alpha byte of its colour.
  SetColor(color, true);
  cairo_move_to(cr_, rect.left, std::floor(y));
  pango_cairo_show_layout(cr_, layout);
  cairo_restore(cr_);
  // The layout is created for each call and released once it has been shown.
  g_object_unref(layout);
}

}  // namespace SkinUI
