// Shared fixtures of the framework tests: a sandboxed resource folder with a skin folder, small
// generated images, and a window that records what reaches it.
#pragma once

#include <cairo.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "client/framework/headless_backend.h"
#include "client/framework/skin_window.h"
#include "tests/support/sandbox.h"

namespace skinui_test {

// Writes a PNG of `width` x `height` filled with `argb`; with `cornerArgb` set, the outer
// `corner` pixels on each side use that colour instead (to see nine-slice corners).
inline void WritePng(const std::filesystem::path& file, int width, int height, std::uint32_t argb,
                     std::uint32_t cornerArgb = 0, int corner = 0) {
  std::filesystem::create_directories(file.parent_path());
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_t* cr = cairo_create(surface);
  auto set = [&](std::uint32_t c) {
    cairo_set_source_rgba(cr, ((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0,
                          (c & 0xFF) / 255.0, ((c >> 24) & 0xFF) / 255.0);
  };
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  if (corner > 0) {
    set(cornerArgb);
    cairo_paint(cr);
    set(argb);
    cairo_rectangle(cr, corner, corner, width - 2 * corner, height - 2 * corner);
    cairo_fill(cr);
  } else {
    set(argb);
    cairo_paint(cr);
  }
  cairo_destroy(cr);
  cairo_surface_write_to_png(surface, file.c_str());
  cairo_surface_destroy(surface);
}

// The pixel at (x, y) of an ARGB32 surface as 0xAARRGGBB (premultiplied, as Cairo keeps it).
inline std::uint32_t PixelAt(cairo_surface_t* surface, int x, int y) {
  cairo_surface_flush(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  int stride = cairo_image_surface_get_stride(surface);
  return reinterpret_cast<const std::uint32_t*>(data + y * stride)[x];
}

class SkinFolder {
 public:
  SkinFolder() {
    SkinUI::SetResourcePath(sandbox_.root() / "res");
    std::filesystem::create_directories(skin());
  }
  ~SkinFolder() { SkinUI::SetResourcePath({}); }
  std::filesystem::path skin() const { return sandbox_.root() / "res" / "skin"; }
  void Write(const std::string& name, const std::string& text) {
    testsupport::WriteBytes(skin() / name, text);
  }
  const testsupport::Sandbox& sandbox() const { return sandbox_; }

 private:
  testsupport::Sandbox sandbox_;
};

// A window whose skin file is given, recording notifications ("type:name"), clicks, messages
// and close calls; custom tags come from `factories`.
class RecordingWindow : public SkinUI::CSkinWindow {
 public:
  explicit RecordingWindow(std::string skinFile) : skinFile_(std::move(skinFile)) {}

  platform::WString GetWindowClassName() const override { return u"TestWndClass"; }
  std::string GetSkinFile() const override { return skinFile_; }

  std::vector<std::string> notifications;
  std::vector<std::string> clicks;
  std::vector<std::uint32_t> messages;
  std::vector<std::intptr_t> timers;
  int initCalls = 0;
  int closeCalls = 0;
  std::map<std::string, std::function<std::unique_ptr<SkinUI::CSkinControl>()>, std::less<>>
      factories;
  std::function<void(SkinUI::SkinNotify&)> onClick;
  std::function<void()> onInit;

 protected:
  std::unique_ptr<SkinUI::CSkinControl> CreateControl(std::string_view tag) override {
    auto it = factories.find(tag);
    return it == factories.end() ? nullptr : it->second();
  }
  void InitWindow() override {
    ++initCalls;
    if (onInit) onInit();
  }
  void Notify(SkinUI::SkinNotify& notify) override {
    notifications.push_back(notify.type + ":" + platform::WideToUtf8(notify.sender->GetName()));
    CSkinWindow::Notify(notify);
  }
  void OnClick(SkinUI::SkinNotify& notify) override {
    clicks.push_back(platform::WideToUtf8(notify.sender->GetName()));
    if (onClick) onClick(notify);
    CSkinWindow::OnClick(notify);
  }
  void OnClose() override { ++closeCalls; }
  bool MessageFilter(std::uint32_t msg, std::intptr_t wParam, std::intptr_t) override {
    if (msg == SkinUI::kMsgTimer) {
      timers.push_back(wParam);
      return true;
    }
    return false;
  }
  std::intptr_t HandleMessage(std::uint32_t msg, std::intptr_t w, std::intptr_t l) override {
    messages.push_back(msg);
    return CSkinWindow::HandleMessage(msg, w, l);
  }

 private:
  std::string skinFile_;
};

}  // namespace skinui_test
