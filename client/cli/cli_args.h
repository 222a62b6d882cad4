// The command line of tunehaul-cli: a command, its operands and its options ("--name value",
// "--name=value" or a bare "--flag"). Options are checked against what the command accepts, so
// a mistyped option is an error instead of being taken as an operand.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/result.h"

namespace tunehaul::cli {

struct Arguments {
  std::string command;
  std::vector<std::string> operands;
  std::map<std::string, std::string> options;  // a bare flag maps to ""; the last value wins
  // Every option as given, in command-line order (a bare flag with ""), for commands whose
  // options belong to the option before them (add --link URL --path P --link URL2 ...).
  std::vector<std::pair<std::string, std::string>> sequence;

  bool Has(const std::string& name) const { return options.count(name) != 0; }
  std::optional<std::string> Value(const std::string& name) const;
};

// What one command accepts: options that take a value, and flags.
struct CommandSyntax {
  std::set<std::string> valueOptions;
  std::set<std::string> flags;
};

// Splits argv (without the program name) by the syntax of its first word; "--" ends the
// options. Errors name the option and the command.
platform::Result<Arguments> ParseArguments(const std::vector<std::string>& args,
                                           const std::map<std::string, CommandSyntax>& syntax);

// A whole decimal number in [minimum, maximum]; an error naming `what` otherwise.
platform::Result<long long> ParseNumber(const std::string& text, const std::string& what,
                                        long long minimum, long long maximum);

}  // namespace tunehaul::cli
