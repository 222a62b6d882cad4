/*
 * Converts profile (INI) file bytes to and from UTF-16 text and keeps a parsed profile as preamble
 * lines plus sections that can be searched, edited and serialised again. Parse decodes the bytes
 * (UTF-16LE after an FF FE mark, otherwise UTF-8 with stray bytes kept as U+DC80..U+DCFF escapes),
 * splits the lines and fills sections_, sectionIndex_ and units_. Every edit keeps those three in
 * step, and Serialize walks the same structure to rebuild the bytes. Key look-ups go through
 * FindKeyLine, which builds a per-section key index lazily once a section is large. ProfileWriter
 * skips the document and appends the same layout straight to a byte string, normalising and
 * checking each name and value before it writes any bytes.
 */
#include "platform/profile_format.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace platform {
namespace {

constexpr char16_t kReplacement = 0xFFFD;
constexpr char16_t kEscapeBase = 0xDC00;  // byte b (0x80..0xFF) that is not UTF-8 -> U+DC00 + b
constexpr std::string_view kUtf16Bom = "\xFF\xFE";
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
// Every line that Serialize and ProfileWriter write ends with CR LF, so units_ counts two units
// per line for it.
constexpr std::u16string_view kLineEnd = u"\r\n";

// The blanks around names, values and lines: blank, tab, vertical tab and form feed.
constexpr WStringView kProfileBlanks = u" \t\v\f";
bool IsHighSurrogate(char16_t c) {
  return c >= 0xD800 && c <= 0xDBFF;
}
// The escape range U+DC80..U+DCFF lies inside this range, so any test for escapes has to come
// before this one.
bool IsLowSurrogate(char16_t c) {
  return c >= 0xDC00 && c <= 0xDFFF;
}

// Text that came from a C string ends at its first NUL, and everything after it is dropped; text
// without a NUL comes back whole.
WStringView CutAtNul(WStringView text) {
  size_t nul = text.find(u'\0');
  return nul == WStringView::npos ? text : text.substr(0, nul);
}

// The default bounds 0x80..0xBF are those of any continuation byte; Utf8SequenceLength narrows
// them for the second byte only.
bool IsContinuation(unsigned char b, unsigned char low = 0x80, unsigned char high = 0xBF) {
  return b >= low && b <= high;
}

// Length of the well-formed UTF-8 sequence at the start of `bytes`, 0 when there is none.
size_t Utf8SequenceLength(std::string_view bytes) {
  auto at = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
  unsigned char b0 = at(0);
  if (b0 < 0x80) return 1;
  size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // range of the second byte
  // C0 and C1 are refused as lead bytes because they could only start overlong two-byte forms;
  // F5..FF and lone continuation bytes fall to the else branch.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    if (b0 == 0xE0) low = 0xA0;   // no overlong forms
    if (b0 == 0xED) high = 0x9F;  // no encoded surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    if (b0 == 0xF0) low = 0x90;   // no overlong forms
    if (b0 == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  // The size test comes first, so at(1) and later bytes are read only when the whole sequence is
  // present, and a sequence cut short by the end gives 0. E0 80 80 fails here because 0x80 is
  // below 0xA0, and it decodes as three escapes.
  if (bytes.size() < length || !IsContinuation(at(1), low, high)) return 0;
  for (size_t i = 2; i < length; ++i) {
    if (!IsContinuation(at(i))) return 0;
  }
  return length;
}

// UTF-8 to UTF-16, each byte of an ill-formed sequence kept as an escape.
WString DecodeAnsi(std::string_view bytes) {
  WString out;
  // UTF-16 never needs more units than UTF-8 has bytes (a four-byte sequence gives two units), so
  // this reserve covers the whole result.
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    size_t length = Utf8SequenceLength(bytes.substr(i));
    auto b = [&](size_t k) {
      return static_cast<char32_t>(static_cast<unsigned char>(bytes[i + k]));
    };
    // An ill-formed byte advances by one byte only, so decoding picks up again at the next byte:
    // byte 0xC0 becomes U+DCC0, and EncodeAnsi turns that unit back into 0xC0.
    if (length == 0) {
      out.push_back(static_cast<char16_t>(kEscapeBase + b(0)));
      i += 1;
      continue;
    }
    char32_t cp = 0;
    if (length == 1) cp = b(0);
    if (length == 2) cp = ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    if (length == 3) cp = ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    if (length == 4) {
      cp = ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
    }
    // Code points above U+FFFF become a surrogate pair: F0 9F 98 80 gives 0x1F600, minus 0x10000
    // is 0xF600, so the pair is U+D83D U+DE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += length;
  }
  return out;
}

// UTF-16 to UTF-8; escapes give back their byte, other unpaired surrogates become U+FFFD.
std::string EncodeAnsi(WStringView text) {
  std::string out;
  out.reserve(text.size() + text.size() / 2);
  auto put = [&](char32_t v) { out.push_back(static_cast<char>(v)); };
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    // A valid pair is joined first, so a low surrogate that follows a high one is never taken as
    // an escape on its own.
    if (IsHighSurrogate(text[i]) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= kEscapeBase + 0x80 && c <= kEscapeBase + 0xFF) {
      put(c - kEscapeBase);
      continue;
    } else if (IsHighSurrogate(text[i]) || IsLowSurrogate(text[i])) {
      c = kReplacement;
    }
    if (c < 0x80) {
      put(c);
      continue;
    }
    // The lead byte and the continuation bytes are written from the top bits down: U+00E9 gives C3
    // A9, U+20AC gives E2 82 AC, and the joined pair U+1F600 gives F0 9F 98 80.
    if (c < 0x800) {
      put(0xC0 | (c >> 6));
    } else {
      if (c < 0x10000) {
        put(0xE0 | (c >> 12));
      } else {
        put(0xF0 | (c >> 18));
        put(0x80 | ((c >> 12) & 0x3F));
      }
      put(0x80 | ((c >> 6) & 0x3F));
    }
    put(0x80 | (c & 0x3F));
  }
  return out;
}

}  // namespace

