// Feeds arbitrary bytes to the skin loader and the value parsers: they must reject or read them
// safely.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "client/framework/skin_builder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)SkinUI::ParseImageRef(text);
  (void)SkinUI::ParseColor(text);
  (void)SkinUI::ParseRect(text);
  SkinUI::CSkinManager manager("/nonexistent-skin-folder");
  auto info = SkinUI::LoadSkinFromText(manager, text, "fuzz.xml");
  if (info.ok()) {
    manager.SetSize(info->size);
    manager.LayoutIfNeeded();
  }
  return 0;
}
