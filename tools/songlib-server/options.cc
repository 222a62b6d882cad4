/*
 * Turns the arguments after the program name into ServerOptions, starting from the defaults in
 * constants.h and letting each option overwrite its field in the order given, so a repeated option
 * keeps its last value; only --fault collects every rule it is given. The flags --help, -h,
 * --quiet and --no-control take no value, and every other "--" option consumes the next argument.
 * Integer gives each numeric option the same range check and error text, and the parse stops at
 * the first bad argument. After the loop, a web and download port that would clash are refused.
 */
#include "tools/songlib-server/options.h"

#include <limits>
#include <optional>

#include "platform/text.h"
#include "tools/songlib-server/constants.h"

namespace songlib {
namespace {

// Accepts a leading minus and checks the inclusive range [min, max]; e.g. "--port 70000" fails
// with "--port needs a whole number from 0 to 65535, not '70000'".
platform::Result<long long> Integer(const std::string& option, const std::string& text,
                                    long long min, long long max) {
  const std::optional<long long> value =
      platform::ParseDecimal<long long>(text, {.minus = true}, min, max);
  if (!value) {
    return platform::Error{option + " needs a whole number from " + std::to_string(min) + " to " +
                           std::to_string(max) + ", not '" + text + "'"};
  }
  return *value;
}

}  // namespace

std::string UsageText() {
  return "usage: songlib-server [options]\n"
         "  --host ADDR            listen on ADDR (default 127.0.0.1)\n"
         "  --port N               web server port (default 8080; 0 picks a free port)\n"
         "  --download-port N|none download server port (default 8034; 0 picks a free port;\n"
         "                         none serves the download role on the web port)\n"
         "  --public-host NAME     host name written into song links (default: ADDR)\n"
         "  --seed N               catalogue seed (default 20261212)\n"
         "  --songs N              number of songs, 1 to 100000 (default 360)\n"
         "  --size-scale N         multiply every song file's size by N, 1 to 1000\n"
         "  --speed N              the speed poll's reply (default 0: no limit)\n"
         "  --notice-time N        the notice's version stamp (default 1)\n"
         "  --notice-url URL       the page the notice shows (default: /notice/1.html here)\n"
         "  --notice-type N        the notice's kind (default 0)\n"
         "  --fault RULE           a fault rule, key=value,... (repeatable); keys: path, delay,\n"
         "                         status, location, drop, json, chunked, piece, slow, count\n"
         "  --log FILE             request log, one JSON line each ('-' = standard output)\n"
         "  --quiet                no request log\n"
         "  --deployment-out FILE  write a deployment file that points the client here\n"
         "  --keepalive SECONDS    idle keep-alive time of a connection (default 120)\n"
         "  --no-control           turn off the /_control/ endpoints\n"
         "  --help                 this text\n";
}

platform::Result<ServerOptions> ParseOptions(const std::vector<std::string>& args) {
  ServerOptions options;
  options.host = std::string(kDefaultHost);
  options.webPort = kDefaultWebPort;
  options.downloadPort = kDefaultDownloadPort;
  options.seed = kDefaultSeed;
  options.songCount = kDefaultSongCount;

  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--help" || arg == "-h") {
      options.help = true;
      continue;
    }
    // Order matters with --log: "--log f --quiet" ends with no log, while "--quiet --log f" logs
    // to f.
    if (arg == "--quiet") {
      options.logPath.clear();
      continue;
    }
    if (arg == "--no-control") {
      options.control = false;
      continue;
    }
    // Single-dash words other than -h and any bare word land here, so a stray value is reported
    // rather than skipped.
    if (arg.rfind("--", 0) != 0) return platform::Error{"unexpected argument '" + arg + "'"};
    // A value-taking option given last is an error instead of a read past the end of args.
    if (i + 1 >= args.size()) return platform::Error{arg + " needs a value"};
    const std::string& value = args[++i];
    // Starts as a success so that options without a number pass the shared check at the end of the
    // loop.
    platform::Result<long long> number = 0LL;
    if (arg == "--host") {
      if (value.empty()) return platform::Error{"--host needs an address"};
      options.host = value;
    } else if (arg == "--public-host") {
      options.publicHost = value;
    } else if (arg == "--port") {
      number = Integer(arg, value, 0, 65535);
      if (number) options.webPort = static_cast<int>(*number);
    } else if (arg == "--download-port") {
      if (value == "none") {
        options.downloadPort.reset();
      } else {
        number = Integer(arg, value, 0, 65535);
        if (number) options.downloadPort = static_cast<int>(*number);
      }
    } else if (arg == "--seed") {
      // The upper bound is the largest long long, because Integer parses a signed value; seeds
      // above it cannot be given here.
      number = Integer(arg, value, 0, std::numeric_limits<long long>::max());
      if (number) options.seed = static_cast<std::uint64_t>(*number);
    } else if (arg == "--songs") {
      number = Integer(arg, value, 1, 100000);
      if (number) options.songCount = static_cast<int>(*number);
    } else if (arg == "--size-scale") {
      number = Integer(arg, value, 1, 1000);
      if (number) options.sizeScale = static_cast<std::uint64_t>(*number);
    } else if (arg == "--speed") {
      number = Integer(arg, value, -2147483648LL, 2147483647LL);
      // The value is only checked as a 32-bit whole number; the text itself is kept as typed,
      // because the replies carry it as a string.
      if (number) options.speed = value;
    } else if (arg == "--notice-time") {
      number = Integer(arg, value, 0, 2147483647LL);
      if (number) options.noticeTime = value;
    } else if (arg == "--notice-type") {
      number = Integer(arg, value, 0, 2147483647LL);
      if (number) options.noticeType = value;
    } else if (arg == "--notice-url") {
      options.noticeUrl = value;
    } else if (arg == "--fault") {
      platform::Result<FaultRule> rule = ParseFaultText(value);
      if (!rule) return platform::Error{"--fault: " + rule.error().message};
      options.faults.push_back(*rule);
    } else if (arg == "--log") {
      if (value.empty()) return platform::Error{"--log needs a file name or '-'"};
      options.logPath = value;
    } else if (arg == "--deployment-out") {
      if (value.empty()) return platform::Error{"--deployment-out needs a file name"};
      options.deploymentOut = value;
    } else if (arg == "--keepalive") {
      number = Integer(arg, value, 0, 300);
      if (number) options.keepAliveSeconds = static_cast<int>(*number);
    } else {
      return platform::Error{"unknown option '" + arg + "'"};
    }
    // One check for every numeric option; the field was left unchanged when the number failed.
    if (!number) return number.error();
  }
  // Port 0 on both sides is allowed because each listener then gets its own free port, and "none"
  // is allowed because one listener serves both roles; e.g. "--port 8080 --download-port 8080" is
  // refused.
  if (options.downloadPort && *options.downloadPort != 0 &&
      *options.downloadPort == options.webPort) {
    return platform::Error{
        "--port and --download-port name the same port; use --download-port "
        "none to serve both roles on one port"};
  }
  return options;
}

}  // namespace songlib