ProfileTextError CheckProfileSection(WStringView section) {
  // The first failing check decides the error, so a name holding both a line break and ']' reports
  // kLineBreak. NUL and edge blanks are not looked at here.
  if (section.find_first_of(u"\r\n") != WStringView::npos) return ProfileTextError::kLineBreak;
  if (section.find(u']') != WStringView::npos) return ProfileTextError::kBracketInSection;
  return ProfileTextError::kNone;
}

ProfileTextError CheckProfileKey(WStringView key) {
  if (key.find_first_of(u"\r\n") != WStringView::npos) return ProfileTextError::kLineBreak;
  if (key.find(u'=') != WStringView::npos) return ProfileTextError::kEqualsInKey;
  // '[' or ';' matters only at the start, where Parse would read the line as a header or a
  // comment; an empty key passes every check.
  if (!key.empty() && (key.front() == u'[' || key.front() == u';')) {
    return ProfileTextError::kKeyLooksLikeHeader;
  }
  return ProfileTextError::kNone;
}

// A value may hold '=', '[', ']' and ';' anywhere, because Parse splits a line at its first '='
// only.
ProfileTextError CheckProfileValue(WStringView value) {
  if (value.find_first_of(u"\r\n") != WStringView::npos) return ProfileTextError::kLineBreak;
  return ProfileTextError::kNone;
}

// The switch names every enumerator; the trailing string covers a value cast from outside the
// enum's range.
const char* DescribeProfileTextError(ProfileTextError error) {
  switch (error) {
    case ProfileTextError::kNone:
      return "no error";
    case ProfileTextError::kLineBreak:
      return "a profile name or value cannot hold a line break";
    case ProfileTextError::kBracketInSection:
      return "a profile section name cannot hold ']'";
    case ProfileTextError::kEqualsInKey:
      return "a profile key cannot hold '='";
    case ProfileTextError::kKeyLooksLikeHeader:
      return "a profile key cannot start with '[' or ';'";
  }
  return "unknown error";
}

// Cutting at the NUL comes before trimming, so blanks left in front of the NUL are trimmed too: "
// Main \0x" becomes "Main".
WString NormalizeProfileName(WStringView name) {
  return WString(Trim(ReplaceUnpairedSurrogates(CutAtNul(name)), kProfileBlanks, kProfileBlanks));
}

