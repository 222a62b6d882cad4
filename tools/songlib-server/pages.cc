/*
 * Builds the site's HTML pages as whole strings: Page wraps a title and a body in one shared
 * document shell, the help and registration pages are mostly fixed text, and the notice page
 * escapes the name it is given before inserting it.
 */
#include "tools/songlib-server/pages.h"

namespace songlib {
namespace {

// Title and body go in unescaped, so every caller must pass HTML-safe text.
std::string Page(std::string_view title, std::string_view body) {
  std::string out = "<!DOCTYPE html>\n<html lang=\"zh-CN\"><head><meta charset=\"utf-8\"><title>";
  out += title;
  out += "</title></head><body>\n";
  out += body;
  out += "\n</body></html>\n";
  return out;
}

}  // namespace

// Works byte by byte; the bytes of multibyte UTF-8 characters never equal these five ASCII
// characters, so they pass through unchanged; e.g. "a<b" becomes "a&lt;b".
std::string HtmlEscape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string HelpPage() {
  return Page("Lumadi 歌库帮助",
              "<h1>Lumadi 歌库帮助</h1>\n"
              "<h2 id=\"search\">搜索歌曲</h2>\n"
              "<p>输入歌名或歌手，按语言和类别筛选，每页显示 40 首。</p>\n"
              "<h2 id=\"pay\">会员与付费</h2>\n"
              "<table border=\"1\">\n"
              "<tr><th>会员</th><th>说明</th></tr>\n"
              "<tr><td>钻石会员</td><td>包时会员，到期前可下载全部收费歌曲</td></tr>\n"
              "<tr><td>黄金会员</td><td>包时会员，到期前可下载全部收费歌曲</td></tr>\n"
              "<tr><td>扣点会员</td><td>每下载一首收费歌曲扣 1 点</td></tr>\n"
              "<tr><td>免费会员</td><td>只能下载免费歌曲</td></tr>\n"
              "</table>\n"
              "<p><a href=\"/user/register/\">注册新用户</a></p>");
}

std::string RegisterPage(std::string_view message) {
  std::string body = "<h1>注册新用户</h1>\n";
  // An empty message leaves out the paragraph altogether; a non-empty one is inserted exactly as
  // given.
  if (!message.empty()) {
    body += "<p class=\"message\">";
    body += message;
    body += "</p>\n";
  }
  body +=
      "<form method=\"post\" action=\"/user/register/\">\n"
      "<label>用户名 <input name=\"uid\"></label>\n"
      "<label>密码 <input name=\"pwd\" type=\"password\"></label>\n"
      "<button type=\"submit\">注册</button>\n"
      "</form>\n"
      "<p>新用户为免费会员。<a href=\"/services/help/#pay\">了解付费会员</a></p>";
  return Page("注册新用户", body);
}

std::string NoticePage(std::string_view name) {
  // The name comes from the request path, so it is escaped before it goes into the page.
  return Page("歌库公告", "<h1>歌库公告</h1>\n<p>公告 " + HtmlEscape(name) +
                              "：本周新增歌曲已上线，欢迎下载。</p>");
}

}  // namespace songlib
