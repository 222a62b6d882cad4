/*
 * Implements the option types and the parser that fills them from one command-line string. Parse
 * hands the text to ParseText, which tokenises it and routes each token: a "-" or "/" prefix goes
 * to a named option, "@" to a response file, anything else to the first positional option still
 * taking values. After all tokens, every registered option is asked IsValid. A response file is
 * read, decoded to UTF-16 with its line breaks made blanks, and parsed by a recursive ParseText
 * with its own folder as base and depth one higher. Options keep their own state (present bit,
 * values); the parser holds only pointers to them and the latest error message.
 */
#include "client/shell/command_line.h"

#include <cerrno>
#include <string>
#include <system_error>

#include "client/shell/command_line_texts.h"
#include "platform/file_io.h"

namespace tunehaul {
namespace {

namespace fs = std::filesystem;
using platform::WString;
using platform::WStringView;

// Concatenates the views in order; every message and usage text is built from prefix, subject and
// suffix pieces this way.
WString Cat(std::initializer_list<WStringView> parts) {
  WString out;
  for (WStringView part : parts) out.append(part);
  return out;
}

// The same four characters BuildCommandLineString quotes around, so an argument holding one
// survives as one token.
bool IsSeparator(char16_t c) {
  return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r';
}

// Reads the byte as 0..255 so comparisons with 0xFF and 0xFE hold where char is signed.
unsigned char ByteAt(const std::string& bytes, size_t i) {
  return static_cast<unsigned char>(bytes[i]);
}

// Reads a response file's text. `shown` is the path as messages name it. On failure returns
// false with the message in `error`.
bool ReadResponseFile(const fs::path& path, const WString& shown, WString& text, WString& error) {
  // Asking for the size first also refuses anything that is not a regular file (a FIFO would
  // block the reader, a device never ends) before it is opened.
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(path, ec);
  if (ec) {
    error = Cat({cmdline::kFileInfoFailedPrefix, shown});
    return false;
  }
  // The limit is 2^32, so equality already counts as too large and at most 4294967295 bytes pass.
  if (size >= CommandLineParser::kResponseFileSizeLimit) {
    error = Cat({cmdline::kFilePrefix, shown, cmdline::kTooLargeSuffix});
    return false;
  }
  text.clear();
  // An empty file gives empty text and no tokens, which then parses successfully.
  if (size == 0) return true;

  // Reads at most limit − 1 bytes, the same bound as the size check; an EFBIG error is reported as
  // too large, any other error as an open failure.
  auto read = platform::ReadFileBounded(path, CommandLineParser::kResponseFileSizeLimit - 1);
  if (!read) {
    error = read.error().code == EFBIG
                ? Cat({cmdline::kFilePrefix, shown, cmdline::kTooLargeSuffix})
                : Cat({cmdline::kOpenFailedPrefix, shown});
    return false;
  }
  const std::string& bytes = read.value();
  // The first two bytes pick the decoding: FF FE means UTF-16 little-endian, FE FF is refused,
  // anything else is read as UTF-8.
  if (bytes.size() >= 2 && ByteAt(bytes, 0) == 0xFF && ByteAt(bytes, 1) == 0xFE) {
    // UTF-16 little-endian after its byte-order mark; a file of the mark alone is empty text.
    text = platform::DecodeUtf16Le(std::string_view(bytes).substr(2));
  } else if (bytes.size() >= 2 && ByteAt(bytes, 0) == 0xFE && ByteAt(bytes, 1) == 0xFF) {
    error = Cat({cmdline::kFilePrefix, shown, cmdline::kBigEndianSuffix});
    return false;
  } else {
    // The system's ANSI code page, which is UTF-8; malformed bytes refuse the whole file.
    std::string_view ansi = bytes;
    // A UTF-8 signature marks the encoding; it is not part of the text.
    if (ansi.starts_with("\xEF\xBB\xBF")) ansi.remove_prefix(3);
    auto wide = platform::Utf8ToWideStrict(ansi);
    if (!wide) {
      error = Cat({cmdline::kConvertFailedPrefix, shown, cmdline::kConvertFailedSuffix});
      return false;
    }
    text = std::move(*wide);
  }
  // Tokenize already splits on CR and LF outside quotes; turning them into blanks matters inside
  // quotes, where a value spanning lines keeps a blank where the break was.
  for (char16_t& c : text) {
    if (c == u'\r' || c == u'\n') c = u' ';
  }
  return true;
}

}  // namespace

// --- Argument -----------------------------------------------------------------------------------

Argument::Argument(std::vector<WString> names, WString description)
    : names_(std::move(names)), description_(std::move(description)) {}

Argument::~Argument() = default;

// Touches only the case bit, leaving the present bit; the mask is cast back because ~ promotes to
// int.
void Argument::SetCaseSensitive(bool caseSensitive) {
  if (caseSensitive) {
    flags_ |= kCaseSensitive;
  } else {
    flags_ &= static_cast<std::uint8_t>(~kCaseSensitive);
  }
}

// A nameless option gets a function-local static empty string, so the returned reference stays
// valid after the call.
const WString& Argument::FirstName() const {
  static const WString kNoName;
  return names_.empty() ? kNoName : names_.front();
}

// Each name is compared in turn, exactly or ignoring case according to this option's own bit; the
// first match ends the search.
bool Argument::MatchesName(WStringView name) const {
  for (const WString& candidate : names_) {
    if (IsCaseSensitive() ? candidate == name : platform::EqualsIgnoreCase(candidate, name)) {
      return true;
    }
  }
  return false;
}

// Example: names {"a","b"} give "-a|-b"; no names give an empty string.
WString Argument::NamesUsage() const {
  WString out;
  for (const WString& name : names_) {
    if (!out.empty()) out += cmdline::kNameSeparator;
    out += cmdline::kOptionPrefix;
    out += name;
  }
  return out;
}

// --- FlagArg ------------------------------------------------------------------------------------

FlagArg::FlagArg(std::vector<WString> names, WString description)
    : Argument(std::move(names), std::move(description)) {}

// Absent simply means off, so a flag never fails validation.
bool FlagArg::IsValid() const {
  return true;
}
bool FlagArg::ExpectsValue() const {
  return false;
}
// Never has room for a value, so FindPositional never picks a flag; a repeated flag is refused in
// ParseText through the present bit instead.
bool FlagArg::CanAcceptValue() const {
  return false;
}
bool FlagArg::AcceptValue(const WString& /*token*/) {
  return false;
}

// Example: the flag "startup" shows as "[-startup]".
WString FlagArg::Usage() const {
  return Cat({cmdline::kOptionalOpen, NamesUsage(), cmdline::kOptionalClose});
}

WString FlagArg::Description() const {
  return Cat({NamesUsage(), cmdline::kHelpSeparator, helpText()});
}

// --- ValueArg -----------------------------------------------------------------------------------

ValueArg::ValueArg(std::vector<WString> names, WString description, WString valueName)
    : Argument(std::move(names), std::move(description)), valueName_(std::move(valueName)) {}

// Valid once given, or when a default stands in for the missing value.
bool ValueArg::IsValid() const {
  return hasDefault_ || IsPresent();
}
bool ValueArg::ExpectsValue() const {
  return true;
}
bool ValueArg::CanAcceptValue() const {
  // Only one value: a second "-name x" fails in ParseText with the cannot-accept-another message.
  return !IsPresent();
}

// Replaces the default and accepts any token; restrictions are checked later by IsValid.
bool ValueArg::AcceptValue(const WString& token) {
  value_ = token;
  return true;
}

// The current value is reset to the default too, so calling this after a parse discards the parsed
// value.
void ValueArg::SetDefault(WString value) {
  hasDefault_ = true;
  defaultValue_ = std::move(value);
  value_ = defaultValue_;
}

// Example: "-statistics <value>", wrapped as "[-statistics <value>]" when a default lets it be
// omitted.
WString ValueArg::Usage() const {
  WString synopsis =
      Cat({NamesUsage(), u" ", cmdline::kValueOpen, valueName_, cmdline::kValueClose});
  if (!hasDefault_) return synopsis;
  return Cat({cmdline::kOptionalOpen, synopsis, cmdline::kOptionalClose});
}

WString ValueArg::Description() const {
  WString line = Cat({NamesUsage(), u" ", cmdline::kValueOpen, valueName_, cmdline::kValueClose,
                      cmdline::kHelpSeparator, helpText()});
  if (hasDefault_) line += Cat({cmdline::kDefaultPrefix, defaultValue_, cmdline::kDefaultSuffix});
  return line;
}

// --- RestrictedValueArg -------------------------------------------------------------------------

RestrictedValueArg::RestrictedValueArg(std::vector<WString> names, WString description,
                                       WString valueName)
    : ValueArg(std::move(names), std::move(description), std::move(valueName)) {}

// Checks the current value, parsed or default, with exact comparison, so "Install" fails even
// though option names match in any case by default; an empty list never validates.
bool RestrictedValueArg::IsValid() const {
  for (const auto& allowed : allowedValues_) {
    if (allowed.first == value()) return true;
  }
  return false;
}

WString RestrictedValueArg::Description() const {
  return Cat({ValueArg::Description(), cmdline::kHelpSeparator, AllowedValuesUsage()});
}

// Example with the client's three undescribed values: "{install|uninstall|reinstall}".
WString RestrictedValueArg::AllowedValuesUsage() const {
  WString out;
  if (anyWithoutDescription_) {
    out += cmdline::kChoiceOpen;
    for (size_t i = 0; i < allowedValues_.size(); ++i) {
      if (i > 0) out += cmdline::kNameSeparator;
      out += allowedValues_[i].first;
    }
    out += cmdline::kChoiceClose;
    return out;
  }
  for (const auto& [value, description] : allowedValues_) {
    out += Cat({cmdline::kAllowedValueIndent, value, cmdline::kAllowedValueSeparator, description});
  }
  return out;
}

void RestrictedValueArg::AddAllowedValue(WString value, WString description) {
  // One value without a description switches the whole list to the brace form, even if others are
  // described.
  if (description.empty()) anyWithoutDescription_ = true;
  allowedValues_.emplace_back(std::move(value), std::move(description));
}

// --- MultiValueArg ------------------------------------------------------------------------------

MultiValueArg::MultiValueArg(std::vector<WString> names, WString description, WString valueName)
    : Argument(std::move(names), std::move(description)), valueName_(std::move(valueName)) {}

// With a minimum of zero values, any count is valid.
bool MultiValueArg::IsValid() const {
  return true;
}
bool MultiValueArg::ExpectsValue() const {
  return true;
}
bool MultiValueArg::CanAcceptValue() const {
  return values_.size() != kMaxValues;
}

bool MultiValueArg::AcceptValue(const WString& token) {
  // Values are appended in command-line order; duplicates are kept.
  values_.push_back(token);
  return true;
}

// Example: "[-addautolink <value>] ...".
WString MultiValueArg::Usage() const {
  return Cat({cmdline::kOptionalOpen, NamesUsage(), u" ", cmdline::kValueOpen, valueName_,
              cmdline::kValueClose, cmdline::kOptionalClose, cmdline::kRepeat});
}

WString MultiValueArg::Description() const {
  return Cat({NamesUsage(), u" ", cmdline::kValueOpen, valueName_, cmdline::kValueClose,
              cmdline::kRepeat, cmdline::kHelpSeparator, helpText()});
}

// --- CommandLineParser --------------------------------------------------------------------------

CommandLineParser::CommandLineParser() = default;
CommandLineParser::~CommandLineParser() = default;

void CommandLineParser::Register(Kind kind, Argument& option) {
  // Keeps a raw pointer; lookups scan registrations in the order they were made.
  registrations_.emplace_back(kind, &option);
}

void CommandLineParser::EnableResponseFiles(bool enable) {
  if (enable) {
    flags_ |= kResponseFiles;
  } else {
    flags_ &= static_cast<std::uint8_t>(~kResponseFiles);
  }
}

// Example: a "b c" d gives a, b c and d; x"y z" gives the single token xy z, since a quote does
// not end a token. An unclosed quote runs to the end of the text.
std::vector<WString> CommandLineParser::Tokenize(WStringView commandLine, bool skipFirstToken) {
  std::vector<WString> tokens;
  WString current;
  bool quoted = false;
  for (char16_t c : commandLine) {
    if (c == u'"') {
      quoted = !quoted;
    } else if (!quoted && IsSeparator(c)) {
      if (!current.empty()) tokens.push_back(std::move(current));
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  if (!current.empty()) tokens.push_back(std::move(current));
  // Drops the program name; with no tokens there is nothing to drop.
  if (skipFirstToken && !tokens.empty()) tokens.erase(tokens.begin());
  return tokens;
}

bool CommandLineParser::Parse(WStringView commandLine, bool skipFirstToken) {
  // The empty base directory makes relative response-file paths resolve against the current
  // directory; depth 0 means no file is open yet.
  return ParseText(commandLine, skipFirstToken, fs::path(), 0);
}

// Keeps only the latest message and returns false, so callers can return its result directly.
bool CommandLineParser::Fail(WString message) {
  errorMessage_ = std::move(message);
  return false;
}

Argument* CommandLineParser::FindNamed(WStringView name) const {
  for (const auto& [kind, option] : registrations_) {
    if (kind == Kind::kNamed && option->MatchesName(name)) return option;
  }
  return nullptr;
}

// The first positional option that still takes a value wins; a full one is passed over so a later
// one can take the token.
Argument* CommandLineParser::FindPositional() const {
  for (const auto& [kind, option] : registrations_) {
    if (kind == Kind::kPositional && option->ExpectsValue() && option->CanAcceptValue()) {
      return option;
    }
  }
  return nullptr;
}

bool CommandLineParser::ParseText(WStringView text, bool skipFirstToken, const fs::path& baseDir,
                                  int depth) {
  // Cleared at every nesting level; any failure returns at once, so the failing level's message is
  // the one the caller sees.
  errorMessage_.clear();
  const std::vector<WString> tokens = Tokenize(text, skipFirstToken);
  for (size_t i = 0; i < tokens.size(); ++i) {
    const WString& token = tokens[i];
    Argument* option = nullptr;
    bool named = false;
    // A lone "-", "/" or "@" is shorter than two characters and goes to the positional option.
    if (token.size() >= 2 && (token[0] == u'-' || token[0] == u'/')) {
      // A doubled prefix leaves a name that starts with '-' or '/', which matches nothing.
      named = true;
      option = FindNamed(WStringView(token).substr(1));
    } else if (token.size() >= 2 && token[0] == u'@' && ResponseFilesEnabled()) {
      // The file's tokens, including their validation pass, are handled in full before the next
      // token here.
      if (!ProcessResponseFile(token, baseDir, depth)) return false;
      continue;
    } else {
      option = FindPositional();
    }
    // Reached for an unknown name, and for a bare token when no positional option still takes
    // values.
    if (option == nullptr) {
      return Fail(
          Cat({cmdline::kUnsupportedArgumentPrefix, token, cmdline::kUnsupportedArgumentSuffix}));
    }

    if (option->ExpectsValue()) {
      // A named option takes the next token as its value, whatever it looks like.
      const WString* value = &token;
      // Example: "-addautolink -x" stores "-x"; "-addautolink" as the last token fails with the
      // expects-a-parameter message.
      if (named) {
        if (i + 1 >= tokens.size()) {
          return Fail(Cat(
              {cmdline::kArgumentPrefix, option->FirstName(), cmdline::kExpectsParameterSuffix}));
        }
        // Advances past the value so it is not read again as a token of its own.
        value = &tokens[++i];
      }
      if (!option->CanAcceptValue()) {
        return Fail(Cat({cmdline::kArgumentPrefix, option->FirstName(),
                         cmdline::kCannotAcceptAnotherInfix, *value, cmdline::kValueSuffix}));
      }
      if (!option->AcceptValue(*value)) {
        return Fail(Cat({cmdline::kArgumentPrefix, option->FirstName(), cmdline::kCannotAcceptInfix,
                         *value, cmdline::kValueSuffix}));
      }
    } else if (option->IsPresent()) {
      // Only options without values are refused on repeat; value options are limited by
      // CanAcceptValue above.
      return Fail(
          Cat({cmdline::kArgumentPrefix, option->FirstName(), cmdline::kAlreadyPresentSuffix}));
    }
    // Set after the value is stored, so from here on a ValueArg reports IsPresent and refuses
    // further values.
    option->SetPresent();
  }

  // Runs at the end of every level, including each response file, over all registrations; an
  // option registered under both kinds is checked twice.
  for (const auto& registration : registrations_) {
    const Argument* option = registration.second;
    if (!option->IsValid()) {
      return Fail(
          Cat({cmdline::kWrongArgumentPrefix, option->FirstName(), cmdline::kWrongArgumentSuffix}));
    }
  }
  return true;
}

bool CommandLineParser::ProcessResponseFile(const WString& token, const fs::path& baseDir,
                                            int depth) {
  // Drops the "@"; the rest is the name as typed, quotes already removed by Tokenize.
  const WString pathText = token.substr(1);
  // A NUL would cut the name short at the OS boundary and name some other file.
  if (pathText.find(u'\0') != WString::npos) {
    return Fail(Cat({cmdline::kFileNotFoundPrefix, pathText}));
  }
  // A relative name resolves against the folder of the response file that holds it (or the
  // current directory on the command line itself). The folder is passed down explicitly rather
  // than made the process's current directory, which other threads share.
  const fs::path named = platform::ToPath(pathText);
  // Example: inside /r/a.rsp, "@sub/b.rsp" opens /r/sub/b.rsp.
  const fs::path located = baseDir.empty() ? named : baseDir / named;
  std::error_code ec;
  const fs::file_status status = fs::status(located, ec);
  // A status error, a missing file and a folder all give the same not-found message.
  if (ec || !fs::exists(status) || fs::is_directory(status)) {
    return Fail(Cat({cmdline::kFileNotFoundPrefix, pathText}));
  }
  // If absolute fails the located path is used as it is; normalising removes "." and ".." parts
  // from the shown name and from the next base folder.
  fs::path full = fs::absolute(located, ec);
  if (ec) full = located;
  full = full.lexically_normal();
  const WString shown = platform::FromPath(full);

  // Top-level text has depth 0 and each file adds one, so at most 10 files nest; an "@" inside the
  // tenth fails here before any reading.
  if (depth >= kMaxResponseFileDepth) {
    return Fail(Cat({cmdline::kNestedTooDeeplyPrefix, shown}));
  }
  WString text;
  WString error;
  if (!ReadResponseFile(full, shown, text, error)) return Fail(std::move(error));
  // The file's text is a command line of its own: its tokens are interpreted and every option
  // is validated again; that outcome is the outcome of the "@" token.
  return ParseText(text, false, full.parent_path(), depth + 1);
}

}  // namespace tunehaul
