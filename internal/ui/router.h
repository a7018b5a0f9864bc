#pragma once
// The route table: method-and-path patterns as the web server writes them
// ("GET /device/{key}", "GET /static/" for a whole subtree, "GET /{$}" for
// "/" alone). A GET route also answers HEAD.
//
// Thread-safety: filled once before serving; match is then read-only.
#include <string>
#include <string_view>
#include <vector>

#include "internal/ui/server.h"

namespace brivanta::ui {

struct Server::router {
  struct Entry {
    std::string method;
    std::vector<std::string> segments;  // "{name}" for a braced one
    bool subtree = false;               // the pattern ends in "/"
    Access access = Access::kOpen;
    Route handler;
  };
  struct Match {
    int status = 404;   // 200 (found), 404 or 405
    std::string allow;  // for 405: the methods the path answers, ", "-joined
    const Entry* route = nullptr;
    PathValues values;
  };

  // pattern is "METHOD /path".
  void add(std::string_view pattern, Access access, Route handler);
  [[nodiscard]] Match match(const Request& req) const;

  std::vector<Entry> entries;
};

}  // namespace brivanta::ui
