/*
 * Asks a server for a file's name and size with a single blocking libcurl request that fetches no
 * body, outside the engine's transfers. ProbeUrl resolves the link and applies the engine-wide
 * settings. It collects the last Content-Disposition header through CollectDisposition and throws
 * away any body through Discard. The name is the first usable of the header's name, the effective
 * URL's last segment after redirects, and the requested URL's segment. The size is libcurl's
 * content length, -1 when unknown.
 */
#include "engines/p2sdrv/src/probe.h"

#include <curl/curl.h>

#include <memory>

#include "engines/p2sdrv/src/engine.h"
#include "engines/p2sdrv/src/names.h"
#include "platform/text.h"

namespace p2sdrv {
namespace {

struct EasyDeleter {
  void operator()(CURL* e) const { curl_easy_cleanup(e); }
};

std::size_t CollectDisposition(char* data, std::size_t size, std::size_t count, void* user) {
  auto* disposition = static_cast<std::string*>(user);
  std::string_view line(data, size * count);
  // A status line starts a new response, for example after a redirect, so a disposition from an
  // earlier response is dropped.
  if (line.compare(0, 5, "HTTP/") == 0) disposition->clear();
  constexpr std::string_view kName = "content-disposition:";
  // Header names match case-insensitively. The value is trimmed of blanks and the CR LF line end.
  if (line.size() > kName.size()) {
    bool match = true;
    for (std::size_t i = 0; i < kName.size() && match; ++i)
      match = std::tolower(static_cast<unsigned char>(line[i])) == kName[i];
    if (match) {
      disposition->assign(platform::Trim(line.substr(kName.size()), platform::kBlanks, "\r\n"));
    }
  }
  return size * count;
}

std::size_t Discard(char*, std::size_t size, std::size_t count, void*) {
  return size * count;
}

}  // namespace

platform::Result<ProbeAnswer> ProbeUrl(const std::string& link) {
  auto url = ResolveLink(link);
  if (!url) return url.error();
  curl_global_init(CURL_GLOBAL_DEFAULT);
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return platform::Error{"out of memory"};
  std::string disposition;
  ApplyCommonOptions(easy.get(), Engine::GetSettings());
  curl_easy_setopt(easy.get(), CURLOPT_URL, url->c_str());
  curl_easy_setopt(easy.get(), CURLOPT_NOBODY, 1L);
  curl_easy_setopt(easy.get(), CURLOPT_TIMEOUT, 60L);
  // Without a header function libcurl hands FTP's answers to the write function.
  curl_easy_setopt(easy.get(), CURLOPT_HEADERFUNCTION, CollectDisposition);
  curl_easy_setopt(easy.get(), CURLOPT_HEADERDATA, &disposition);
  curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, Discard);
  CURLcode code = curl_easy_perform(easy.get());
  if (code != CURLE_OK) return platform::Error{curl_easy_strerror(code)};
  long status = 0;
  curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status);
  // The status check applies only to http and https URLs; FTP replies are judged by the perform
  // result alone.
  if (url->compare(0, 4, "http") == 0 && (status < 200 || status >= 300))
    return platform::Error{"the server answered HTTP " + std::to_string(status)};
  ProbeAnswer answer;
  curl_off_t length = -1;
  curl_easy_getinfo(easy.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  answer.size = length;
  std::string fromServer = disposition.empty() ? "" : NameFromContentDisposition(disposition);
  std::string fromEffective;
  char* effective = nullptr;
  if (curl_easy_getinfo(easy.get(), CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
    fromEffective = NameFromUrl(effective);
  answer.name = FirstSafeName({fromServer, fromEffective, NameFromUrl(*url)});
  return answer;
}

}  // namespace p2sdrv
