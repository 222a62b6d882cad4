// Query strings and form bodies as the client sends them: "key=value" pairs joined by "&", with
// "%XX" escapes. A "+" stands for itself, because the client sends "+" unescaped in download
// references and writes blanks as "%20".
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace songlib {

// Decodes "%XX" escapes (either case of hex digits); a "%" not followed by two hex digits stays
// as it is. With `plusIsBlank`, "+" becomes a blank, as browsers encode forms.
std::string PercentDecode(std::string_view text, bool plusIsBlank = false);

// Splits at "&" and at the first "=" of each pair, then decodes both sides. The first value of a
// repeated key wins. A pair without "=" has an empty value.
std::multimap<std::string, std::string> ParseForm(std::string_view text, bool plusIsBlank = false);

// The first value of `key`, or empty text.
std::string FormValue(const std::multimap<std::string, std::string>& form, const std::string& key);

}  // namespace songlib
