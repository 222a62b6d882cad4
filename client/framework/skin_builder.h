// Reads a skin file (XML) into a manager: the window's own attributes, fonts, default attributes
// per control kind, and the control tree.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "client/framework/skin_manager.h"

namespace SkinUI {

// Creates a control for a tag the window handles itself, or returns nullptr to leave the tag to
// the framework.
using ControlFactory = std::function<std::unique_ptr<CSkinControl>(std::string_view tag)>;

// Attributes of the <Window> element.
struct SkinWindowInfo {
  SkinSize size{400, 300};
  SkinSize minSize;
  SkinRect caption;  // the area that drags the window (top, left and right edges of it)
  int roundCorner = 0;
  std::optional<SkinColor> bkColor;
};

// The built-in control for `tag`, or nullptr for a tag the framework does not know.
std::unique_ptr<CSkinControl> CreateBuiltinControl(std::string_view tag);

// Loads `skinFile` (relative to the manager's skin folder) into `manager`, replacing its root.
// A missing or unreadable file, malformed XML, an unknown tag or attribute, a bad value or a
// missing image is an error naming the file and line; the manager is then left without a root.
platform::Result<SkinWindowInfo> LoadSkin(CSkinManager& manager, const std::string& skinFile,
                                          const ControlFactory& custom = nullptr);

// The same for skin text held in memory; `sourceName` names it in errors.
platform::Result<SkinWindowInfo> LoadSkinFromText(CSkinManager& manager, std::string_view xml,
                                                  const std::string& sourceName,
                                                  const ControlFactory& custom = nullptr);

}  // namespace SkinUI
