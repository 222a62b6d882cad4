// Links and file names: what the engine accepts as a link, and how a name given by a server or a
// URL becomes a safe file name inside the target folder.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace p2sdrv {

// The URL to fetch for a link: an http, https or ftp URL as it is, or "zipfetch://" followed by
// one. Anything else (another scheme, no host, a malformed URL) is an error with a reason.
platform::Result<std::string> ResolveLink(std::string_view link);

// The file name a Content-Disposition header carries (filename* in UTF-8 preferred over
// filename), not yet made safe; empty when there is none.
std::string NameFromContentDisposition(std::string_view header);

// The last path segment of a URL, percent-decoded, not yet made safe; empty when there is none.
std::string NameFromUrl(std::string_view url);

// A name safe to create inside the target folder: only the part after the last '/' or '\', no
// control characters, no "." or "..", no leading or trailing blanks, valid UTF-8, at most
// kMaxNameBytes bytes (the stem is shortened, the extension kept). Never empty: a name with
// nothing left becomes kFallbackName.
std::string SafeFileName(std::string_view raw);

// The safe name of the first candidate that has a usable one (in order of preference: the
// name asked for, the server's, the URL's); kFallbackName when none has.
std::string FirstSafeName(std::initializer_list<std::string_view> candidates);

// "stem(n).ext" for n > 0; the name itself for n == 0.
std::string NumberedName(const std::string& name, int n);

}  // namespace p2sdrv
