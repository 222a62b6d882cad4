// Drawing primitives of the skin on a Cairo context: rounded fills and borders, images (plain,
// cut out or nine-slice) and text through Pango. Shared by every backend.
#pragma once

#include <cairo.h>

#include <string>

#include "client/framework/skin_control.h"
#include "client/framework/skin_values.h"

namespace SkinUI {

class CSkinManager;

class SkinPainter {
 public:
  SkinPainter(cairo_t* cr, CSkinManager& manager) : cr_(cr), manager_(manager) {}

  cairo_t* cr() const { return cr_; }
  void FillRect(const SkinRect& rect, int radius, SkinColor color);
  void StrokeRect(const SkinRect& rect, int radius, int size, SkinColor color);
  // Restricts further drawing to a rounded rectangle (until the caller restores the context).
  void ClipRounded(const SkinRect& rect, int radius);
  // Draws an image attribute (its text form) inside `controlRect`; false when it cannot.
  bool DrawImage(const std::string& refText, const SkinRect& controlRect);
  void DrawImage(cairo_surface_t* image, const ImageRef& ref, const SkinRect& controlRect);
  // Draws text in `rect`, vertically centred on one line or wrapped from the top.
  void DrawText(const SkinRect& rect, WStringView text, int font, SkinColor color, TextAlign align,
                bool wrap);

  // Glyphs the fonts could not render and images that could not be drawn, so far.
  int UnknownGlyphs() const { return unknownGlyphs_; }
  int ImageFailures() const { return imageFailures_; }

 private:
  void RoundedPath(double x, double y, double w, double h, double r);
  void SetColor(SkinColor color, bool opaque);

  cairo_t* cr_;
  CSkinManager& manager_;
  int unknownGlyphs_ = 0;
  int imageFailures_ = 0;
};

}  // namespace SkinUI
