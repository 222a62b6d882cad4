// Skin images decoded with stb_image into Cairo surfaces, cached by their skin-relative name.
#pragma once

#include <cairo.h>

#include <filesystem>
#include <map>
#include <string>

#include "platform/result.h"

namespace SkinUI {

class ImageCache {
 public:
  explicit ImageCache(std::filesystem::path skinFolder) : folder_(std::move(skinFolder)) {}
  ~ImageCache();
  ImageCache(const ImageCache&) = delete;
  ImageCache& operator=(const ImageCache&) = delete;

  // The decoded image (premultiplied ARGB32), owned by the cache. A name that leaves the skin
  // folder, a missing file or an undecodable one is an error.
  platform::Result<cairo_surface_t*> Get(const std::string& file);
  size_t size() const { return images_.size(); }

 private:
  std::filesystem::path folder_;
  std::map<std::string, cairo_surface_t*> images_;
};

}  // namespace SkinUI
