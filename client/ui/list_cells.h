// What the cells of both song lists are made of: labels in the lists' text colours, attributes
// the lists choose themselves, and the size text.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "client/framework/skin_buttons.h"
#include "platform/text.h"

namespace tunehaul::ui {

// Sets an attribute the list chose itself. A failure (an image the skin lacks) leaves the control
// without it rather than the row without the control.
void SetCellAttribute(SkinUI::CSkinControl& control, std::string_view name, std::string_view value);
// A cell's label: the song's name left aligned in the body colour, other cells centred in the
// secondary colour.
std::unique_ptr<SkinUI::CSkinLabel> MakeCellLabel(platform::WString text, bool centred);
// A size as the lists show it; nothing for a size of 0 or less (not known, or nonsense) rather
// than "0 B".
platform::WString SizeText(std::int64_t bytes);

}  // namespace tunehaul::ui