// Tests, without building a string, the three things NormalizeProfileName changes: a blank at
// either end, a NUL, or any surrogate. A name that holds even a valid pair returns false.
bool IsNormalProfileName(WStringView name) {
  if (!name.empty() && (kProfileBlanks.find(name.front()) != WStringView::npos ||
                        kProfileBlanks.find(name.back()) != WStringView::npos)) {
    return false;
  }
  return std::none_of(name.begin(), name.end(), [](char16_t c) {
    return c == u'\0' || IsHighSurrogate(c) || IsLowSurrogate(c);
  });
}

// Unlike names, values keep their edge blanks; ProfileValueForRead trims them when the value is
// read.
WString NormalizeProfileValue(WStringView value) {
  return ReplaceUnpairedSurrogates(CutAtNul(value));
}

// Trimming comes before quote removal, so blanks inside the quotes survive: stored ' a b ' reads
// as " a b ". One pair is removed only when both ends match, so "x' stays as stored.
WString ProfileValueForRead(WStringView stored) {
  WStringView value = Trim(CutAtNul(stored), kProfileBlanks, kProfileBlanks);
  if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') &&
      value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  return ReplaceUnpairedSurrogates(value);
}

// bufferChars includes room for a terminating NUL, so 4 units in a buffer of 3 become the first 2.
// A high surrogate left last by the cut is dropped as well, so the result can be one unit shorter
// than the room.
WString CutToBuffer(WString text, size_t bufferChars) {
  if (bufferChars == 0) return WString();
  if (text.size() > bufferChars - 1) {
    text.resize(bufferChars - 1);
    if (!text.empty() && IsHighSurrogate(text.back())) text.pop_back();
  }
  return text;
}

// A valid high-low pair is stepped over as one. Every other surrogate unit, escapes included, is
// overwritten in place with U+FFFD.
WString ReplaceUnpairedSurrogates(WStringView text) {
  WString out(text);
  for (size_t i = 0; i < out.size(); ++i) {
    if (IsHighSurrogate(out[i]) && i + 1 < out.size() && IsLowSurrogate(out[i + 1])) {
      ++i;
    } else if (IsHighSurrogate(out[i]) || IsLowSurrogate(out[i])) {
      out[i] = kReplacement;
    }
  }
  return out;
}

// FindKeyLine uses this fold for indexed sections and EqualsIgnoreCase for small ones, so both
// paths match the same names only while the two folds agree.
WString FoldProfileName(WStringView name) {
  return ToUpper(name);
}

ProfileDocument ProfileDocument::Parse(std::string_view bytes) {
  ProfileDocument doc;
  WString text;
  // Only a UTF-16LE mark selects UTF-16. Everything else, including text that starts with a UTF-8
  // mark, goes through DecodeAnsi, which never fails.
  if (bytes.substr(0, 2) == kUtf16Bom) {
    doc.encoding_ = ProfileEncoding::kUtf16Le;
    text = DecodeUtf16Le(bytes.substr(2));
  } else {
    if (bytes.substr(0, 3) == kUtf8Bom) bytes.remove_prefix(3);
    text = DecodeAnsi(bytes);
  }
  // rest is a view into text, which outlives the loop; each pass cuts one line off its front.
  WStringView rest = text;
  while (!rest.empty()) {
    size_t end = rest.find_first_of(u"\r\n");
    WStringView line = Trim(rest.substr(0, end), kProfileBlanks, kProfileBlanks);
    if (end == WStringView::npos) {
      rest = WStringView();
    } else {
      // CR LF counts as one line end and a lone CR or LF as one too. So "a\r\rb" holds a blank
      // line between a and b, and that line is then skipped.
      bool crlf = rest[end] == u'\r' && end + 1 < rest.size() && rest[end + 1] == u'\n';
      rest.remove_prefix(end + (crlf ? 2 : 1));
    }
    // Blank and all-blank lines are dropped here, before any units are counted, so they never
    // enter units_.
    if (line.empty()) continue;
    if (line.front() == u'[') {
      // "[name]": the name ends at the first ']'; a header missing it takes the rest of the line.
      size_t close = line.find(u']', 1);
      // For example, "[ Main ] x" has close at 7, so substr(1, 6) is " Main ", which trims to
      // "Main"; the " x" after the bracket is lost.
      doc.AddSection(WString(Trim(line.substr(1, close == WStringView::npos ? close : close - 1),
                                  kProfileBlanks, kProfileBlanks)));
      continue;
    }
    // Lines before the first header are kept as plain text, key=value lines included, and can
    // never be found by key.
    if (doc.sections_.empty()) {
      doc.preamble_.emplace_back(line);
      doc.units_ += line.size() + kLineEnd.size();
      continue;
    }
    Line parsed;
    // A ';' line is a comment even when it holds '='. Any other line splits at its first '=', so
    // "a=b=c" gives key a and value b=c.
    size_t equals = line.front() == u';' ? WStringView::npos : line.find(u'=');
    if (equals == WStringView::npos) {
      parsed.text = WString(line);
    } else {
      parsed.isKey = true;
      parsed.key = WString(Trim(line.substr(0, equals), kProfileBlanks, kProfileBlanks));
      parsed.text = WString(Trim(line.substr(equals + 1), kProfileBlanks, kProfileBlanks));
    }
    // Each line is counted with LineUnits so that units_ matches what Serialize writes. No key
    // index exists yet at parse time, so AddLine only appends.
    AddLine(doc.sections_.back(), std::move(parsed));
    doc.units_ += LineUnits(doc.sections_.back().lines.back());
  }
  return doc;
}

