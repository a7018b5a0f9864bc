#pragma once
// A page area of the web interface: one group of pages or app routes with
// its own state (the dashboard, the settings, the add flow, ...). The server
// makes each area once, with itself as the core the area draws and checks
// through, and calls Routes once before serving. Code outside this package
// adds routes the same way through Config::Pages, without an Area.
//
//   class lampPages final : public Area {
//    public:
//     explicit lampPages(Server& core) : core_(core) {}
//     void Routes(Router& r) override { r.Add("GET /lamps", Access::kSession, handle(this, &lampPages::list)); }
//    private:
//     Response list(const Request& req);
//     Server& core_;
//   };
//
// Thread-safety: Routes runs once, before any request; the handlers it adds
// run concurrently on the HTTP server's tasks, so an area guards its own
// state.
// Lifetime: the server owns its areas and outlives every handler call.
#include "internal/ui/router.h"

namespace brivanta::ui {

class Area {
 public:
  virtual ~Area() = default;
  // Adds the area's routes; once.
  virtual void Routes(Router& r) = 0;
};

// A member handler of area a as a route; a must outlive the router.
template <typename A>
[[nodiscard]] Route handle(A* a, Response (A::*fn)(const Request&)) {
  return [a, fn](const Request& req, const PathValues&) { return (a->*fn)(req); };
}
template <typename A>
[[nodiscard]] Route handle(A* a, Response (A::*fn)(const Request&, const PathValues&)) {
  return [a, fn](const Request& req, const PathValues& values) { return (a->*fn)(req, values); };
}
template <typename A>
[[nodiscard]] AppRoute handle(A* a, Response (A::*fn)(const Request&, const PathValues&, const Sender&)) {
  return [a, fn](const Request& req, const PathValues& values, const Sender& app) {
    return (a->*fn)(req, values, app);
  };
}

}  // namespace brivanta::ui
