// The list control: rows built in code under a header, selection, scrolling, row removal during
// a click, and painting only the rows in view.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <tuple>

#include "client/framework/headless_backend.h"
#include "client/framework/skin_buttons.h"
#include "client/framework/skin_inputs.h"
#include "client/framework/skin_list.h"
#include "skin_test_support.h"

namespace SkinUI {
namespace {

using skinui_test::PixelAt;
using skinui_test::RecordingWindow;

constexpr const char* kSkin = R"(<?xml version="1.0" encoding="utf-8"?>
<Window size="400,300">
  <VerticalLayout name="root" bkcolor="#FFFFFFFF">
    <List name="list" itemheight="30" itemaltbkcolor="#FFF6F8FA" itemhotbkcolor="#FFEAF3FF"
          itemselectedbkcolor="#FFDCEBFF" scrollthumbcolor="#FFC3C9D4" scrollbarwidth="8">
      <ListHeader height="32" bkcolor="#FF1F2A3C">
        <ListHeaderItem text="歌名" width="120"/>
        <ListHeaderItem text="进度" width="100"/>
        <ListHeaderItem text="操作"/>
      </ListHeader>
    </List>
  </VerticalLayout>
</Window>)";

constexpr int kHeaderHeight = 32;
constexpr int kBodyHeight = 300 - kHeaderHeight;

int g_rowPaints = 0;

// A row that counts how often it is painted.
class CountingRow : public CSkinListElement {
 public:
  void Paint(SkinPainter& painter) override {
    ++g_rowPaints;
    CSkinListElement::Paint(painter);
  }
};

WString Num(int i) {
  return platform::Utf8ToWide(std::to_string(i));
}

// A row as the client builds one: a name label, a cell holding a floating progress bar, and a
// cell holding a small button tagged with `id`.
std::unique_ptr<CSkinListElement> MakeRow(int id) {
  auto row = std::make_unique<CountingRow>();
  row->SetTag(id);
  auto name = std::make_unique<CSkinLabel>();
  name->SetName(u"name" + Num(id));
  name->SetText(u"歌曲 " + Num(id));
  row->Add(std::move(name));
  auto progressCell = std::make_unique<CSkinContainer>();
  auto bar = std::make_unique<CSkinProgress>();
  EXPECT_TRUE(bar->SetAttribute("float", "true").ok());
  bar->SetFloatPos(SkinRect{4, 8, 64, 21});
  bar->SetName(u"bar" + Num(id));
  progressCell->Add(std::move(bar));
  row->Add(std::move(progressCell));
  auto buttonCell = std::make_unique<CSkinContainer>();
  auto button = std::make_unique<CSkinButton>();
  button->SetName(u"del" + Num(id));
  button->SetTag(id);
  EXPECT_TRUE(button->SetAttribute("padding", "5,4,0,0").ok());
  button->SetFixedWidth(22);
  button->SetFixedHeight(22);
  buttonCell->Add(std::move(button));
  row->Add(std::move(buttonCell));
  return row;
}

class SkinListTest : public ::testing::Test {
 protected:
  SkinListTest() : window_("list.xml") {
    folder_.Write("list.xml", kSkin);
    g_rowPaints = 0;
  }

  void Create(int rows) {
    Status created = window_.Create(backend_, nullptr, u"list");
    ASSERT_TRUE(created.ok()) << created.error().message;
    list_ = window_.FindControl<CSkinList>(u"list");
    ASSERT_NE(list_, nullptr);
    for (int i = 0; i < rows; ++i) list_->Add(MakeRow(i));
    window_.GetManager().LayoutIfNeeded();
    window_.notifications.clear();
  }

  // The centre of a row's name cell, in window coordinates.
  std::pair<int, int> RowPoint(int index) {
    const SkinRect& pos = list_->GetItemAt(static_cast<size_t>(index))->GetPos();
    return {pos.left + 60, pos.top + pos.Height() / 2};
  }

