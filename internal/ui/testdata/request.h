#pragma once
// A request as the HTTP server hands it to the web interface, from a browser
// on the home network at 192.168.1.7 asking for the page at 192.168.1.20:8750,
// and what the page tests check in an answer.
#include <string>
#include <string_view>
#include <utility>

#include "internal/ui/server.h"
#include "platform/net/ip.h"

namespace brivanta::ui::testing {

inline Request MakeRequest(std::string method, const std::string& target, platform::http::Headers headers = {},
                           std::string body = {}) {
  Request req;
  req.method = std::move(method);
  req.target = target;
  const auto q = target.find('?');
  req.path = target.substr(0, q);
  if (q != std::string::npos) req.raw_query = target.substr(q + 1);
  req.headers = std::move(headers);
  req.headers.emplace_back("Host", "192.168.1.20:8750");
  req.body = std::move(body);
  req.remote = *platform::net::Addr::Parse("192.168.1.7:50000");
  return req;
}

// Text that ends an attribute and starts a script wherever it is not escaped.
inline constexpr std::string_view kHostileText = "\"><script>alert(1)</script>";

[[nodiscard]] inline bool Has(std::string_view body, std::string_view text) {
  return body.find(text) != std::string_view::npos;
}
[[nodiscard]] inline bool Has(const Response& r, std::string_view text) { return Has(r.body, text); }

}  // namespace brivanta::ui::testing
