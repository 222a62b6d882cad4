// Fixed names of the skin format: element tags, attribute names and notification types.
#pragma once

#include <string_view>

namespace SkinUI {

// Element tags of a skin file.
inline constexpr std::string_view kTagWindow = "Window";
inline constexpr std::string_view kTagFont = "Font";
inline constexpr std::string_view kTagDefault = "Default";
inline constexpr std::string_view kTagItem = "Item";
inline constexpr std::string_view kTagControl = "Control";
inline constexpr std::string_view kTagContainer = "Container";
inline constexpr std::string_view kTagVerticalLayout = "VerticalLayout";
inline constexpr std::string_view kTagHorizontalLayout = "HorizontalLayout";
inline constexpr std::string_view kTagTabLayout = "TabLayout";
inline constexpr std::string_view kTagLabel = "Label";
inline constexpr std::string_view kTagText = "Text";
inline constexpr std::string_view kTagButton = "Button";
inline constexpr std::string_view kTagOption = "Option";
inline constexpr std::string_view kTagCheckBox = "CheckBox";
inline constexpr std::string_view kTagEdit = "Edit";
inline constexpr std::string_view kTagCombo = "Combo";
inline constexpr std::string_view kTagProgress = "Progress";
inline constexpr std::string_view kTagSlider = "Slider";
inline constexpr std::string_view kTagWebBrowser = "WebBrowser";
inline constexpr std::string_view kTagList = "List";
inline constexpr std::string_view kTagListHeader = "ListHeader";
inline constexpr std::string_view kTagListHeaderItem = "ListHeaderItem";
inline constexpr std::string_view kTagListElement = "ListContainerElement";

// Notification types delivered to the window and to per-control subscribers.
inline constexpr std::string_view kNotifyClick = "click";
inline constexpr std::string_view kNotifySelectChanged = "selectchanged";
inline constexpr std::string_view kNotifyItemClick = "itemclick";
inline constexpr std::string_view kNotifyItemSelect = "itemselect";
inline constexpr std::string_view kNotifySetFocus = "setfocus";
inline constexpr std::string_view kNotifyKillFocus = "killfocus";
inline constexpr std::string_view kNotifyWindowInit = "windowinit";
inline constexpr std::string_view kNotifyTextChanged = "textchanged";
inline constexpr std::string_view kNotifyReturn = "return";
inline constexpr std::string_view kNotifyValueChanged = "valuechanged";
inline constexpr std::string_view kNotifyTimer = "timer";
inline constexpr std::string_view kNotifyNavigateComplete = "navigatecomplete";
inline constexpr std::string_view kNotifyNavigateError = "navigateerror";

// Names of controls the framework itself reacts to in a window's default click handling.
inline constexpr std::u16string_view kCloseButtonName = u"closebtn";
inline constexpr std::u16string_view kMinButtonName = u"minbtn";
inline constexpr std::u16string_view kMaxButtonName = u"maxbtn";
inline constexpr std::u16string_view kRestoreButtonName = u"restorebtn";

// The folder skins are loaded from, below the resource path.
inline constexpr std::string_view kSkinFolder = "skin";

// The text font the framework falls back to when a skin declares none.
inline constexpr std::string_view kDefaultFontFamily = "WenQuanYi Micro Hei";
inline constexpr int kDefaultFontSize = 12;

}  // namespace SkinUI