std::string ProfileDocument::Serialize() const {
  // Every piece in file order to `append`.
  const auto each = [this](auto&& append) {
    for (const WString& line : preamble_) {
      append(line);
      append(kLineEnd);
    }
    for (const Section& section : sections_) {
      append(u"[");
      append(section.name);
      append(u"]");
      append(kLineEnd);
      for (const Line& line : section.lines) {
        if (line.isKey) {
          append(line.key);
          append(u"=");
        }
        append(line.text);
        append(kLineEnd);
      }
    }
  };
  if (encoding_ == ProfileEncoding::kUtf16Le) {
    // Straight into the bytes of the file: a list of thousands of records is one buffer.
    size_t units = 0;
    each([&units](WStringView piece) { units += piece.size(); });
    // The size is exact: the mark plus two bytes for each unit that the first pass counted, so the
    // second pass writes without growing the string.
    std::string bytes(kUtf16Bom.size() + 2 * units, '\0');
    std::memcpy(bytes.data(), kUtf16Bom.data(), kUtf16Bom.size());
    char* at = bytes.data() + kUtf16Bom.size();
    // Each unit goes low byte first: 'A' (0x0041) writes 41 00.
    each([&at](WStringView piece) {
      for (const char16_t c : piece) {
        *at++ = static_cast<char>(c & 0xFF);
        *at++ = static_cast<char>(c >> 8);
      }
    });
    return bytes;
  }
  WString text;
  // units_ equals the units the pieces add up to, so text never reallocates.
  text.reserve(static_cast<size_t>(units_));
  each([&text](WStringView piece) { text.append(piece); });
  // Encoding the whole text in one call lets the escapes turn back into their original bytes.
  std::string bytes = EncodeAnsi(text);
  // Text whose first bytes look like a byte-order mark would read back as another encoding or
  // lose its first character; a leading blank line (dropped on reading) keeps it as it is.
  if (bytes.starts_with(kUtf16Bom) || bytes.starts_with(kUtf8Bom)) bytes.insert(0, "\r\n");
  return bytes;
}

// Every line, comments included, counts toward kIndexedLines. From 24 lines on, the first look-up
// builds the index and later ones are a single hash probe. emplace keeps the first entry for a
// folded key, so both paths return the first matching line.
size_t ProfileDocument::FindKeyLine(const Section& section, WStringView key) {
  if (section.lines.size() >= kIndexedLines) {
    if (!section.keyIndex) {
      section.keyIndex.emplace();
      section.keyIndex->reserve(section.lines.size());
      for (size_t i = 0; i < section.lines.size(); ++i) {
        if (section.lines[i].isKey) {
          section.keyIndex->emplace(FoldProfileName(section.lines[i].key), i);
        }
      }
    }
    auto it = section.keyIndex->find(FoldProfileName(key));
    return it == section.keyIndex->end() ? WString::npos : it->second;
  }
  for (size_t i = 0; i < section.lines.size(); ++i) {
    const Line& line = section.lines[i];
    if (line.isKey && EqualsIgnoreCase(line.key, key)) return i;
  }
  return WString::npos;
}

