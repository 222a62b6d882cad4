/*
 * Builds the client's four options and the string the parser reads. The constructor restricts
 * "statistics" to three values with "install" as default, registers all four by name, registers
 * "addautolink" a second time as positional, and turns on "@" response files.
 * BuildCommandLineString quotes each argument so the tokeniser keeps it whole.
 */
#include "client/shell/client_command_line.h"

#include "client/shell/command_line_texts.h"

namespace tunehaul {
namespace {

using platform::WString;

// Copies the view into an owned string, since the option constructors and AddAllowedValue take
// owned strings.
WString Text(platform::WStringView text) {
  return WString(text);
}

}  // namespace

CCommandLine::CCommandLine()
    : statistics_({Text(cmdline::kStatisticsName)}, Text(cmdline::kStatisticsHelp),
                  Text(cmdline::kValueName)),
      addAutoLink_({Text(cmdline::kAddAutoLinkName)}, Text(cmdline::kAddAutoLinkHelp),
                   Text(cmdline::kValueName)),
      startup_({Text(cmdline::kStartupName)}, Text(cmdline::kStartupHelp)),
      minimize_({Text(cmdline::kMinimizeName)}, Text(cmdline::kMinimizeHelp)) {
  statistics_.AddAllowedValue(Text(cmdline::kStatisticsInstall), WString());
  statistics_.AddAllowedValue(Text(cmdline::kStatisticsUninstall), WString());
  statistics_.AddAllowedValue(Text(cmdline::kStatisticsReinstall), WString());
  statistics_.SetDefault(Text(cmdline::kStatisticsDefault));

  Register(Kind::kNamed, statistics_);
  Register(Kind::kNamed, addAutoLink_);
  Register(Kind::kNamed, startup_);
  Register(Kind::kNamed, minimize_);
  // Registered a second time, so a bare token such as "x" lands in the same value list as
  // "-addautolink x".
  Register(Kind::kPositional, addAutoLink_);
  EnableResponseFiles(true);
}

WString BuildCommandLineString(const std::vector<std::string>& argv) {
  WString line;
  for (size_t i = 0; i < argv.size(); ++i) {
    WString token;
    bool needsQuotes = false;
    for (char16_t c : platform::Utf8ToWide(argv[i])) {
      if (c == u'"') continue;
      if (c == u' ' || c == u'\t' || c == u'\r' || c == u'\n') needsQuotes = true;
      token.push_back(c);
    }
    if (i > 0) line.push_back(u' ');
    if (needsQuotes || token.empty()) {
      line.push_back(u'"');
      line += token;
      line.push_back(u'"');
    } else {
      line += token;
    }
  }
  return line;
}

}  // namespace tunehaul
