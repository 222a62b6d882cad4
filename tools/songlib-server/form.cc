/*
 * Decodes query strings and form bodies into a multimap of decoded keys and values. ParseForm
 * splits the text into pairs and decodes each side with PercentDecode, and FormValue reads the
 * first value sent for a key.
 */
#include "tools/songlib-server/form.h"

#include "platform/text.h"

namespace songlib {

std::string PercentDecode(std::string_view text, bool plusIsBlank) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Needs two more characters after "%"; a "%4" at the end or a "%zz" is copied as it stands.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = platform::HexDigitValue(text[i + 1]);
      const int low = platform::HexDigitValue(text[i + 2]);
      if (high >= 0 && low >= 0) {
        // "%41" yields "A", and both hex digits are consumed.
        out += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    out += plusIsBlank && text[i] == '+' ? ' ' : text[i];
  }
  return out;
}

std::multimap<std::string, std::string> ParseForm(std::string_view text, bool plusIsBlank) {
  std::multimap<std::string, std::string> form;
  while (!text.empty()) {
    const std::size_t amp = text.find('&');
    const std::string_view pair = text.substr(0, amp);
    // Empty pairs from "&&" or a trailing "&" are skipped. Key and value are decoded separately,
    // so an escaped "=" or "&" stays inside the text.
    if (!pair.empty()) {
      const std::size_t eq = pair.find('=');
      const std::string_view key = pair.substr(0, eq);
      const std::string_view value = eq == std::string_view::npos ? "" : pair.substr(eq + 1);
      form.emplace(PercentDecode(key, plusIsBlank), PercentDecode(value, plusIsBlank));
    }
    if (amp == std::string_view::npos) break;
    text.remove_prefix(amp + 1);
  }
  return form;
}

std::string FormValue(const std::multimap<std::string, std::string>& form, const std::string& key) {
  // Equal keys keep their insertion order, so the lower bound is the first one sent.
  const auto it = form.lower_bound(key);
  return it == form.end() || it->first != key ? std::string() : it->second;
}

}  // namespace songlib
