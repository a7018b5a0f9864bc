#pragma once
// The sign-in, first set-up and account pages: the password, its change,
// signing in and out. Tries are limited per client through the core.
//
// A change of the account that can't be saved is not made, and the page says
// so (500 to a plain request). Wrong passwords are logged, a flood of them as
// a count a minute.
//
// Thread-safety: the handlers run concurrently; the area's one state, the
// throttle of its log lines, is safe to share.
#include <string>

#include "internal/ui/area.h"
#include "internal/ui/server.h"
#include "platform/log_throttle.h"

namespace brivanta::ui {

class accountPages final : public Area {
 public:
  explicit accountPages(Server& core);
  void Routes(Router& r) override;

 private:
  [[nodiscard]] Response setupPage(const Request& req);
  [[nodiscard]] Response setupPost(const Request& req);
  [[nodiscard]] Response loginPage(const Request& req);
  [[nodiscard]] Response loginPost(const Request& req);
  [[nodiscard]] Response logout(const Request& req);
  [[nodiscard]] Response accountPage(const Request& req);
  [[nodiscard]] Response accountPost(const Request& req);
  // The account page with an error or a notice.
  [[nodiscard]] Response accountWith(std::string error, std::string flash = {});

  Server& core_;
  const Config& cfg_;
  platform::LogThrottle wrongPasswords_;
};

}  // namespace brivanta::ui