  skinui_test::SkinFolder folder_;
  HeadlessBackend backend_;
  RecordingWindow window_;
  CSkinList* list_ = nullptr;
};

TEST_F(SkinListTest, CellsLineUpUnderTheHeaderAndTheLastColumnStretches) {
  Create(3);
  const CSkinListHeader* header = list_->GetHeader();
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(list_->GetCount(), 3u);  // the header is no row
  EXPECT_EQ(header->GetPos(), (SkinRect{0, 0, 400, kHeaderHeight}));
  EXPECT_EQ(header->GetItemAt(2)->GetPos(), (SkinRect{220, 0, 400, kHeaderHeight}));
  // Row 1: fixed height, one cell per column, floating and padded children inside their cell.
  EXPECT_EQ(list_->GetItemAt(1)->GetPos(), (SkinRect{0, 62, 400, 92}));
  EXPECT_EQ(window_.FindControl(u"name1")->GetPos(), (SkinRect{0, 62, 120, 92}));
  EXPECT_EQ(window_.FindControl(u"bar1")->GetPos(), (SkinRect{124, 70, 184, 83}));
  EXPECT_EQ(window_.FindControl(u"del1")->GetPos(), (SkinRect{225, 66, 247, 88}));
  EXPECT_TRUE(list_->GetScrollBarRect().IsEmpty());

  // More rows than fit: the scroll bar takes its width from the header and the rows alike.
  for (int i = 3; i < 20; ++i) list_->Add(MakeRow(i));
  window_.GetManager().LayoutIfNeeded();
  EXPECT_EQ(list_->GetScrollBarRect(), (SkinRect{392, kHeaderHeight, 400, 300}));
  EXPECT_EQ(header->GetItemAt(2)->GetPos(), (SkinRect{220, 0, 392, kHeaderHeight}));
  EXPECT_EQ(list_->GetItemAt(0)->GetPos().right, 392);
}

TEST_F(SkinListTest, ClicksAndKeysSelectAndNotify) {
  Create(20);
  auto [x, y] = RowPoint(2);
  backend_.ClickAt(window_, x, y);
  EXPECT_EQ(list_->GetCurSel(), 2);
  EXPECT_TRUE(list_->IsFocused());
  EXPECT_EQ(window_.notifications,
            (std::vector<std::string>{"setfocus:list", "selectchanged:list", "itemclick:list"}));
  // The same row again: a click, no change.
  window_.notifications.clear();
  backend_.ClickAt(window_, x, y);
  EXPECT_EQ(window_.notifications, (std::vector<std::string>{"itemclick:list"}));
  // A row's button is clicked as a button; the row stays as it was.
  window_.notifications.clear();
  ASSERT_TRUE(backend_.Click(window_, u"del4"));
  EXPECT_EQ(window_.clicks, (std::vector<std::string>{"del4"}));
  EXPECT_EQ(list_->GetCurSel(), 2);

  // Keys move the selection and keep it in view.
  list_->SetFocus();
  struct Case {
    std::uint32_t key;
    int selected;
  };
  for (Case c : {Case{kKeyDown, 3}, Case{kKeyUp, 2}, Case{kKeyEnd, 19}, Case{kKeyDown, 19},
                 Case{kKeyPrior, 11}, Case{kKeyHome, 0}, Case{kKeyUp, 0}, Case{kKeyNext, 8}}) {
    backend_.PressKey(window_, c.key);
    EXPECT_EQ(list_->GetCurSel(), c.selected) << "key " << c.key;
    auto [first, last] = list_->GetVisibleRange();
    const SkinRect& row = list_->GetItemAt(static_cast<size_t>(c.selected))->GetPos();
    EXPECT_GE(row.top, kHeaderHeight);
    EXPECT_LE(row.bottom, 300);
    EXPECT_LE(first, static_cast<size_t>(c.selected));
    EXPECT_GT(last, static_cast<size_t>(c.selected));
  }
  // Selecting from code: no such row, and no notification when asked not to.
  window_.notifications.clear();
  EXPECT_FALSE(list_->SelectItem(20));
  EXPECT_TRUE(list_->SelectItem(5, false));
  EXPECT_TRUE(window_.notifications.empty());
  EXPECT_EQ(list_->GetCurSel(), 5);
}

TEST_F(SkinListTest, ScrollingReachesTheLastRowAndClamps) {
  Create(500);
  const int range = 500 * 30 - kBodyHeight;
  EXPECT_EQ(list_->GetScrollRange(), range);
  // The wheel stops at the top and at the bottom.
  EXPECT_FALSE(backend_.Wheel(window_, 60, 100, 1));
  EXPECT_TRUE(backend_.Wheel(window_, 60, 100, -2));
  EXPECT_EQ(list_->GetScrollPos(), 2 * 3 * 30);
  EXPECT_TRUE(backend_.Wheel(window_, 60, 100, -100000));
  EXPECT_EQ(list_->GetScrollPos(), range);
  auto [first, last] = list_->GetVisibleRange();
  EXPECT_EQ(last, 500u);
  EXPECT_EQ(list_->GetItemAt(499)->GetPos().bottom, 300);  // the last row ends at the bottom
  EXPECT_FALSE(backend_.Wheel(window_, 60, 100, -1));
  list_->SetScrollPos(-40);
  EXPECT_EQ(list_->GetScrollPos(), 0);
  list_->SetScrollPos(1 << 30);
  EXPECT_EQ(list_->GetScrollPos(), range);

  // The thumb, dragged to the top of the track, scrolls to the top.
  SkinRect thumb = list_->GetThumbRect();
  EXPECT_EQ(thumb.bottom, 300);
  window_.GetManager().ButtonDown(thumb.left + 4, thumb.top + 5);
  window_.GetManager().MouseMove(thumb.left + 4, kHeaderHeight - 50);
  window_.GetManager().ButtonUp(thumb.left + 4, kHeaderHeight - 50);
  EXPECT_EQ(list_->GetScrollPos(), 0);
  EXPECT_EQ(list_->GetThumbRect().top, kHeaderHeight);
  // A press on the track below the thumb moves one page down.
  backend_.ClickAt(window_, thumb.left + 4, 290);
  EXPECT_EQ(list_->GetScrollPos(), kBodyHeight - 30);

  // Removing rows at the bottom pulls the view back: no blank space below the last row.
  list_->SetScrollPos(range);
  while (list_->GetCount() > 12) list_->RemoveAt(list_->GetCount() - 1);
  window_.GetManager().LayoutIfNeeded();
  EXPECT_EQ(list_->GetScrollPos(), 12 * 30 - kBodyHeight);
  EXPECT_EQ(list_->GetItemAt(11)->GetPos().bottom, 300);
  // A row that left the view is found nowhere on screen.
  EXPECT_TRUE(list_->GetItemAt(0)->GetPos().IsEmpty());
  EXPECT_FALSE(backend_.Click(window_, u"del0"));
}

TEST_F(SkinListTest, RemovingTheRowWhoseButtonWasClicked) {
  Create(6);
  list_->SelectItem(4, false);
  window_.onClick = [this](SkinNotify& notify) {
    for (size_t i = 0; i < list_->GetCount(); ++i) {
      if (list_->GetItemAt(i)->GetTag() == notify.sender->GetTag()) list_->RemoveAt(i);
    }
  };
  ASSERT_TRUE(backend_.Click(window_, u"del2"));
  EXPECT_EQ(list_->GetCount(), 5u);
  EXPECT_EQ(window_.FindControl(u"del2"), nullptr);
  EXPECT_EQ(list_->GetCurSel(), 3);  // the selected row moved up with the rest
  // The row below moved into the place; its button is clicked there.
  window_.GetManager().LayoutIfNeeded();
  EXPECT_EQ(window_.FindControl(u"del3")->GetPos().top, kHeaderHeight + 2 * 30 + 4);
  ASSERT_TRUE(backend_.Click(window_, u"del3"));
  EXPECT_EQ(list_->GetCount(), 4u);
  EXPECT_EQ(list_->GetCurSel(), 2);
  // Removing the selected row leaves no selection.
  EXPECT_TRUE(list_->RemoveAt(2));
  EXPECT_EQ(list_->GetCurSel(), -1);
}

TEST_F(SkinListTest, InsertingAtAnyPositionKeepsTheSelectedRow) {
  Create(4);
  CSkinControl* selected = list_->GetItemAt(2);
  list_->SelectItem(2, false);
  list_->AddAt(MakeRow(100), 0);
  list_->AddAt(MakeRow(101), 3);    // at the selected row's place: it moves down
  list_->AddAt(MakeRow(102), 999);  // beyond the end: appended
  EXPECT_EQ(list_->GetCount(), 7u);
  EXPECT_EQ(list_->GetItemAt(static_cast<size_t>(list_->GetCurSel())), selected);
  EXPECT_EQ(list_->GetItemAt(0)->GetTag(), 100);
  EXPECT_EQ(list_->GetItemAt(6)->GetTag(), 102);
  window_.GetManager().LayoutIfNeeded();
  EXPECT_EQ(list_->GetItemAt(3)->GetPos().top, kHeaderHeight + 3 * 30);
  list_->RemoveAll();
  EXPECT_EQ(list_->GetCount(), 0u);
  EXPECT_EQ(list_->GetCurSel(), -1);
  EXPECT_EQ(list_->GetScrollPos(), 0);
}

TEST_F(SkinListTest, PaintsOnlyTheRowsInView) {
  Create(500);
  const size_t inView = (kBodyHeight + 29) / 30;  // nine rows, the last one in part
  g_rowPaints = 0;
  HeadlessBackend::Render(window_);
  EXPECT_EQ(g_rowPaints, static_cast<int>(inView));
  // Scrolled to the middle, by a part of a row: one more row shows in part.
  list_->SetScrollPos(250 * 30 + 10);
  g_rowPaints = 0;
  HeadlessBackend::Render(window_);
  EXPECT_EQ(g_rowPaints, static_cast<int>(inView) + 1);
  auto [first, last] = list_->GetVisibleRange();
  EXPECT_EQ(first, 250u);
  EXPECT_EQ(last, 260u);
}

TEST_F(SkinListTest, RowColoursShowSelectionHoverAndAlternation) {
  Create(20);
  list_->SelectItem(1, false);
  auto [hx, hy] = RowPoint(3);
  backend_.MoveMouse(window_, hx, hy);
  EXPECT_EQ(list_->GetHotRow(), 3);
  // Over a row's button the row still shows as hovered.
  const SkinRect del = window_.FindControl(u"del3")->GetPos();
  backend_.MoveMouse(window_, del.left + 2, del.top + 2);
  EXPECT_EQ(list_->GetHotRow(), 3);
  Rendering r = HeadlessBackend::Render(window_);
  auto rowPixel = [&](int index) {
    const SkinRect& pos = list_->GetItemAt(static_cast<size_t>(index))->GetPos();
    return PixelAt(r.surface.get(), pos.left + 110, pos.top + 2);
  };
  EXPECT_EQ(rowPixel(0), 0xFFFFFFFFu);  // the window's white
  EXPECT_EQ(rowPixel(1), 0xFFDCEBFFu);  // selected
  EXPECT_EQ(rowPixel(2), 0xFFFFFFFFu);
  EXPECT_EQ(rowPixel(3), 0xFFEAF3FFu);  // hovered
  EXPECT_EQ(rowPixel(5), 0xFFF6F8FAu);  // alternate
  const SkinRect thumb = list_->GetThumbRect();
  EXPECT_EQ(PixelAt(r.surface.get(), thumb.left + 4, thumb.top + thumb.Height() / 2), 0xFFC3C9D4u);
  EXPECT_EQ(r.result.unknownGlyphs, 0);
}

// Removing many rows at once: the selection follows its row, or goes with it, and the rows left
// keep their order.
TEST_F(SkinListTest, RemoveIfTakesManyRowsInOnePass) {
  Create(10);
  ASSERT_TRUE(list_->SelectItem(6, false));
  auto odd = [](const CSkinControl& row) { return row.GetTag() % 2 == 1; };
  EXPECT_EQ(list_->RemoveIf(odd), 5u);
  ASSERT_EQ(list_->GetCount(), 5u);
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(list_->GetItemAt(i)->GetTag(), 2 * i);
  EXPECT_EQ(list_->GetCurSel(), 3);  // row 6 is now fourth
  EXPECT_EQ(list_->RemoveIf([](const CSkinControl& row) { return row.GetTag() == 6; }), 1u);
  EXPECT_EQ(list_->GetCurSel(), -1);
  EXPECT_EQ(list_->RemoveIf(odd), 0u);
  window_.GetManager().LayoutIfNeeded();
  EXPECT_EQ(list_->GetItemAt(3)->GetPos().top, kHeaderHeight + 3 * 30);
}

// A list that builds its rows' cells only in view is told which rows come and go as it scrolls.
class ViewTrackingList : public CSkinList {
 public:
  std::set<std::intptr_t> inView;
  int entered = 0;

