#pragma once
// A request as the HTTP server hands it to the web interface, from a browser
// on the home network at 192.168.1.7 asking for the page at 192.168.1.20:8750.
#include <string>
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

}  // namespace brivanta::ui::testing
