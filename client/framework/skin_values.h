// Geometry and colour types of the skin, and the parsers for attribute values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace SkinUI {

struct SkinRect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;

  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
  bool IsEmpty() const { return right <= left || bottom <= top; }
  bool Contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
  bool operator==(const SkinRect&) const = default;
};

struct SkinSize {
  int cx = 0;
  int cy = 0;
  bool operator==(const SkinSize&) const = default;
};

// A colour as 0xAARRGGBB. Zero means "not set" for the optional colours of a control.
using SkinColor = std::uint32_t;

// An image reference: the file (relative to the skin folder) and how it is drawn. dest is
// relative to the control's rectangle (empty: the whole control), source is a part of the
// image (empty: the whole image), corner holds the nine-slice margins (all zero: stretched).
struct ImageRef {
  std::string file;
  SkinRect dest;
  SkinRect source;
  SkinRect corner;
  bool hasDest = false;
  bool hasSource = false;
  bool operator==(const ImageRef&) const = default;
};

// Parsers for attribute values; each rejects malformed text with an error naming it.
platform::Result<SkinColor> ParseColor(std::string_view text);
platform::Result<SkinRect> ParseRect(std::string_view text);
platform::Result<SkinSize> ParseSize(std::string_view text);
platform::Result<int> ParseInt(std::string_view text);
platform::Result<bool> ParseBool(std::string_view text);
// Accepts a bare file name or the quoted form file='…' dest='…' source='…' corner='…'.
// Backslashes in the file name are turned into slashes; an empty text names no image.
platform::Result<ImageRef> ParseImageRef(std::string_view text);

}  // namespace SkinUI
