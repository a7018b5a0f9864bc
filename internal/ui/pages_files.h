#pragma once
// The file editor: one page per state file the program lists in
// Config::Files, its form, and a restart when a saved file asks for one.
//
// Thread-safety: the handlers run concurrently; the area keeps no state.
#include "internal/ui/area.h"
#include "internal/ui/server.h"

namespace brivanta::ui {

class filePages final : public Area {
 public:
  explicit filePages(Server& core) : core_(core), cfg_(core.config()) {}
  void Routes(Router& r) override;

 private:
  [[nodiscard]] Response filePage(const Request& req, const PathValues& values);
  [[nodiscard]] Response filePost(const Request& req, const PathValues& values);
  // The answer to a post whose body is over the limit (the web port's, with
  // the body unread, or the page's own).
  [[nodiscard]] Response fileTooBig(const Request& req, const PathValues& values);
  [[nodiscard]] Response filePosted(const Request& req, const PathValues& values, bool tooBig);

  Server& core_;
  const Config& cfg_;
};

}  // namespace brivanta::ui
