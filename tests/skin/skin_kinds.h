// The kinds of control a window's code casts the controls of its skin to, shared by the tests of
// the product's skins.
#pragma once

#include <string>
#include <typeinfo>

#include "client/framework/skin_browser.h"
#include "client/framework/skin_buttons.h"
#include "client/framework/skin_inputs.h"
#include "client/framework/skin_layouts.h"
#include "client/framework/skin_list.h"
#include "platform/text.h"

namespace skin_test {

enum class Kind {
  kTabLayout,
  kOption,
  kCheckBox,
  kEdit,
  kCombo,
  kList,
  kButton,
  kLabel,
  kText,
  kBrowser,
  kControl,
};

// Exact kinds: an option button is no check box, a push button no option, a label nothing
// more specific, since the code relies on how each kind behaves when clicked or set. A plain
// control is any control (the code only sets its look).
inline bool IsKind(const SkinUI::CSkinControl& control, Kind kind) {
  const SkinUI::CSkinControl* c = &control;
  switch (kind) {
    case Kind::kTabLayout:
      return dynamic_cast<const SkinUI::CSkinTabLayout*>(c) != nullptr;
    case Kind::kOption:
      return dynamic_cast<const SkinUI::CSkinOption*>(c) != nullptr &&
             dynamic_cast<const SkinUI::CSkinCheckBox*>(c) == nullptr;
    case Kind::kCheckBox:
      return dynamic_cast<const SkinUI::CSkinCheckBox*>(c) != nullptr;
    case Kind::kEdit:
      return dynamic_cast<const SkinUI::CSkinEdit*>(c) != nullptr;
    case Kind::kCombo:
      return dynamic_cast<const SkinUI::CSkinCombo*>(c) != nullptr;
    case Kind::kList:
      return dynamic_cast<const SkinUI::CSkinList*>(c) != nullptr;
    case Kind::kButton:
      return dynamic_cast<const SkinUI::CSkinButton*>(c) != nullptr &&
             dynamic_cast<const SkinUI::CSkinOption*>(c) == nullptr;
    case Kind::kLabel:
      return typeid(*c) == typeid(SkinUI::CSkinLabel);
    case Kind::kText:
      return dynamic_cast<const SkinUI::CSkinText*>(c) != nullptr;
    case Kind::kBrowser:
      return dynamic_cast<const SkinUI::CSkinBrowser*>(c) != nullptr;
    case Kind::kControl:
      return true;
  }
  return false;
}

struct Named {
  const char16_t* name;
  Kind kind;
};

inline std::string Utf8(const platform::WString& text) {
  return platform::WideToUtf8(text);
}

}  // namespace skin_test
