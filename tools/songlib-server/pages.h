// The HTML pages of the song library's web site that the client opens in a browser: help (with
// the membership and payment section "#pay"), registration, and the notice pages.
#pragma once

#include <string>
#include <string_view>

namespace songlib {

std::string HelpPage();
// The registration form; `message` (already HTML-safe or empty) is shown above it.
std::string RegisterPage(std::string_view message);
// A notice page; `name` is the last path segment, shown escaped.
std::string NoticePage(std::string_view name);

// Escapes &, <, >, " and ' for HTML text.
std::string HtmlEscape(std::string_view text);

}  // namespace songlib
