/*
 * Turns the attribute text of a skin into colours, rectangles, sizes, numbers, booleans and image
 * references. The rectangle, size and number parsers all go through ParseInts, which splits on
 * commas and requires an exact count, so they differ only in that count and in the name used in
 * their errors. ParseImageRef reuses ParseRect for its quoted rectangles. Every failure returns an
 * error from Bad that quotes the text as it was given.
 */
#include "client/framework/skin_values.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "platform/text.h"

namespace SkinUI {
namespace {

using platform::Error;
using platform::Trim;

// The error code is always 0; the message names the kind of value and quotes the original,
// untrimmed text.
Error Bad(std::string_view what, std::string_view text) {
  return Error{"malformed " + std::string(what) + " value '" + std::string(text) + "'", 0};
}

// Splits "a,b,c" into integers; exactly `count` of them.
std::optional<std::vector<int>> ParseInts(std::string_view text, size_t count) {
  // Each comma-separated piece is trimmed and read as a decimal that may be negative, so "3, 4"
  // gives {3, 4}. A piece that does not parse rejects the whole text, as does any count other than
  // the one requested, such as three values for a size.
  std::vector<int> values;
  while (true) {
    size_t comma = text.find(',');
    const std::optional<int> value =
        platform::ParseDecimal<int>(Trim(text.substr(0, comma)), {.minus = true});
    if (!value) return std::nullopt;
    values.push_back(*value);
    // The piece after the last comma, or the only piece, ends the loop.
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  if (values.size() != count) return std::nullopt;
  return values;
}

}  // namespace

// A "#" or "0x" prefix selects hex. Any other text is read as an unsigned decimal and taken as
// 0xAARRGGBB unchanged, so a decimal below 2^24 has alpha zero. "0x" needs at least one more
// character, so "0x" alone is read as a decimal and fails.
platform::Result<SkinColor> ParseColor(std::string_view text) {
  std::string_view t = Trim(text);
  bool hex = false;
  if (!t.empty() && t.front() == '#') {
    t.remove_prefix(1);
    hex = true;
  } else if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
    t.remove_prefix(2);
    hex = true;
  }
  if (!hex) {
    const std::optional<std::uint32_t> value = platform::ParseDecimal<std::uint32_t>(t);
    if (!value) return Bad("colour", text);
    return static_cast<SkinColor>(*value);
  }
  // Six hex digits name an opaque colour; eight carry the alpha first.
  if (t.size() != 6 && t.size() != 8) return Bad("colour", text);
  std::uint32_t value = 0;
  for (const char c : t) {
    const int digit = platform::HexDigitValue(c);
    if (digit < 0) return Bad("colour", text);
    // Each digit shifts the value left by 4 bits; eight digits fill exactly 32 bits.
    value = value << 4 | static_cast<std::uint32_t>(digit);
  }
  // Six digits get a full alpha byte: "#3366CC" gives 0xFF3366CC.
  if (t.size() == 6) value |= 0xFF000000u;
  return static_cast<SkinColor>(value);
}

platform::Result<SkinRect> ParseRect(std::string_view text) {
  auto v = ParseInts(text, 4);
  if (!v) return Bad("rectangle", text);
  return SkinRect{(*v)[0], (*v)[1], (*v)[2], (*v)[3]};
}

platform::Result<SkinSize> ParseSize(std::string_view text) {
  auto v = ParseInts(text, 2);
  if (!v) return Bad("size", text);
  return SkinSize{(*v)[0], (*v)[1]};
}

platform::Result<int> ParseInt(std::string_view text) {
  auto v = ParseInts(text, 1);
  if (!v) return Bad("number", text);
  return (*v)[0];
}

platform::Result<bool> ParseBool(std::string_view text) {
  std::string_view t = Trim(text);
  // Only these exact lower-case words and the digits 1 and 0 are accepted; "True" is rejected.
  if (t == "true" || t == "1") return true;
  if (t == "false" || t == "0") return false;
  return Bad("boolean", text);
}

// Text without a single quote is taken whole, after trimming, as the file name, even if it
// contains spaces or "=". An empty text therefore gives an empty file, which the painter treats as
// no image.
platform::Result<ImageRef> ParseImageRef(std::string_view text) {
  ImageRef ref;
  std::string_view t = Trim(text);
  if (t.find('\'') == std::string_view::npos) {
    ref.file = std::string(t);  // a bare file name
  } else {
    while (!(t = Trim(t)).empty()) {
      size_t eq = t.find('=');
      // The quote must directly follow "=", so "file= 'a'" is rejected. The value runs to the next
      // quote and has no escape, so a value cannot contain a quote.
      if (eq == std::string_view::npos || eq + 1 >= t.size() || t[eq + 1] != '\'')
        return Bad("image", text);
      std::string_view key = Trim(t.substr(0, eq));
      size_t close = t.find('\'', eq + 2);
      if (close == std::string_view::npos) return Bad("image", text);
      std::string_view value = t.substr(eq + 2, close - eq - 2);
      t.remove_prefix(close + 1);
      // A repeated key keeps its last value. corner sets no flag because all-zero margins already
      // mean stretched.
      if (key == "file") {
        ref.file = std::string(value);
      } else if (key == "dest" || key == "source" || key == "corner") {
        auto rect = ParseRect(value);
        if (!rect) return Bad("image", text);
        if (key == "dest") {
          ref.dest = *rect;
          ref.hasDest = true;
        } else if (key == "source") {
          ref.source = *rect;
          ref.hasSource = true;
        } else {
          ref.corner = *rect;
        }
      } else {
        // Any key other than file, dest, source and corner rejects the whole text.
        return Bad("image", text);
      }
    }
    // The quoted form must name a file, even if it gives rectangles.
    if (ref.file.empty()) return Bad("image", text);
  }
  std::replace(ref.file.begin(), ref.file.end(), '\\', '/');
  return ref;
}

}  // namespace SkinUI