// A position stays valid only until a section is deleted, because deletions rebuild sectionIndex_
// with new positions.
size_t ProfileDocument::SectionPosition(WStringView section) const {
  auto it = sectionIndex_.find(FoldProfileName(section));
  return it == sectionIndex_.end() ? WString::npos : it->second;
}

const WString* ProfileDocument::FindAt(size_t position, WStringView key) const {
  // A position past the end, npos included, gives nullptr instead of reading outside sections_.
  if (position >= sections_.size()) return nullptr;
  const Section& found = sections_[position];
  const size_t line = FindKeyLine(found, key);
  return line == WString::npos ? nullptr : &found.lines[line].text;
}

std::vector<WString> ProfileDocument::KeyNamesAt(size_t position) const {
  std::vector<WString> names;
  if (position >= sections_.size()) return names;
  const Section& found = sections_[position];
  for (size_t i = 0; i < found.lines.size(); ++i) {
    const Line& line = found.lines[i];
    // A key is listed only at the line where FindKeyLine finds it, its first line, so "A" and a
    // later "a" give one name spelt "A".
    if (line.isKey && FindKeyLine(found, line.key) == i) names.push_back(line.key);
  }
  return names;
}

// Only the first section with that folded name is searched; the keys of a later section with the
// same name are never found.
const WString* ProfileDocument::Find(WStringView section, WStringView key) const {
  const Section* found = FindSection(section);
  if (found == nullptr) return nullptr;
  const size_t line = FindKeyLine(*found, key);
  return line == WString::npos ? nullptr : &found->lines[line].text;
}

void ProfileDocument::Set(WStringView section, WStringView key, WStringView value) {
  Section* found = FindSection(section);
  // A missing section is appended, and found is then read back from sections_.back(), where
  // AddSection put it.
  if (found == nullptr) {
    AddSection(WString(section));
    found = &sections_.back();
  }
  if (const size_t line = FindKeyLine(*found, key); line != WString::npos) {
    WString& old = found->lines[line].text;
    // units_ moves by the change in the value's length alone: replacing "10" with "1000" adds 2.
    units_ = units_ - old.size() + value.size();
    old.assign(value);
    return;
  }
  // A new key goes last in its section; AddLine also records it in the key index when one has been
  // built.
  AddLine(*found, Line{true, WString(key), WString(value)});
  units_ += LineUnits(found->lines.back());
}

bool ProfileDocument::DeleteKey(WStringView section, WStringView key) {
  Section* found = FindSection(section);
  if (found == nullptr) return false;
  if (FindKeyLine(*found, key) == WString::npos) return false;
  // Every line with the key goes, not just the first, and each one's units are taken off units_
  // inside the predicate.
  std::erase_if(found->lines, [&](const Line& line) {
    if (!line.isKey || !EqualsIgnoreCase(line.key, key)) return false;
    units_ -= LineUnits(line);
    return true;
  });
  // Erasing shifts later lines down, so the index of line positions cannot be kept and is dropped.
  RebuildKeyIndex(*found);
  return true;
}

bool ProfileDocument::DeleteSection(WStringView section) {
  WString folded = FoldProfileName(section);
  if (!sectionIndex_.contains(folded)) return false;
  std::erase_if(sections_, [&](const Section& candidate) {
    if (FoldProfileName(candidate.name) != folded) return false;
    // A header costs its name, two brackets and the two-unit line end: "[Main]" plus CR LF is 8
    // units.
    units_ -= candidate.name.size() + 2 + kLineEnd.size();
    for (const Line& line : candidate.lines) units_ -= LineUnits(line);
    return true;
  });
  // Removing sections shifts positions, so the whole name map is rebuilt, and positions that
  // SectionPosition gave earlier go stale.
  RebuildSectionIndex();
  return true;
}

