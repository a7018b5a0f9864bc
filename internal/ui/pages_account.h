#pragma once
// The sign-in, first set-up and account pages: the password, its change,
// signing in and out. Tries are limited per client through the core.
//
// Thread-safety: the handlers run concurrently; the area keeps no state.
#include "internal/ui/area.h"
#include "internal/ui/server.h"

namespace brivanta::ui {

class accountPages final : public Area {
 public:
  explicit accountPages(Server& core) : core_(core), cfg_(core.config()) {}
  void Routes(Router& r) override;

 private:
  [[nodiscard]] Response setupPage(const Request& req);
  [[nodiscard]] Response setupPost(const Request& req);
  [[nodiscard]] Response loginPage(const Request& req);
  [[nodiscard]] Response loginPost(const Request& req);
  [[nodiscard]] Response logout(const Request& req);
  [[nodiscard]] Response accountPage(const Request& req);
  [[nodiscard]] Response accountPost(const Request& req);

  Server& core_;
  const Config& cfg_;
};

}  // namespace brivanta::ui
