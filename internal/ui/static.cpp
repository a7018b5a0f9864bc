// The embedded static files and the health route.
#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "internal/ui/embedded.h"
#include "internal/ui/render.h"
#include "internal/ui/server.h"

namespace brivanta::ui {

namespace {

std::string contentType(std::string_view path) {
  struct Type {
    std::string_view ext, type;
  };
  static constexpr Type kTypes[] = {
      {".css", "text/css; charset=utf-8"}, {".js", "text/javascript; charset=utf-8"},
      {".svg", "image/svg+xml"},           {".png", "image/png"},
      {".html", "text/html; charset=utf-8"}, {".json", "application/json"},
      {".txt", "text/plain; charset=utf-8"},
  };
  for (const Type& t : kTypes) {
    if (path.size() >= t.ext.size() && path.substr(path.size() - t.ext.size()) == t.ext) return std::string(t.type);
  }
  return "text/plain; charset=utf-8";
}

// A byte range "bytes=a-b", "bytes=a-" or "bytes=-n" within size; false for
// anything else (several ranges are answered whole).
bool parseRange(std::string_view h, std::size_t size, std::size_t& from, std::size_t& to) {
  if (h.rfind("bytes=", 0) != 0 || h.find(',') != std::string_view::npos) return false;
  h.remove_prefix(6);
  const auto dash = h.find('-');
  if (dash == std::string_view::npos) return false;
  auto num = [](std::string_view s, std::size_t& out) {
    if (s.empty() || s.size() > 18) return false;
    out = 0;
    for (char c : s) {
      if (c < '0' || c > '9') return false;
      out = out * 10 + static_cast<std::size_t>(c - '0');
    }
    return true;
  };
  std::size_t a = 0, b = 0;
  if (dash == 0) {
    if (!num(h.substr(1), b) || b == 0) return false;
    from = b >= size ? 0 : size - b;
    to = size - 1;
    return size > 0;
  }
  if (!num(h.substr(0, dash), a) || a >= size) return false;
  if (dash + 1 == h.size()) {
    b = size - 1;
  } else if (!num(h.substr(dash + 1), b) || b < a) {
    return false;
  }
  from = a;
  to = std::min(b, size - 1);
  return true;
}

}  // namespace

Response Server::staticFile(const Request& req) const {
  std::string_view raw = req.target;
  if (const auto q = raw.find('?'); q != std::string_view::npos) raw = raw.substr(0, q);
  const std::string rel = pathUnescape(raw.substr(std::string_view("/static/").size()));
  if (rel.find("..") != std::string::npos) return Response::Text(404, "404 page not found\n");
  const std::string want = "web/static/" + rel;
  Response r;
  for (const EmbeddedFile& f : webFiles()) {
    if (f.path != want) continue;
    r.SetHeader("Content-Type", contentType(want));
    r.SetHeader("Accept-Ranges", "bytes");
    std::size_t from = 0, to = 0;
    if (parseRange(req.Header("Range"), f.data.size(), from, to)) {
      r.status = 206;
      r.SetHeader("Content-Range", fmt::format("bytes {}-{}/{}", from, to, f.data.size()));
      r.body = std::string(f.data.substr(from, to - from + 1));
    } else {
      r.body = std::string(f.data);
    }
    r.SetHeader("Cache-Control", "max-age=3600");
    return r;
  }
  // A folder: a listing of its entries.
  const std::string dir = want.empty() || want.back() == '/' ? want : want + "/";
  std::set<std::string> entries;
  for (const EmbeddedFile& f : webFiles()) {
    if (f.path.rfind(dir, 0) != 0) continue;
    std::string_view rest = f.path.substr(dir.size());
    const auto slash = rest.find('/');
    entries.insert(std::string(slash == std::string_view::npos ? rest : rest.substr(0, slash + 1)));
  }
  if (entries.empty()) return Response::Text(404, "404 page not found\n");
  if (!raw.empty() && raw.back() != '/') return redirect(req, std::string(raw) + "/");
  std::string body = "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n";
  for (const std::string& e : entries) {
    body += fmt::format("<a href=\"{}\">{}</a>\n", htmlEscape(pathEscape(e.back() == '/' ? e.substr(0, e.size() - 1) : e) +
                                                              (e.back() == '/' ? "/" : "")),
                        htmlEscape(e));
  }
  body += "</pre>\n";
  r.SetHeader("Content-Type", "text/html; charset=utf-8");
  r.SetHeader("Cache-Control", "max-age=3600");
  r.body = std::move(body);
  return r;
}

Response Server::health(const Request&) const {
  Response r = Response::Text(200, "ok\n");
  r.SetHeader("Brivanta-Helper-Version", cfg_.Version);
  return r;
}

}  // namespace brivanta::ui
