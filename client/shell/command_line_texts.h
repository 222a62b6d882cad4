// The fixed texts of the command-line parser and of the client's options: option names, help
// texts and every error message, kept here so each is written once.
#pragma once

#include <cstdint>

#include "platform/text.h"

namespace tunehaul::cmdline {

// --- The client's options ---------------------------------------------------------------------

inline constexpr platform::WStringView kStatisticsName = u"statistics";
// Typed after "-" or "/" and matched in any letter case, since the client never turns case
// sensitivity on.
inline constexpr platform::WStringView kAddAutoLinkName = u"addautolink";
inline constexpr platform::WStringView kStartupName = u"startup";
inline constexpr platform::WStringView kMinimizeName = u"minimize";

// The placeholder between kValueOpen and kValueClose in the usage texts of both value options.
inline constexpr platform::WStringView kValueName = u"value";

// "Install statistics".
inline constexpr platform::WStringView kStatisticsHelp = u"安装统计";
// "Start minimised, not shown on the desktop".
inline constexpr platform::WStringView kMinimizeHelp = u"最小化启动，不在桌面显示";
// "Start the software after installation".
inline constexpr platform::WStringView kStartupHelp = u"安装完成后启动软件";
inline constexpr platform::WStringView kAddAutoLinkHelp = u"";

// Compared exactly during validation, so only these lower-case spellings pass.
inline constexpr platform::WStringView kStatisticsInstall = u"install";
inline constexpr platform::WStringView kStatisticsUninstall = u"uninstall";
inline constexpr platform::WStringView kStatisticsReinstall = u"reinstall";
// Listed among the allowed values as well, so an omitted statistics option still validates.
inline constexpr platform::WStringView kStatisticsDefault = kStatisticsInstall;

// --- Parse errors: prefix + subject + suffix ----------------------------------------------------

// "Unsupported command-line argument '<token>'."
inline constexpr platform::WStringView kUnsupportedArgumentPrefix = u"不支持的命令行参数 '";
inline constexpr platform::WStringView kUnsupportedArgumentSuffix = u"'.";

// Messages about a known option use its first name as subject, as in "Argument 'startup' already
// present."
inline constexpr platform::WStringView kArgumentPrefix = u"Argument '";
inline constexpr platform::WStringView kExpectsParameterSuffix = u"' expects a parameter.";
inline constexpr platform::WStringView kCannotAcceptAnotherInfix =
    u"' cannot accept another parameter: '";
inline constexpr platform::WStringView kCannotAcceptInfix = u"' cannot accept parameter: '";
inline constexpr platform::WStringView kValueSuffix = u"'.";
inline constexpr platform::WStringView kAlreadyPresentSuffix = u"' already present.";

// "Wrong argument '<first name>'."
inline constexpr platform::WStringView kWrongArgumentPrefix = u"错误的参数 '";
inline constexpr platform::WStringView kWrongArgumentSuffix = u"'.";

// --- Response-file errors -----------------------------------------------------------------------

inline constexpr platform::WStringView kFileNotFoundPrefix = u"File not found: ";
// File messages name the absolute, normalised path, except the not-found message, which repeats
// the name as typed.
inline constexpr platform::WStringView kOpenFailedPrefix = u"Failed to open file ";
inline constexpr platform::WStringView kFileInfoFailedPrefix =
    u"Failed to get file information for ";
inline constexpr platform::WStringView kFilePrefix = u"File ";
// Used both when the size query and when the bounded read find the file too large.
inline constexpr platform::WStringView kTooLargeSuffix = u" is too large";
inline constexpr platform::WStringView kBigEndianSuffix = u" is in big-endian unicode format";
inline constexpr platform::WStringView kConvertFailedPrefix =
    u"Failed to convert character data from file ";
inline constexpr platform::WStringView kConvertFailedSuffix = u".";
inline constexpr platform::WStringView kNestedTooDeeplyPrefix =
    u"Response files nested too deeply: ";

// --- Usage texts (built on demand; the client itself never shows one) ---------------------------

inline constexpr platform::WStringView kOptionPrefix = u"-";
inline constexpr platform::WStringView kNameSeparator = u"|";
inline constexpr platform::WStringView kValueOpen = u"<";
inline constexpr platform::WStringView kValueClose = u">";
inline constexpr platform::WStringView kOptionalOpen = u"[";
inline constexpr platform::WStringView kOptionalClose = u"]";
inline constexpr platform::WStringView kRepeat = u" ...";
// Two blanks separate a synopsis from its help text, and the restricted values from the rest of
// their line.
inline constexpr platform::WStringView kHelpSeparator = u"  ";
inline constexpr platform::WStringView kDefaultPrefix = u" (default: ";
inline constexpr platform::WStringView kDefaultSuffix = u")";
inline constexpr platform::WStringView kChoiceOpen = u"{";
inline constexpr platform::WStringView kChoiceClose = u"}";
// Each described allowed value starts its own line, indented by four blanks.
inline constexpr platform::WStringView kAllowedValueIndent = u"\n    ";
inline constexpr platform::WStringView kAllowedValueSeparator = u": ";

}  // namespace tunehaul::cmdline
