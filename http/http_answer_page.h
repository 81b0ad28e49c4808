// The page that answers a request whose method is not GET: a short HTML
// text that echoes the request, escaped so that nothing the client sent can
// become markup.
#pragma once

#include <string>
#include <string_view>

namespace tarnwick {

constexpr std::string_view kNotImplementedStatusLine = "HTTP/1.1 501 Method Not Implemented";
constexpr std::string_view kNotImplementedTypeLine = "Content-type: text/html";

// `text` with every "&", "<" and ">" written as &amp;, &lt; and &gt;, in one
// pass, so the "&" of a reference written earlier is never escaped again.
std::string EscapeHtml(std::string_view text);

// The body of the 501 page for a request received as `request`.
std::string NotImplementedPage(std::string_view request);

}  // namespace tarnwick
