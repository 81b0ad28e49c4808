/*
 * Builds the body of the 501 page by joining fixed HTML, the escaped request and the product
 * version.
 */
#include "http/http_answer_page.h"

#include "core/product_version.h"

namespace tarnwick {

namespace {

constexpr std::string_view kPageHead =
    "<h2>Malformed header!</h2>Only <b><i>GET</i></b> is supported.<hr><pre>";
constexpr std::string_view kPageTail = "</pre><hr><i>TARNWICK ";  // then the version
constexpr std::string_view kPageTailEnd = " - Multisession DOS web server - see the server's README";

}  // namespace

std::string EscapeHtml(std::string_view text) {
  std::string escaped;
  // The extra eighth is only a guess at the growth; a text with more escapes makes the string grow
  // further.
  escaped.reserve(text.size() + text.size() / 8);
  for (char c : text) {
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      // Quotes pass unchanged, as the page places this text inside an element and not in an
      // attribute.
      default: escaped += c;
    }
  }
  return escaped;
}

std::string NotImplementedPage(std::string_view request) {
  std::string page(kPageHead);
  page += EscapeHtml(request);
  page += kPageTail;
  page += kProductVersion;
  page += kPageTailEnd;
  return page;
}

}  // namespace tarnwick