void ProfileDocument::EraseSectionsIf(const std::function<bool(WStringView name)>& drop) {
  // drop sees each name as stored, not folded. The map is rebuilt even when nothing was dropped.
  std::erase_if(sections_, [&](const Section& section) {
    if (!drop(section.name)) return false;
    units_ -= section.name.size() + 2 + kLineEnd.size();
    for (const Line& line : section.lines) units_ -= LineUnits(line);
    return true;
  });
  RebuildSectionIndex();
}

std::vector<WString> ProfileDocument::SectionNames() const {
  std::vector<WString> names;
  for (size_t i = 0; i < sections_.size(); ++i) {
    // A name is listed where its first section stands.
    if (sectionIndex_.at(FoldProfileName(sections_[i].name)) == i) {
      names.push_back(sections_[i].name);
    }
  }
  return names;
}

std::vector<WString> ProfileDocument::KeyNames(WStringView section) const {
  std::vector<WString> names;
  const Section* found = FindSection(section);
  if (found == nullptr) return names;
  for (size_t i = 0; i < found->lines.size(); ++i) {
    const Line& line = found->lines[i];
    // This uses the same first-line rule as KeyNamesAt, reached by name instead of by position.
    if (line.isKey && FindKeyLine(*found, line.key) == i) {
      names.push_back(line.key);
    }
  }
  return names;
}

std::optional<std::vector<std::pair<WStringView, WStringView>>> ProfileDocument::KeyValues(
    WStringView section) const {
  const Section* found = FindSection(section);
  if (found == nullptr) return std::nullopt;
  std::vector<std::pair<WStringView, WStringView>> keys;
  // lines.size(), comments included, bounds the number of keys, so the vector never regrows.
  keys.reserve(found->lines.size());
  for (const Line& line : found->lines) {
    if (line.isKey) keys.emplace_back(line.key, line.text);
  }
  // An existing section with no keys gives an empty vector, not nullopt.
  return keys;
}

void ProfileDocument::ReplaceSection(WStringView section,
                                     const std::vector<std::pair<WString, WString>>& keys) {
  Section* found = FindSection(section);
  if (found == nullptr) {
    AddSection(WString(section));
    found = &sections_.back();
  }
  // units_ loses the old lines' counts and gains the new ones; the header's count stays as it was.
  for (const Line& line : found->lines) units_ -= LineUnits(line);
  found->lines.clear();
  // The old index maps old positions. Once it is reset, the AddLine calls below add nothing to it,
  // and the next look-up rebuilds it if the section holds 24 lines or more.
  found->keyIndex.reset();
  found->lines.reserve(keys.size());
  for (const auto& [key, value] : keys) {
    AddLine(*found, Line{true, key, value});
    units_ += LineUnits(found->lines.back());
  }
}

std::uint64_t ProfileDocument::SerializedSizeBound() const {
  // UTF-16: two bytes a unit and the mark. UTF-8: at most three bytes a unit (a surrogate pair
  // gives four bytes for two units, an escape one byte), and a possible leading line end.
  if (encoding_ == ProfileEncoding::kUtf16Le) return kUtf16Bom.size() + 2 * units_;
  // For example, 100 units give at most 302 bytes in UTF-8, or 202 in UTF-16.
  return 3 * units_ + 2;
}

// Both overloads resolve a name through sectionIndex_ to the first section with that folded name,
// without scanning sections_.
ProfileDocument::Section* ProfileDocument::FindSection(WStringView name) {
  auto it = sectionIndex_.find(FoldProfileName(name));
  return it == sectionIndex_.end() ? nullptr : &sections_[it->second];
}

const ProfileDocument::Section* ProfileDocument::FindSection(WStringView name) const {
  auto it = sectionIndex_.find(FoldProfileName(name));
  return it == sectionIndex_.end() ? nullptr : &sections_[it->second];
}

void ProfileDocument::AddSection(WString name) {
  units_ += name.size() + 2 + kLineEnd.size();
  // The map entry is made before the push, so it holds the new section's position. When the folded
  // name is already mapped, emplace leaves the earlier position, and the new duplicate cannot be
  // reached by name.
  sectionIndex_.emplace(FoldProfileName(name), sections_.size());
  sections_.push_back(Section{std::move(name), {}, {}});
}

