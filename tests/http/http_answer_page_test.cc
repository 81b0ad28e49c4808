/*
 * Checks the HTML an error page is built from: signs that could act as markup become references,
 * and the page for an unsupported method shows the request escaped that way.
 */
#include "http/http_answer_page.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace tarnwick {
namespace {

TEST(EscapeHtmlTest, EscapesEachSignOnceInOnePass) {
  struct Case {
    std::string_view text, expected;
  };
  // The last row gives lengths 5 and 8 because a bare literal would end at its NUL; the escape
  // adds three bytes.
  const Case kCases[] = {
      {"", ""},
      {"plain text", "plain text"},
      {"<b>", "&lt;b&gt;"},
      {"&", "&amp;"},
      {"&amp;", "&amp;amp;"},  // a reference already written is escaped as text
      {"&lt;&&>>", "&amp;lt;&amp;&amp;&gt;&gt;"},
      {std::string_view("a\0<\r\n", 5), std::string_view("a\0&lt;\r\n", 8)},
  };
  for (const Case& c : kCases) EXPECT_EQ(EscapeHtml(c.text), c.expected) << c.text;
}

TEST(NotImplementedPageTest, EchoesTheRequestBetweenTheFixedTexts) {
  EXPECT_EQ(NotImplementedPage("HEAD /<x>"),
            "<h2>Malformed header!</h2>Only <b><i>GET</i></b> is supported.<hr><pre>HEAD /&lt;x&gt;"
            "</pre><hr><i>TARNWICK v1.1 RC1 - Multisession DOS web server - see the server's README");
}

}  // namespace
}  // namespace tarnwick