 protected:
  void RowEntersView(CSkinControl& row) override {
    if (inView.insert(row.GetTag()).second) ++entered;
  }
  void RowLeftView(CSkinControl& row) override { inView.erase(row.GetTag()); }
};

TEST(SkinListViewTest, RowsEnterAndLeaveTheViewAsItScrolls) {
  skinui_test::SkinFolder folder;
  std::string skin = kSkin;
  skin.replace(skin.find("<List "), 6, "<TrackingList ");
  skin.replace(skin.find("</List>"), 7, "</TrackingList>");
  folder.Write("tracking.xml", skin);
  HeadlessBackend backend;  // outlives the window
  RecordingWindow window("tracking.xml");
  ViewTrackingList* list = nullptr;
  window.factories["TrackingList"] = [&] {
    auto made = std::make_unique<ViewTrackingList>();
    list = made.get();
    return made;
  };
  ASSERT_TRUE(window.Create(backend, nullptr, u"tracking").ok());
  ASSERT_NE(list, nullptr);
  for (int i = 0; i < 1000; ++i) list->Add(MakeRow(i));
  window.GetManager().LayoutIfNeeded();
  auto [first, last] = list->GetVisibleRange();
  EXPECT_EQ(list->inView.size(), last - first);
  EXPECT_EQ(*list->inView.begin(), 0);

  list->SetScrollPos(500 * 30);
  std::tie(first, last) = list->GetVisibleRange();
  EXPECT_EQ(list->inView.size(), last - first);
  EXPECT_EQ(*list->inView.begin(), static_cast<std::intptr_t>(first));
  EXPECT_EQ(list->inView.count(0), 0u);
  // Only the rows that were ever in view were told: two screens of them, not a thousand.
  EXPECT_LT(list->entered, 40);
}

TEST(SkinListSkinTest, BadListAttributesAreRejected) {
  skinui_test::SkinFolder folder;
  for (const char* attr : {"itemheight='0'", "itemheight='x'", "scrollbarwidth='-1'",
                           "itemselectedbkcolor='#GG0000'"}) {
    folder.Write("bad.xml", std::string("<Window><List ") + attr + "/></Window>");
    RecordingWindow window("bad.xml");
    HeadlessBackend backend;
    Status created = window.Create(backend, nullptr, u"bad");
    EXPECT_FALSE(created.ok()) << attr;
  }
}

}  // namespace
}  // namespace SkinUI