void ProfileDocument::AddLine(Section& section, Line line) {
  // Only an index that already exists is kept in step; otherwise the line waits for FindKeyLine to
  // index it.
  if (line.isKey && section.keyIndex) {
    section.keyIndex->emplace(FoldProfileName(line.key), section.lines.size());
  }
  section.lines.push_back(std::move(line));
}

void ProfileDocument::RebuildKeyIndex(Section& section) {
  // The index is dropped rather than rebuilt, so the next look-up by key rebuilds it only if the
  // section still holds kIndexedLines lines or more.
  section.keyIndex.reset();
}

void ProfileDocument::RebuildSectionIndex() {
  // Entries go in by ascending position, and emplace keeps the first one, so each folded name maps
  // to its first section again.
  sectionIndex_.clear();
  for (size_t i = 0; i < sections_.size(); ++i) {
    sectionIndex_.emplace(FoldProfileName(sections_[i].name), i);
  }
}

std::uint64_t ProfileDocument::LineUnits(const Line& line) {
  // A key line adds the key and its '=': key Size with value 10 is "Size=10" plus CR LF, 9 units.
  return (line.isKey ? line.key.size() + 1 : 0) + line.text.size() + kLineEnd.size();
}

}  // namespace platform

namespace platform {

namespace {

// A name that needs neither normalising nor anything but a copy: printable ASCII with no blank at
// either end, and none of the characters that would not read back (']' in a section name; '=' in
// a key, or '[' or ';' at its start). The names the programs write are such names.
bool PlainName(WStringView name, bool key) {
  // Only ' ' is tested at the ends, because tab, vertical tab and form feed already fall outside
  // 0x20..0x7E. An empty name is never plain.
  if (name.empty() || name.front() == u' ' || name.back() == u' ') return false;
  if (key && (name.front() == u'[' || name.front() == u';')) return false;
  return std::all_of(name.begin(), name.end(), [key](char16_t c) {
    // ']' is barred from section names and '=' from keys. All units are ASCII, so each is written
    // as one byte, or one byte plus a zero.
    return c >= 0x20 && c <= 0x7E && c != (key ? u'=' : u']');
  });
}

}  // namespace

// In UTF-16 the caller's start must already carry the byte-order mark; the writer never adds one.
ProfileWriter::ProfileWriter(ProfileEncoding encoding, std::string start)
    : encoding_(encoding), bytes_(std::move(start)) {}

void ProfileWriter::PutAscii(std::string_view text) {
  if (encoding_ == ProfileEncoding::kAnsi) {
    bytes_.append(text);
    return;
  }
  // Each ASCII char becomes its UTF-16LE unit: the byte, then a zero byte.
  for (char c : text) {
    bytes_.push_back(c);
    bytes_.push_back('\0');
  }
}

void ProfileWriter::PutPlain(WStringView ascii) {
  if (encoding_ == ProfileEncoding::kUtf16Le) {
    bytes_.append(EncodeUtf16Le(ascii));
    return;
  }
  // Each unit is narrowed to one byte, which keeps its value only because the units passed in are
  // ASCII.
  const size_t at = bytes_.size();
  bytes_.resize(at + ascii.size());
  char* out = bytes_.data() + at;
  for (char16_t c : ascii) *out++ = static_cast<char>(c);
}

// Text that holds no escapes (a normalised name or value, or a kept line): UTF-8 or UTF-16LE.
void ProfileWriter::Put(WStringView text) {
  if (encoding_ == ProfileEncoding::kUtf16Le) {
    bytes_.append(EncodeUtf16Le(text));
    return;
  }
  // Most text is ASCII: copied a unit a byte up to the first unit that is not.
  size_t ascii = 0;
  while (ascii < text.size() && text[ascii] < 0x80) ++ascii;
  PutPlain(text.substr(0, ascii));
  // Everything from the first non-ASCII unit on goes through EncodeAnsi, including any ASCII that
  // comes later.
  if (ascii < text.size()) bytes_.append(EncodeAnsi(text.substr(ascii)));
}

bool ProfileWriter::Section(WStringView name) {
  // A plain name is written as it is. Any other name is normalised and checked before a byte is
  // written, so a false return leaves bytes_ untouched.
  if (PlainName(name, false)) {
    PutAscii("[");
    PutPlain(name);
  } else {
    const WString normalised = NormalizeProfileName(name);
    if (CheckProfileSection(normalised) != ProfileTextError::kNone) return false;
    PutAscii("[");
    Put(normalised);
  }
  PutAscii("]\r\n");
  return true;
}

bool ProfileWriter::Section(WStringView prefix, std::int64_t number) {
  // A prefix that is not plain takes the general path with the number appended. Otherwise prefix
  // Item and number -7 write "[Item-7]" and CR LF directly.
  if (!PlainName(prefix, false)) return Section(WString(prefix) + ToWideDecimal(number));
  char digits[24];
  // 24 chars hold any int64 (at most 20 with the sign), so to_chars always has room.
  const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
  PutAscii("[");
  PutPlain(prefix);
  PutAscii(std::string_view(digits, static_cast<size_t>(end - digits)));
  PutAscii("]\r\n");
  return true;
}

// Plain keys are copied as they are; others are normalised and checked first. The '=' is written
// only after the key succeeds.
bool ProfileWriter::KeyStart(WStringView key) {
  if (PlainName(key, true)) {
    PutPlain(key);
  } else {
    const WString normalised = NormalizeProfileName(key);
    if (CheckProfileKey(normalised) != ProfileTextError::kNone) return false;
    Put(normalised);
  }
  PutAscii("=");
  return true;
}

bool ProfileWriter::Key(WStringView key, WStringView value) {
  // One pass: cut at a NUL, refuse a line break, and see whether the text is plain ASCII.
  bool ascii = true;
  for (size_t i = 0; i < value.size(); ++i) {
    const char16_t c = value[i];
    // Text after a NUL is dropped, as NormalizeProfileValue would drop it.
    if (c == u'\0') {
      value = value.substr(0, i);
      break;
    }
    // The value is refused before KeyStart runs, so a rejected value leaves no stray "key=" in
    // bytes_.
    if (c == u'\r' || c == u'\n') return false;
    if (c >= 0x80) ascii = false;
  }
  if (!KeyStart(key)) return false;
  if (ascii) {
    PutPlain(value);
  } else {
    // Unpaired surrogates become U+FFFD, as NormalizeProfileValue makes them.
    const bool paired = std::none_of(value.begin(), value.end(), [](char16_t c) {
      return IsHighSurrogate(c) || IsLowSurrogate(c);
    });
    // The replaced copy is made only when a surrogate appears; it lives to the end of the full
    // expression, which is long enough for Put.
    Put(paired ? value : WStringView(ReplaceUnpairedSurrogates(value)));
  }
  PutAscii("\r\n");
  return true;
}

template <class Number>
bool ProfileWriter::NumberKey(WStringView key, Number value) {
  // Digits are plain ASCII and need no checks, so only the key can make this return false; 24
  // chars hold any int64 or uint64 in decimal.
  if (!KeyStart(key)) return false;
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  PutAscii(std::string_view(digits, static_cast<size_t>(end - digits)));
  PutAscii("\r\n");
  return true;
}

bool ProfileWriter::Key(WStringView key, std::int64_t value) {
  return NumberKey(key, value);
}

bool ProfileWriter::Key(WStringView key, std::uint64_t value) {
  return NumberKey(key, value);
}

bool ProfileWriter::RealKey(WStringView key, double value) {
  if (!KeyStart(key)) return false;
  // What printf's "%g" writes: six significant digits, the shorter of the two notations.
  char digits[32];
  // For example, 1234567.0 writes 1.23457e+06 and 0.5 writes 0.5.
  const auto end =
      std::to_chars(digits, digits + sizeof digits, value, std::chars_format::general, 6).ptr;
  PutAscii(std::string_view(digits, static_cast<size_t>(end - digits)));
  PutAscii("\r\n");
  return true;
}

void ProfileWriter::Line(WStringView text) {
  // The text is neither checked nor normalised. In ANSI, EncodeAnsi gives escapes back as their
  // original bytes.
  bytes_.append(encoding_ == ProfileEncoding::kUtf16Le ? EncodeUtf16Le(text) : EncodeAnsi(text));
  PutAscii("\r\n");
}

}  // namespace platform
