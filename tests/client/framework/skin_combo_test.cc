// The combo box's drop-down list: opening, choosing with the pointer and with keys, closing,
// scrolling, and the overlay a headless window draws.
#include <gtest/gtest.h>

#include "client/framework/headless_backend.h"
#include "client/framework/skin_combo.h"
#include "client/framework/skin_inputs.h"
#include "client/framework/skin_list.h"
#include "skin_test_support.h"

namespace SkinUI {
namespace {

using skinui_test::PixelAt;
using skinui_test::RecordingWindow;

// Twelve items, five shown at a time (5 x 28 + 2 border pixels); a button lies under the list.
constexpr const char* kSkin = R"(<?xml version="1.0" encoding="utf-8"?>
<Window size="300,240">
  <VerticalLayout name="root" bkcolor="#FFFFFFFF">
    <Combo name="cob" height="30" width="150" dropheight="142" itemheight="28"
           itemhotbkcolor="#FFEAF3FF" dropbkcolor="#FFFFFFFF" dropbordercolor="#FFE1E5EB">
      <Item text="语言"/><Item text="国语"/><Item text="粤语"/><Item text="英语"/>
      <Item text="日语"/><Item text="韩语"/><Item text="闽南语"/><Item text="法语"/>
      <Item text="德语"/><Item text="泰语"/><Item text="越南语"/><Item text="其他"/>
    </Combo>
    <Button name="under" height="60" bkcolor="#FF12A37F"/>
    <Control/>
    <Combo name="lowcob" height="30" width="150"><Item text="3"/><Item text="2"/><Item text="1"/></Combo>
  </VerticalLayout>
</Window>)";

class SkinComboTest : public ::testing::Test {
 protected:
  SkinComboTest() : window_("combo.xml") { folder_.Write("combo.xml", kSkin); }

  void SetUp() override {
    Status created = window_.Create(backend_, nullptr, u"combo");
    ASSERT_TRUE(created.ok()) << created.error().message;
    combo_ = window_.FindControl<CSkinCombo>(u"cob");
    ASSERT_NE(combo_, nullptr);
    window_.notifications.clear();
  }

  // The centre of the list's row `row` (counted from the first item shown).
  std::pair<int, int> ItemPoint(int row) {
    SkinRect rect = combo_->GetDropDown()->GetRect();
    return {rect.left + 40, rect.top + 1 + row * 28 + 14};
  }

