// A small general command-line parser: options are `Argument` objects registered as named
// ("-name" or "/name") or positional, and the parser turns one command-line string into their
// present bits and values. Tokens of the form "@path" name response files whose text is parsed
// in place. A failed parse keeps the one message that explains it; options matched before the
// failure keep their values.
#pragma once

#include <cstdint>
#include <filesystem>
#include <utility>
#include <vector>

#include "platform/text.h"

namespace tunehaul {

// The abstract base of every option.
class Argument {
 public:
  static constexpr std::uint8_t kPresent = 0x01;        // matched on the command line
  static constexpr std::uint8_t kCaseSensitive = 0x02;  // names compare case-sensitively

  // Both flag bits start cleared: names match in any letter case. The first name is the one
  // used in messages.
  Argument(std::vector<platform::WString> names, platform::WString description);
  virtual ~Argument();
  Argument(const Argument&) = delete;
  Argument& operator=(const Argument&) = delete;

  // Asked for every registered option after all tokens are consumed.
  virtual bool IsValid() const = 0;
  // Whether the option takes a value.
  virtual bool ExpectsValue() const = 0;
  // Whether one more value may be given.
  virtual bool CanAcceptValue() const = 0;
  // Stores a value; false refuses it.
  virtual bool AcceptValue(const platform::WString& token) = 0;
  // The option's synopsis for a usage text.
  virtual platform::WString Usage() const = 0;
  // The option's help line for a usage text.
  virtual platform::WString Description() const = 0;

  bool IsPresent() const { return (flags_ & kPresent) != 0; }
  void SetPresent() { flags_ |= kPresent; }
  bool IsCaseSensitive() const { return (flags_ & kCaseSensitive) != 0; }
  void SetCaseSensitive(bool caseSensitive);
  std::uint8_t flags() const { return flags_; }

  const std::vector<platform::WString>& names() const { return names_; }
  // The name used in messages; empty for an option registered without names.
  const platform::WString& FirstName() const;
  const platform::WString& helpText() const { return description_; }

  // Whether `name` (without its '-' or '/') is one of this option's names.
  bool MatchesName(platform::WStringView name) const;

 protected:
  // "-a|-b", the names as they are typed.
  platform::WString NamesUsage() const;

 private:
  std::uint8_t flags_ = 0;
  std::vector<platform::WString> names_;
  platform::WString description_;
};

// An option without a value; given at most once.
class FlagArg : public Argument {
 public:
  FlagArg(std::vector<platform::WString> names, platform::WString description);

  bool IsValid() const override;
  bool ExpectsValue() const override;
  bool CanAcceptValue() const override;
  bool AcceptValue(const platform::WString& token) override;
  platform::WString Usage() const override;
  platform::WString Description() const override;
};

// An option with exactly one value. Without a default value it must be given.
class ValueArg : public Argument {
 public:
  ValueArg(std::vector<platform::WString> names, platform::WString description,
           platform::WString valueName);

  bool IsValid() const override;
  bool ExpectsValue() const override;
  bool CanAcceptValue() const override;
  bool AcceptValue(const platform::WString& token) override;
  platform::WString Usage() const override;
  platform::WString Description() const override;

  // Sets the default, which is also the current value until one is given.
  void SetDefault(platform::WString value);
  bool hasDefault() const { return hasDefault_; }
  const platform::WString& defaultValue() const { return defaultValue_; }
  const platform::WString& value() const { return value_; }
  const platform::WString& valueName() const { return valueName_; }

 private:
  platform::WString valueName_;
  bool hasDefault_ = false;
  platform::WString defaultValue_;
  platform::WString value_;
};

// A value option whose value must be one of a list (compared exactly). Any token is stored; the
// list is only checked when the parse validates its options.
class RestrictedValueArg : public ValueArg {
 public:
  RestrictedValueArg(std::vector<platform::WString> names, platform::WString description,
                     platform::WString valueName);

  bool IsValid() const override;
  platform::WString Description() const override;
  // The allowed values for a usage text: "{a|b}" when any has no description, otherwise one
  // indented "value: description" line each.
  virtual platform::WString AllowedValuesUsage() const;

  void AddAllowedValue(platform::WString value, platform::WString description);
  const std::vector<std::pair<platform::WString, platform::WString>>& allowedValues() const {
    return allowedValues_;
  }

 private:
  std::vector<std::pair<platform::WString, platform::WString>> allowedValues_;
  bool anyWithoutDescription_ = false;
};

// An option that collects any number of values.
class MultiValueArg : public Argument {
 public:
  static constexpr std::uint32_t kMinValues = 0;
  static constexpr std::uint32_t kMaxValues = 0xFFFFFFFF;

  MultiValueArg(std::vector<platform::WString> names, platform::WString description,
                platform::WString valueName);

  bool IsValid() const override;
  bool ExpectsValue() const override;
  bool CanAcceptValue() const override;
  bool AcceptValue(const platform::WString& token) override;
  platform::WString Usage() const override;
  platform::WString Description() const override;

  const std::vector<platform::WString>& values() const { return values_; }
  const platform::WString& valueName() const { return valueName_; }

 private:
  platform::WString valueName_;
  std::vector<platform::WString> values_;
};

class CommandLineParser {
 public:
  enum class Kind : std::uint8_t { kNamed = 0, kPositional = 1 };
  static constexpr std::uint8_t kResponseFiles = 0x01;
  // How many response files may be open inside one another; a file that names itself stops
  // here instead of recursing without end.
  static constexpr int kMaxResponseFileDepth = 10;
  // Response files of this size or more are refused.
  static constexpr std::uint64_t kResponseFileSizeLimit = std::uint64_t{1} << 32;

  CommandLineParser();
  virtual ~CommandLineParser();
  CommandLineParser(const CommandLineParser&) = delete;
  CommandLineParser& operator=(const CommandLineParser&) = delete;

  // Registers an option the parser borrows; it must outlive the parser's use. One option may be
  // registered under both kinds.
  void Register(Kind kind, Argument& option);
  void EnableResponseFiles(bool enable);
  bool ResponseFilesEnabled() const { return (flags_ & kResponseFiles) != 0; }

  // Tokenises and interprets `commandLine`, then validates every option. False on failure, with
  // the reason in ErrorMessage(); options matched before the failure stay present. Relative
  // response-file paths on the command line resolve against the current directory.
  bool Parse(platform::WStringView commandLine, bool skipFirstToken);
  const platform::WString& ErrorMessage() const { return errorMessage_; }

  // Splits a command-line string: double quotes toggle quoting and are dropped; blanks, tabs,
  // CR and LF outside quotes separate tokens; empty tokens are never emitted.
  static std::vector<platform::WString> Tokenize(platform::WStringView commandLine,
                                                 bool skipFirstToken);

  const std::vector<std::pair<Kind, Argument*>>& registrations() const { return registrations_; }

 private:
  // `baseDir` is the folder relative response-file paths resolve against (empty: the current
  // directory); `depth` is the number of response files open around this text.
  bool ParseText(platform::WStringView text, bool skipFirstToken,
                 const std::filesystem::path& baseDir, int depth);
  bool ProcessResponseFile(const platform::WString& token, const std::filesystem::path& baseDir,
                           int depth);
  Argument* FindNamed(platform::WStringView name) const;
  Argument* FindPositional() const;
  bool Fail(platform::WString message);

  std::vector<std::pair<Kind, Argument*>> registrations_;
  platform::WString errorMessage_;
  std::uint8_t flags_ = 0;
};

}  // namespace tunehaul
