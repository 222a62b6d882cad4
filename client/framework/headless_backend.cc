#include "client/framework/headless_backend.h"

namespace SkinUI {

Status HeadlessBackend::Open(CSkinWindow& window, CSkinWindow*, const WString&) {
  open_.insert(&window);
  return {};
}

void HeadlessBackend::Close(CSkinWindow& window) {
  open_.erase(&window);
}

void HeadlessBackend::Invalidate(CSkinWindow&) {
  ++invalidations_;
}

// Posted messages wait in the window's queue until the test pumps them.
void HeadlessBackend::WakeUp(CSkinWindow&) {}

bool HeadlessBackend::Click(CSkinWindow& window, WStringView name) {
  if (!window.IsLoaded()) return false;
  CSkinManager& manager = window.GetManager();
  manager.LayoutIfNeeded();
  CSkinControl* control = manager.FindControl(name);
  if (!control) return false;
  const SkinRect& pos = control->GetPos();
  int x = pos.left + pos.Width() / 2, y = pos.top + pos.Height() / 2;
  if (pos.IsEmpty() || manager.GetRoot()->FindControlAt(x, y) != control) return false;
  ClickAt(window, x, y);
  return true;
}

void HeadlessBackend::ClickAt(CSkinWindow& window, int x, int y) {
  if (!window.IsLoaded()) return;
  window.GetManager().ButtonDown(x, y);
  window.GetManager().ButtonUp(x, y);
}

void HeadlessBackend::MoveMouse(CSkinWindow& window, int x, int y) {
  if (!window.IsLoaded()) return;
  window.GetManager().MouseMove(x, y);
}

void HeadlessBackend::PressKey(CSkinWindow& window, std::uint32_t key) {
  if (!window.IsLoaded()) return;
  window.GetManager().KeyDown(key);
}

void HeadlessBackend::TypeText(CSkinWindow& window, WStringView text) {
  if (!window.IsLoaded()) return;
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t ch = text[i];
    if (ch >= 0xD800 && ch <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      ch = 0x10000 + ((ch - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    }
    window.GetManager().Char(ch);
  }
}

void HeadlessBackend::AdvanceTime(CSkinWindow& window, std::uint64_t ms) {
  if (!window.IsLoaded()) return;
  CSkinManager& manager = window.GetManager();
  manager.RunTimers(manager.Now() + ms);
}

Rendering HeadlessBackend::Render(CSkinWindow& window) {
  SkinSize size = window.IsLoaded() ? window.GetManager().GetSize() : SkinSize{};
  Rendering rendering;
  rendering.surface.reset(
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, std::max(1, size.cx), std::max(1, size.cy)));
  cairo_t* cr = cairo_create(rendering.surface.get());
  rendering.result = window.Paint(cr);
  cairo_destroy(cr);
  cairo_surface_flush(rendering.surface.get());
  return rendering;
}

Status HeadlessBackend::RenderToPng(CSkinWindow& window, const std::filesystem::path& file) {
  Rendering rendering = Render(window);
  cairo_status_t status = cairo_surface_write_to_png(rendering.surface.get(), file.c_str());
  if (status != CAIRO_STATUS_SUCCESS) {
    return platform::Error{
        "cannot write '" + file.string() + "': " + cairo_status_to_string(status), 0};
  }
  return {};
}

}  // namespace SkinUI
