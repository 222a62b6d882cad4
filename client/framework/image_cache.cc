/*
 * Loads skin images on demand. Get refuses names that escape the skin folder, reads the file with
 * a size cap and checks the header's dimensions with stb_image before decoding to RGBA. It then
 * converts the pixels into a Cairo surface and keeps it in a map keyed by the name for the cache's
 * lifetime. The destructor destroys every stored surface.
 */
#include "client/framework/image_cache.h"

#include <stb_image.h>

#include <cstring>

#include "platform/file_io.h"

namespace SkinUI {
namespace {

// 32 MiB cap on the file read; each side is capped separately before any full decode.
constexpr std::uint64_t kMaxImageBytes = 32u << 20;
constexpr int kMaxImageSide = 8192;

// stb's RGBA rows into Cairo's premultiplied native-endian ARGB32.
cairo_surface_t* ToSurface(const unsigned char* rgba, int width, int height) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return nullptr;
  }
  // Flush before writing to the data directly and mark dirty afterwards, the order Cairo requires
  // for direct pixel access.
  cairo_surface_flush(surface);
  unsigned char* data = cairo_image_surface_get_data(surface);
  int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < height; ++y) {
    // Cairo rows are stride bytes apart, which may exceed width * 4, while stb rows are packed.
    auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<ptrdiff_t>(y) * stride);
    const unsigned char* src = rgba + static_cast<size_t>(y) * static_cast<size_t>(width) * 4;
    for (int x = 0; x < width; ++x, src += 4) {
      std::uint32_t a = src[3];
      // Premultiplies each colour by alpha with integer division: r = 200 and a = 128 give 200 *
      // 128 / 255 = 100.
      std::uint32_t r = src[0] * a / 255, g = src[1] * a / 255, b = src[2] * a / 255;
      row[x] = (a << 24) | (r << 16) | (g << 8) | b;
    }
  }
  cairo_surface_mark_dirty(surface);
  return surface;
}

}  // namespace

ImageCache::~ImageCache() {
  for (auto& [name, surface] : images_) cairo_surface_destroy(surface);
}

platform::Result<cairo_surface_t*> ImageCache::Get(const std::string& file) {
  // A hit returns before any name check; failures are never stored, so a failing name is tried
  // again on each call.
  if (auto it = images_.find(file); it != images_.end()) return it->second;
  std::filesystem::path relative(file);
  if (file.empty() || relative.is_absolute()) {
    return platform::Error{"image name '" + file + "' is not inside the skin folder", 0};
  }
  for (const auto& part : relative) {
    if (part == "..") return platform::Error{"image name '" + file + "' leaves the skin folder", 0};
  }
  auto bytes = platform::ReadFileBounded(folder_ / relative, kMaxImageBytes);
  if (!bytes)
    return platform::Error{"image '" + file + "': " + bytes.error().message, bytes.error().code};
  int width = 0, height = 0, channels = 0;
  const auto* raw = reinterpret_cast<const stbi_uc*>(bytes->data());
  // The length must fit stb's int, and the header's sides are bounded before the full decode
  // allocates its pixels.
  if (bytes->size() > static_cast<size_t>(INT32_MAX) ||
      !stbi_info_from_memory(raw, static_cast<int>(bytes->size()), &width, &height, &channels) ||
      width <= 0 || height <= 0 || width > kMaxImageSide || height > kMaxImageSide) {
    return platform::Error{"image '" + file + "' is not a readable picture", 0};
  }
  stbi_uc* pixels =
      stbi_load_from_memory(raw, static_cast<int>(bytes->size()), &width, &height, &channels, 4);
  if (!pixels) {
    return platform::Error{"image '" + file + "' cannot be decoded: " + stbi_failure_reason(), 0};
  }
  cairo_surface_t* surface = ToSurface(pixels, width, height);
  // The pixels are freed whether or not the surface was made.
  stbi_image_free(pixels);
  if (!surface) return platform::Error{"image '" + file + "': out of memory", 0};
  images_.emplace(file, surface);
  return surface;
}

}  // namespace SkinUI
