/*
 * Builds the parts both song lists put in their cells: labels coloured and aligned by whether they
 * are centred, attribute setting that ignores failures, and size text.
 */
#include "client/ui/list_cells.h"

#include "client/ui/list_texts.h"
#include "client/web/format.h"

namespace tunehaul::ui {

void SetCellAttribute(SkinUI::CSkinControl& control, std::string_view name,
                      std::string_view value) {
  (void)control.SetAttribute(name, value);
}

std::unique_ptr<SkinUI::CSkinLabel> MakeCellLabel(platform::WString text, bool centred) {
  auto label = std::make_unique<SkinUI::CSkinLabel>();
  label->SetText(std::move(text));
  SetCellAttribute(*label, "textcolor", centred ? kSecondaryTextColor : kBodyTextColor);
  if (centred) SetCellAttribute(*label, "align", "center");
  return label;
}

platform::WString SizeText(std::int64_t bytes) {
  // Only positive sizes reach the cast, so a negative count never becomes a huge unsigned size.
  return bytes > 0 ? FormatSize(static_cast<std::uint64_t>(bytes)) : platform::WString();
}

}  // namespace tunehaul::ui
