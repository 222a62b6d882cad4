// English explanations of the texts the client shows in Chinese (messages, refusals and member
// levels), for the command line: the client's own text is kept, because it is what the windowed
// client and the venue staff know, and the explanation follows it.
#pragma once

#include <string>

#include "client/downloads/download_names.h"
#include "client/web/web_texts.h"
#include "platform/text.h"

namespace tunehaul::cli {

struct TextExplanation {
  const char16_t* text;  // the client's text, as shown
  const char* english;
};

inline constexpr TextExplanation kTextExplanations[] = {
    {downloads::kTaskAddFailedText,
     "the download could not be added: the download service did not create the task"},
    {web::kPaidNeedsLoginText, "a paid song: log in to download it"},
    {web::kPaidNeedsUpgradeText, "a paid song: it needs a paying membership"},
    {web::kDiamondLevel, "diamond member"},
    {web::kGoldLevel, "gold member"},
    {web::kPointsLevel, "points member"},
    {web::kFreeLevel, "free member"},
    {web::kPaidText, "paid"},
    {web::kFreeText, "free"},
};

// "<text> (<English explanation>)" for a text of the table; other texts as they are. UTF-8.
inline std::string Explained(platform::WStringView text) {
  std::string shown = platform::WideToUtf8(text);
  for (const TextExplanation& entry : kTextExplanations) {
    if (text == entry.text) return shown + " (" + entry.english + ")";
  }
  return shown;
}

}  // namespace tunehaul::cli
