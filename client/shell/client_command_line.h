// The client's own options: "statistics" (a usage action to report), "addautolink" (also taken
// positionally), "startup" and "minimize" (keep the main window hidden at start). Response files
// ("@path") are enabled.
#pragma once

#include <string>
#include <vector>

#include "client/shell/command_line.h"
#include "platform/text.h"

namespace tunehaul {

class CCommandLine : public CommandLineParser {
 public:
  CCommandLine();

  bool IsStatisticsPresent() const { return statistics_.IsPresent(); }
  // "install" until another value is given.
  const platform::WString& Statistics() const { return statistics_.value(); }

  bool IsAddAutoLinkPresent() const { return addAutoLink_.IsPresent(); }
  const std::vector<platform::WString>& AddAutoLinks() const { return addAutoLink_.values(); }

  bool IsStartupPresent() const { return startup_.IsPresent(); }
  bool IsMinimizePresent() const { return minimize_.IsPresent(); }

 private:
  RestrictedValueArg statistics_;
  MultiValueArg addAutoLink_;
  FlagArg startup_;
  FlagArg minimize_;
};

// Joins the program's UTF-8 arguments (without the program name) into the one command-line
// string CCommandLine parses. An argument that is empty or holds a blank, tab, CR or LF is put in
// double quotes so it stays one token. The tokeniser has no escape for a double quote (each one
// toggles quoting and is dropped), so double quotes inside an argument are left out: kept, an
// odd one would merge the arguments that follow into this one.
platform::WString BuildCommandLineString(const std::vector<std::string>& argv);

}  // namespace tunehaul
