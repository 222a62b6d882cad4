// tunehaul-cli: the command-line front end of the client, for venue machines without a screen
// and for scripts. It works on the same data files as the windowed client.
#include <cstdio>
#include <cstring>
#include <string>

#include "client/shell/app_settings.h"
#include "client/shell/version_info.h"
#include "platform/text.h"

namespace {

using platform::WideToUtf8;

constexpr char kUsage[] =
    "Usage: tunehaul-cli <command>\n"
    "\n"
    "Commands:\n"
    "  info       show the version, the data folder, the settings file and the settings\n"
    "  version    show the version text\n"
    "  help       show this text\n";

const char* YesNo(bool value) {
  return value ? "yes" : "no";
}

int ShowInfo() {
  tunehaul::AppSettingsHost host;
  host.saveOnDestroy = false;  // showing the settings must not rewrite them
  tunehaul::CAppSettings settings(host);
  const auto file = settings.SettingsFilePath();
  std::error_code ec;
  const bool haveFile = file && std::filesystem::is_regular_file(*file, ec);

  std::printf("Songwarden (tunehaul-cli) %s\n", WideToUtf8(tunehaul::GetVersionText()).c_str());
  std::printf("program:        %s\n", WideToUtf8(settings.ProgramPath()).c_str());
  std::printf("data folder:    %s\n",
              file ? file->parent_path().parent_path().c_str() : "(cannot be computed)");
  std::printf("settings file:  %s (%s)\n", file ? file->c_str() : "(none)",
              haveFile ? "loaded" : "not present; built-in values");
  std::printf("settings:\n");
  std::printf("  ExitToTray     %s\n", YesNo(settings.ExitToTray()));
  std::printf("  AutoRun        %s\n", YesNo(settings.AutoRun()));
  std::printf("  ShowFloatWnd   %s\n", YesNo(settings.ShowFloatWnd()));
  std::printf("  AutoUpgrade    %s\n", YesNo(settings.AutoUpgrade()));
  std::printf("  CacheDir       %s\n", WideToUtf8(settings.CacheDir()).c_str());
  std::printf("  SearchSite     %s\n", WideToUtf8(settings.SearchSite()).c_str());
  std::printf("  MaxDownCount   %d\n", settings.MaxDownCount());
  std::printf("  User           %s\n", WideToUtf8(settings.User()).c_str());
  std::printf("  Password       %s\n", settings.RememberPassword() ? "(remembered)" : "(not kept)");
  std::printf("  AutoLogin      %s\n", YesNo(settings.AutoLogin()));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "help";
  if (command == "info") return ShowInfo();
  if (command == "version" || command == "--version") {
    std::printf("%s\n", WideToUtf8(tunehaul::GetVersionText()).c_str());
    return 0;
  }
  if (command == "help" || command == "--help" || command == "-h") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  std::fprintf(stderr, "tunehaul-cli: unknown command '%s'\n\n%s", command.c_str(), kUsage);
  return 2;
}
