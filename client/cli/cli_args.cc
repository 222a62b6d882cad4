/*
 * Splits the command-line front end's arguments by a per-command syntax table and parses bounded
 * decimal numbers. Every error either function returns carries code 2.
 */
#include "client/cli/cli_args.h"

#include <optional>

#include "platform/text.h"

namespace tunehaul::cli {

using platform::Error;

std::optional<std::string> Arguments::Value(const std::string& name) const {
  const auto it = options.find(name);
  if (it == options.end()) return std::nullopt;
  return it->second;
}

platform::Result<Arguments> ParseArguments(const std::vector<std::string>& args,
                                           const std::map<std::string, CommandSyntax>& syntax) {
  Arguments parsed;
  // An empty list is not an error: the result has an empty command, left for the caller to handle.
  if (args.empty()) return parsed;
  parsed.command = args[0];
  const auto known = syntax.find(parsed.command);
  // The first word must be a known command; nothing after it is read otherwise.
  if (known == syntax.end()) return Error{"unknown command '" + parsed.command + "'", 2};
  const CommandSyntax& accepts = known->second;

  bool optionsEnded = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // An argument shorter than three characters or not starting with two dashes is an operand, so
    // "-" and "-x" never become options; "--" itself ends option parsing. Example: "add 3 --
    // --again" yields operands "3" and "--again".
    if (optionsEnded || arg.size() < 3 || arg.compare(0, 2, "--") != 0) {
      if (arg == "--") {
        optionsEnded = true;
        continue;
      }
      parsed.operands.push_back(arg);
      continue;
    }
    std::string name = arg.substr(2);
    std::optional<std::string> value;
    // Only the first '=' splits, so "--link=a=b" gives name "link" and value "a=b".
    if (const auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
    }
    if (accepts.flags.count(name) != 0) {
      // A flag written with "=" is rejected, even as "--again=".
      if (value)
        return Error{"option --" + name + " of '" + parsed.command + "' takes no value", 2};
      parsed.options[name] = "";
      parsed.sequence.emplace_back(name, "");
    } else if (accepts.valueOptions.count(name) != 0) {
      if (!value) {
        // Without '=', the next argument is taken as the value whatever it looks like, even one
        // starting with "--".
        if (i + 1 >= args.size()) {
          return Error{"option --" + name + " of '" + parsed.command + "' needs a value", 2};
        }
        value = args[++i];
      }
      parsed.options[name] = *value;
      parsed.sequence.emplace_back(name, *value);
    } else {
      return Error{"'" + parsed.command + "' has no option --" + name, 2};
    }
  }
  return parsed;
}

platform::Result<long long> ParseNumber(const std::string& text, const std::string& what,
                                        long long minimum, long long maximum) {
  // Range checking happens inside ParseDecimal; the leading minus is allowed so ranges below zero
  // can be accepted.
  const std::optional<long long> value =
      platform::ParseDecimal<long long>(text, {.minus = true}, minimum, maximum);
  if (!value) {
    return Error{what + " must be a whole number from " + std::to_string(minimum) + " to " +
                     std::to_string(maximum) + ", not '" + text + "'",
                 2};
  }
  return *value;
}

}  // namespace tunehaul::cli
