// The windowed client's own names and the texts of its start-up.
#pragma once

namespace tunehaul::ui {

// The main window's title.
inline constexpr char16_t kMainWindowTitle[] = u"Tunehaul";
// The caption of the start-up's message boxes.
inline constexpr char16_t kAppCaption[] = u"Songwarden";
// The tray icon in the resource folder.
inline constexpr char kTrayIconFile[] = "icons/hicolor/22x22/apps/tunehaul.png";

inline constexpr char16_t kStartFailed[] = u"Songwarden 无法启动。\n\n";
inline constexpr char16_t kHeldByAnother[] =
    u"Songwarden 已在运行：另一个程序（如 tunehaul-cli）正在使用下载列表，没有窗口可以显示。"
    u"请等它结束后再打开 Songwarden。\n\n";
inline constexpr char16_t kNoTray[] = u"无法在系统托盘显示图标，窗口保持显示。\n\n";
inline constexpr char16_t kServiceCannotStart[] = u"下载服务无法启动，暂时不能下载歌曲。\n\n";
inline constexpr char16_t kReasonLead[] = u"\n\n原因：";

}  // namespace tunehaul::ui
