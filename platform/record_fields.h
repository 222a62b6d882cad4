// The fixed-size, zero-terminated UTF-16 text fields of the engines' parameter and status
// records (the download core's and the engines' own), read and written safely: a text that does not
// fit is refused (or cut, where cutting is harmless), and reading never runs past the field.
#pragma once

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>

namespace platform {

// Copies `text` into the field; false when it does not fit or holds a NUL (the field is left
// untouched).
template <std::size_t N>
bool CopyField(char16_t (&field)[N], std::u16string_view text) {
  if (text.size() >= N || text.find(u'\0') != std::u16string_view::npos) return false;
  std::fill(std::begin(field), std::end(field), u'\0');
  std::copy(text.begin(), text.end(), field);
  return true;
}

// Copies as much of `text` as fits (for texts that are not paths).
template <std::size_t N>
void CopyFieldCut(char16_t (&field)[N], std::u16string_view text) {
  text = text.substr(0, std::min(text.find(u'\0'), N - 1));
  std::fill(std::begin(field), std::end(field), u'\0');
  std::copy(text.begin(), text.end(), field);
}

// The field's text up to its first NUL (all of it when it has none).
template <std::size_t N>
std::u16string FieldText(const char16_t (&field)[N]) {
  std::size_t n = 0;
  while (n < N && field[n] != u'\0') ++n;
  return std::u16string(field, n);
}

}  // namespace platform