  skinui_test::SkinFolder folder_;
  HeadlessBackend backend_;
  RecordingWindow window_;
  CSkinCombo* combo_ = nullptr;
};

TEST_F(SkinComboTest, ClickOpensAndAClickOnAnItemChoosesIt) {
  ASSERT_TRUE(backend_.Click(window_, u"cob"));
  ASSERT_TRUE(combo_->IsDroppedDown());
  CSkinComboDropDown* drop = combo_->GetDropDown();
  EXPECT_EQ(drop->GetRect(), (SkinRect{0, 30, 150, 30 + 5 * 28 + 2}));
  EXPECT_EQ(GetOpenDropDown(window_.GetManager()), drop);

  // Hovering highlights; the list is drawn over the button beneath it.
  auto [x, y] = ItemPoint(2);
  backend_.MoveMouse(window_, x, y);
  EXPECT_EQ(drop->GetHotItem(), 2);
  EXPECT_EQ(window_.GetManager().GetHot(), nullptr);
  Rendering r = HeadlessBackend::Render(window_);
  EXPECT_EQ(PixelAt(r.surface.get(), 145, y), 0xFFEAF3FFu);                    // hot item
  EXPECT_EQ(PixelAt(r.surface.get(), 145, ItemPoint(3).second), 0xFFFFFFFFu);  // list, not button
  EXPECT_EQ(PixelAt(r.surface.get(), 200, 50), 0xFF12A37Fu);  // the button beside it
  EXPECT_EQ(r.result.unknownGlyphs, 0);

  window_.notifications.clear();
  backend_.ClickAt(window_, x, y);
  EXPECT_FALSE(combo_->IsDroppedDown());
  EXPECT_EQ(GetOpenDropDown(window_.GetManager()), nullptr);
  EXPECT_EQ(combo_->GetCurSel(), 2);
  EXPECT_EQ(combo_->GetText(), u"粤语");
  EXPECT_EQ(window_.notifications,
            (std::vector<std::string>{"selectchanged:cob", "itemselect:cob"}));
  EXPECT_TRUE(window_.clicks.empty());  // the button under the list saw nothing
}

TEST_F(SkinComboTest, PressOutsideClosesWithoutChoosingOrClicking) {
  ASSERT_TRUE(backend_.Click(window_, u"cob"));
  backend_.ClickAt(window_, 250, 60);  // on the button, outside the list
  EXPECT_FALSE(combo_->IsDroppedDown());
  EXPECT_TRUE(window_.clicks.empty());
  EXPECT_EQ(combo_->GetCurSel(), -1);
  // A press on the combo box toggles the list.
  ASSERT_TRUE(backend_.Click(window_, u"cob"));
  EXPECT_TRUE(combo_->IsDroppedDown());
  ASSERT_TRUE(backend_.Click(window_, u"cob"));
  EXPECT_FALSE(combo_->IsDroppedDown());
  // Press on the box, drag onto an item, release: that item is chosen.
  const SkinRect box = combo_->GetPos();
  window_.GetManager().ButtonDown(box.left + 10, box.top + 10);
  auto [x, y] = ItemPoint(4);
  window_.GetManager().MouseMove(x, y);
  window_.GetManager().ButtonUp(x, y);
  EXPECT_EQ(combo_->GetCurSel(), 4);
  EXPECT_FALSE(combo_->IsDroppedDown());
  EXPECT_TRUE(window_.clicks.empty());
}

TEST_F(SkinComboTest, KeysOpenMoveChooseAndCancel) {
  combo_->SetFocus();
  combo_->SelectItem(1, false);
  window_.notifications.clear();
  backend_.PressKey(window_, kKeySpace);
  ASSERT_TRUE(combo_->IsDroppedDown());
  EXPECT_EQ(combo_->GetDropDown()->GetHotItem(), 1);  // starts at the current choice
  // Moving the highlight changes nothing until it is chosen; the list scrolls to keep it shown.
  for (int i = 0; i < 6; ++i) backend_.PressKey(window_, kKeyDown);
  EXPECT_EQ(combo_->GetDropDown()->GetHotItem(), 7);
  EXPECT_EQ(combo_->GetDropDown()->GetTopItem(), 3);
  EXPECT_EQ(combo_->GetCurSel(), 1);
  EXPECT_TRUE(window_.notifications.empty());
  backend_.PressKey(window_, kKeyReturn);
  EXPECT_FALSE(combo_->IsDroppedDown());
  EXPECT_EQ(combo_->GetCurSel(), 7);
  EXPECT_EQ(window_.notifications,
            (std::vector<std::string>{"selectchanged:cob", "itemselect:cob"}));

  // Escape closes and keeps the choice; F4 opens too; End and Home reach the ends.
  window_.notifications.clear();
  backend_.PressKey(window_, kKeyF4);
  ASSERT_TRUE(combo_->IsDroppedDown());
  backend_.PressKey(window_, kKeyEnd);
  EXPECT_EQ(combo_->GetDropDown()->GetHotItem(), 11);
  backend_.PressKey(window_, kKeyHome);
  EXPECT_EQ(combo_->GetDropDown()->GetTopItem(), 0);
  backend_.PressKey(window_, kKeyEscape);
  EXPECT_FALSE(combo_->IsDroppedDown());
  EXPECT_EQ(combo_->GetCurSel(), 7);
  EXPECT_TRUE(window_.notifications.empty());
  // Closed, Up and Down still step the selection directly.
  backend_.PressKey(window_, kKeyUp);
  EXPECT_EQ(combo_->GetCurSel(), 6);
}

TEST_F(SkinComboTest, WheelScrollsTheOpenListOnly) {
  ASSERT_TRUE(backend_.Click(window_, u"cob"));
  auto [x, y] = ItemPoint(1);
  EXPECT_FALSE(SendMouseWheel(window_.GetManager(), x, y, 1));  // already at the top
  EXPECT_TRUE(SendMouseWheel(window_.GetManager(), x, y, -10));
  EXPECT_EQ(combo_->GetDropDown()->GetTopItem(), 12 - 5);
  // The item under the pointer after scrolling is the one chosen.
  backend_.ClickAt(window_, x, y);
  EXPECT_EQ(combo_->GetCurSel(), 8);
}

TEST_F(SkinComboTest, OpensAboveWithoutRoomBelowAndClosesWhenTheBoxGoes) {
  auto* low = window_.FindControl<CSkinCombo>(u"lowcob");
  ASSERT_TRUE(backend_.Click(window_, u"lowcob"));
  ASSERT_TRUE(low->IsDroppedDown());
  EXPECT_EQ(low->GetDropDown()->GetRect(), (SkinRect{0, 210 - 3 * 28 - 2, 150, 210}));
  // Opening another list closes this one: one list per window.
  ASSERT_TRUE(combo_->ShowDropDown());
  EXPECT_FALSE(low->IsDroppedDown());
  // Disabling, hiding or emptying the box closes its list.
  combo_->SetFocus();
  combo_->SetEnabled(false);
  EXPECT_FALSE(combo_->IsDroppedDown());
  EXPECT_FALSE(combo_->ShowDropDown());
  combo_->SetEnabled(true);
  ASSERT_TRUE(combo_->ShowDropDown());
  combo_->RemoveAllItems();
  EXPECT_FALSE(combo_->IsDroppedDown());
  EXPECT_FALSE(combo_->ShowDropDown());  // nothing to show
  // A window destroyed with its list open leaves nothing behind.
  ASSERT_TRUE(low->ShowDropDown());
  window_.Close();
}

TEST_F(SkinComboTest, HookLetsABackendShowTheListAsItsOwnPopup) {
  std::vector<std::string> calls;
  SetDropDownHook([&](CSkinComboDropDown& drop, bool opened) {
    calls.push_back(opened ? "open" : "close");
    drop.SetOverlay(false);  // shown as a popup window: the owner window does not draw it
  });
  ASSERT_TRUE(backend_.Click(window_, u"cob"));
  CSkinComboDropDown* drop = combo_->GetDropDown();
  ASSERT_NE(drop, nullptr);
  Rendering r = HeadlessBackend::Render(window_);
  EXPECT_EQ(PixelAt(r.surface.get(), 100, 60), 0xFF12A37Fu);  // the button, not the list
  // The popup forwards its own pointer input in window coordinates.
  auto [x, y] = ItemPoint(3);
  drop->MouseMove(x, y);
  drop->ButtonUp(x, y);
  EXPECT_EQ(combo_->GetCurSel(), 3);
  EXPECT_EQ(calls, (std::vector<std::string>{"open", "close"}));
  SetDropDownHook(nullptr);
}

}  // namespace
}  // namespace SkinUI
