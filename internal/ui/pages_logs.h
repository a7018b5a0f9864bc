#pragma once
// The log pages: the whole page, its refreshing part and the plain text.
//
// Thread-safety: the handlers run concurrently; the area keeps no state.
#include "internal/ui/area.h"
#include "internal/ui/server.h"

namespace brivanta::ui {

class logPages final : public Area {
 public:
  explicit logPages(Server& core) : core_(core), cfg_(core.config()) {}
  void Routes(Router& r) override;

 private:
  [[nodiscard]] Response logsPage(const Request& req);
  [[nodiscard]] Response logsPart(const Request& req);
  [[nodiscard]] Response logsText(const Request& req);

  Server& core_;
  const Config& cfg_;
};

}  // namespace brivanta::ui
