#pragma once
// The route table of the web port: method-and-path patterns as the web server
// writes them ("GET /device/{key}", "GET /static/" for a whole subtree,
// "GET /{$}" for "/" alone), each with the check it passes before its
// handler runs. A GET route also answers HEAD. Every page area adds its own
// routes here, and so does code outside this package (a maker's pages and
// app routes) through Config::Pages:
//
//   void lampRoutes(ui::Router& r, ui::Server& core) {
//     r.Add("GET /lamps", ui::Access::kSession, [&core](const ui::Request& req, const ui::PathValues&) {
//       return core.render("lamps", ...);
//     });
//     r.App("GET /v1/home/lamps", [](const ui::Request&, const ui::PathValues&, const ui::Sender& app) {...});
//   }
//
// The first route whose pattern fits the path and method wins, so a route
// added later never shadows an earlier one.
// Thread-safety: filled once before serving; Match is then read-only.
// Lifetime: a handler must stay callable as long as the server serves; one
// bound to a page area holds that area, which the server owns.
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/server.h"

namespace brivanta::ui {

struct Sender;

using Request = platform::http::ServerRequest;
using Response = platform::http::ServerResponse;

// The values of a route's braced segments, by name ("key" of
// "/device/{key}"), each percent-decoded.
using PathValues = std::map<std::string, std::string, std::less<>>;
// A route's handler.
using Route = std::function<Response(const Request& req, const PathValues& values)>;
// An app route's handler, given the paired app that sent the request.
using AppRoute = std::function<Response(const Request& req, const PathValues& values, const Sender& app)>;

// Which check a route passes before its handler runs.
enum class Access {
  kOpen,     // no sign-in
  kSession,  // the sign-in guard: signed out, a page redirects to sign-in
  kApp,      // the companion app's bearer token, while the web page has a
             // password (setting one forgets every app); else 401
  kOwn,      // open; the handler checks a token or a pairing code itself
};

class Router {
 public:
  struct Entry {
    std::string method;
    std::vector<std::string> segments;  // "{name}" for a braced one
    bool subtree = false;               // the pattern ends in "/"
    Access access = Access::kOpen;
    Route handler;   // every access but kApp
    AppRoute app;    // kApp
    Route tooLarge;  // its answer to a body over its limit; none: the port's
  };
  struct Match {
    int status = 404;   // 200 (found), 404 or 405
    std::string allow;  // for 405: the methods the path answers, ", "-joined
    const Entry* route = nullptr;
    PathValues values;
  };

  // pattern is "METHOD /path"; access is not kApp (App adds those).
  // tooLarge, when given, answers a request whose body is over the port's
  // limit for it, which the port refuses before reading the body, so the
  // handler never runs: a page that says so in its own words.
  void Add(std::string_view pattern, Access access, Route handler, Route tooLarge = {});
  // A route of the companion app's API, behind its bearer token.
  void App(std::string_view pattern, AppRoute handler);
  [[nodiscard]] Match match(const Request& req) const;

 private:
  Entry& entry(std::string_view pattern, Access access);
  std::vector<Entry> entries_;
};

}  // namespace brivanta::ui
