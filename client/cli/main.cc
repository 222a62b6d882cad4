// tunehaul-cli: the command-line front end of the client, for venue machines without a screen
// and for scripts. It works on the same data files as the windowed client.
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "client/app/client_log.h"
#include "client/app/deployment_defaults.h"
#include "client/cli/cli_args.h"
#include "client/cli/cli_commands.h"
#include "client/shell/app_settings.h"
#include "client/shell/version_info.h"
#include "client/web/deployment.h"
#include "platform/text.h"

namespace {

using platform::WideToUtf8;

// Printed to standard output for help and to standard error after a command line that does not
// parse; the exit codes listed here are those main and the handlers return.
constexpr char kUsage[] =
    "Usage: tunehaul-cli <command> [options]\n"
    "\n"
    "Account and catalogue:\n"
    "  login USER [PASSWORD]      log in (password from standard input when not given); the\n"
    "                             credentials are kept for later commands\n"
    "  logout                     forget the kept password\n"
    "  search [KEYWORD...] [--lang LANGUAGE] [--category CATEGORY] [--page N]\n"
    "                             one page of the catalogue, numbered for 'add'\n"
    "  add N...                   send songs of the last search to the download list\n"
    "  add --link URL --path CATALOGUE-PATH --size BYTES [--name NAME] [--link ...]\n"
    "                             send download links to the download list (the download\n"
    "                             check needs each song's catalogue path and size); each\n"
    "                             --path, --size and --name belongs to the --link before it\n"
    "  add --links FILE           send a song list: one song per line, the link, catalogue\n"
    "                             path and size in bytes separated by tabs, optionally a name\n"
    "                             as a fourth field; blank lines and lines starting with #\n"
    "                             are skipped. A bad line refuses the whole file, with its\n"
    "                             line number; a song the service refuses is reported on its\n"
    "                             own line and the others are added\n"
    "                             (--again: download songs already in the list anew)\n"
    "\n"
    "Download list (task ids as 'list' shows them):\n"
    "  list                       downloads with state, percent, speed and time left\n"
    "  start ID...                queue paused or failed downloads again\n"
    "  pause ID...                pause running downloads\n"
    "  top ID...                  move downloads to the front of the list\n"
    "  delete [--files] ID...     remove downloads (--files: and their files)\n"
    "  wait [--timeout SECONDS]   run the downloads until none is waiting or running;\n"
    "                             meanwhile it takes 'pause ID', 'start ID', 'top ID',\n"
    "                             'delete [--files] ID' and 'list' typed on standard input\n"
    "\n"
    "Other:\n"
    "  info                       version, data folder, settings and log files, settings\n"
    "  version                    the version text\n"
    "  help                       this text\n"
    "\n"
    "Exit codes: 0 done, 1 failed, 2 bad command line, 3 'wait' timed out.\n"
    "Only one tunehaul-cli or windowed client works on the download list at a time.\n";

const char* YesNo(bool value) {
  return value ? "yes" : "no";
}

// Prints the version, paths, deployment file and effective settings, and returns 0 even when parts
// cannot be found.
int ShowInfo() {
  tunehaul::AppSettingsHost host;
  host.saveOnDestroy = false;  // showing the settings must not rewrite them
  tunehaul::CAppSettings settings(host);
  const auto file = settings.SettingsFilePath();
  std::error_code ec;
  // True only when the path could be computed and names a regular file; a filesystem error counts
  // as "not present".
  const bool haveFile = file && std::filesystem::is_regular_file(*file, ec);

  std::printf("Songwarden (tunehaul-cli) %s\n", WideToUtf8(tunehaul::GetVersionText()).c_str());
  std::printf("program:        %s\n", WideToUtf8(settings.ProgramPath()).c_str());
  std::printf("data folder:    %s\n",
              file ? file->parent_path().parent_path().c_str() : "(cannot be computed)");
  std::printf("settings file:  %s (%s)\n", file ? file->c_str() : "(none)",
              haveFile ? "loaded" : "not present; built-in values");
  std::printf("log file:       %s\n", tunehaul::ClientLog::DefaultFile().c_str());
  // A fresh installation takes its search site from the deployment file when the client
  // starts; show the value the client will use.
  std::string searchSite = WideToUtf8(settings.SearchSite());
  const auto deployment = tunehaul::LoadDeployment();
  if (deployment) {
    std::printf("deployment:     %s\n", deployment->file.c_str());
    if (searchSite.empty()) {
      // Applied only when no search site is set, so a configured site is never replaced by the
      // deployment's.
      tunehaul::ApplyDeploymentDefaults(settings, *deployment);
      searchSite = WideToUtf8(settings.SearchSite());
      if (!searchSite.empty()) searchSite += "  (from the deployment file)";
    }
  } else {
    std::printf("deployment:     cannot be used: %s\n", deployment.error().message.c_str());
  }
  if (searchSite.empty()) searchSite = "(none)";
  std::printf("settings:\n");
  std::printf("  ExitToTray     %s\n", YesNo(settings.ExitToTray()));
  std::printf("  AutoRun        %s\n", YesNo(settings.AutoRun()));
  std::printf("  ShowFloatWnd   %s\n", YesNo(settings.ShowFloatWnd()));
  std::printf("  AutoUpgrade    %s\n", YesNo(settings.AutoUpgrade()));
  std::printf("  CacheDir       %s\n", WideToUtf8(settings.CacheDir()).c_str());
  std::printf("  SearchSite     %s\n", searchSite.c_str());
  std::printf("  MaxDownCount   %d\n", settings.MaxDownCount());
  std::printf("  User           %s\n", WideToUtf8(settings.User()).c_str());
  // The password itself is never printed, only whether it is kept.
  std::printf("  Password       %s\n", settings.RememberPassword() ? "(remembered)" : "(not kept)");
  std::printf("  AutoLogin      %s\n", YesNo(settings.AutoLogin()));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  using tunehaul::cli::CommandSyntax;
  // The commands ParseArguments accepts, each with two groups of option names. The usage text
  // gives a value to names of the first group (--page N) and none to those of the second (--again,
  // --files).
  const std::map<std::string, CommandSyntax> syntax = {
      {"info", {}},
      {"version", {}},
      {"--version", {}},
      {"help", {}},
      {"--help", {}},
      {"-h", {}},
      {"login", {}},
      {"logout", {}},
      {"search", {{"lang", "category", "page"}, {}}},
      {"add", {{"link", "links", "name", "path", "size"}, {"again"}}},
      {"list", {}},
      {"start", {}},
      {"pause", {}},
      {"top", {}},
      {"delete", {{}, {"files"}}},
      {"wait", {{"timeout"}, {}}},
  };
  std::vector<std::string> words(argv + 1, argv + argc);
  // With no arguments the help text is shown and the exit code is 0.
  if (words.empty()) words.push_back("help");
  auto args = tunehaul::cli::ParseArguments(words, syntax);
  if (!args) {
    std::fprintf(stderr, "tunehaul-cli: %s\n\n%s", args.error().message.c_str(), kUsage);
    // Exit code 2 is the "bad command line" code of the usage text.
    return 2;
  }
  const std::string& command = args->command;
  // Commands that need no handler are answered here, before the handler table.
  if (command == "info") return ShowInfo();
  if (command == "version" || command == "--version") {
    std::printf("%s\n", WideToUtf8(tunehaul::GetVersionText()).c_str());
    return 0;
  }
  if (command == "help" || command == "--help" || command == "-h") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  using Handler = int (*)(const tunehaul::cli::Arguments&);
  const std::map<std::string, Handler> handlers = {
      {"login", tunehaul::cli::Login},   {"logout", tunehaul::cli::Logout},
      {"search", tunehaul::cli::Search}, {"add", tunehaul::cli::Add},
      {"list", tunehaul::cli::List},     {"start", tunehaul::cli::Start},
      {"pause", tunehaul::cli::Pause},   {"top", tunehaul::cli::Top},
      {"delete", tunehaul::cli::Delete}, {"wait", tunehaul::cli::Wait},
  };
  // Every command in syntax that is not answered above must also appear in handlers, or at()
  // throws std::out_of_range.
  return handlers.at(command)(*args);
}
