// The route table's patterns and their matching.
#include "internal/ui/router.h"

#include <fmt/format.h>

#include <algorithm>

#include "internal/ui/render.h"

namespace brivanta::ui {

namespace {

// "/a/b%2Fc/" → {"a", "b/c", ""}: split on the path as sent, each segment
// decoded, so an encoded slash stays inside its segment.
std::vector<std::string> splitPath(std::string_view raw) {
  std::vector<std::string> out;
  // A target such as "*" gives no segments and so fits no route, as each entry holds at least one.
  if (raw.empty() || raw.front() != '/') return out;
  raw.remove_prefix(1);
  while (true) {
    const auto slash = raw.find('/');
    // A trailing slash leaves an empty last segment, and "/" alone gives one empty segment.
    out.push_back(pathUnescape(raw.substr(0, slash)));
    if (slash == std::string_view::npos) break;
    raw.remove_prefix(slash + 1);
  }
  return out;
}

}  // namespace

Router::Entry& Router::entry(std::string_view pattern, Access access) {
  // The reference holds until the next entry is added, since the vector may then move its
  // elements; Add and App fill it in at once.
  Entry& e = entries_.emplace_back();
  const auto blank = pattern.find(' ');
  e.method = std::string(pattern.substr(0, blank));
  std::string_view path = pattern.substr(blank + 1);
  // Stored as one empty segment, the same as splitPath makes of "/".
  if (path == "/{$}") {
    e.segments = {""};
  } else {
    // "/static/" becomes the single segment "static" with subtree set.
    e.subtree = path.size() > 1 && path.back() == '/';
    if (e.subtree) path.remove_suffix(1);
    path.remove_prefix(1);
    while (true) {
      const auto slash = path.find('/');
      e.segments.emplace_back(path.substr(0, slash));
      if (slash == std::string_view::npos) break;
      path.remove_prefix(slash + 1);
    }
  }
  e.access = access;
  return e;
}

void Router::Add(std::string_view pattern, Access access, Route handler, Route tooLarge) {
  Entry& e = entry(pattern, access);
  e.handler = std::move(handler);
  e.tooLarge = std::move(tooLarge);
}

void Router::App(std::string_view pattern, AppRoute handler) {
  entry(pattern, Access::kApp).app = std::move(handler);
}

Router::Match Router::match(const Request& req) const {
  std::string_view raw = req.target;
  // The raw target is matched, not a decoded path, so that splitPath still sees encoded slashes as
  // sent.
  if (const auto q = raw.find('?'); q != std::string_view::npos) raw = raw.substr(0, q);
  const std::vector<std::string> segs = splitPath(raw);
  Match m;
  std::vector<std::string> allowed;
  for (const Entry& e : entries_) {
    // A subtree needs more segments than its pattern: "/static/" arrives as two and fits,
    // "/static" as one and doesn't.
    if (e.subtree ? segs.size() <= e.segments.size() : segs.size() != e.segments.size()) continue;
    PathValues values;
    bool ok = true;
    for (std::size_t i = 0; i < e.segments.size() && ok; ++i) {
      const std::string& p = e.segments[i];
      if (p.size() > 2 && p.front() == '{' && p.back() == '}') {
        // A braced segment never takes an empty value, so "/device/" doesn't fit "/device/{key}".
        if (segs[i].empty()) ok = false;
        values[p.substr(1, p.size() - 2)] = segs[i];
      } else {
        ok = p == segs[i];
      }
    }
    if (!ok) continue;
    if (e.method == req.method || (e.method == "GET" && req.method == "HEAD")) {
      m.status = 200;
      // This points into entries_, so no route may be added while a Match is in use.
      m.route = &e;
      m.values = std::move(values);
      return m;
    }
    // The path fits but the method doesn't; the search goes on, as a later entry may take this
    // method.
    allowed.push_back(e.method);
    if (e.method == "GET") allowed.emplace_back("HEAD");
  }
  if (!allowed.empty()) {
    // unique drops equal neighbours, so the sort must come first. A path with GET and POST routes
    // gives "GET, HEAD, POST".
    std::sort(allowed.begin(), allowed.end());
    allowed.erase(std::unique(allowed.begin(), allowed.end()), allowed.end());
    m.status = 405;
    m.allow = fmt::format("{}", fmt::join(allowed, ", "));
  }
  return m;
}

}  // namespace brivanta::ui
