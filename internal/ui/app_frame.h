#pragma once
// The companion app's pairing, sign-in and push routes and the web hooks
// (apps.cpp, push.cpp, hook.cpp): pairing and unpairing check a pairing
// code or the app's token themselves; a hook's token is its credential,
// and its calls are limited per token. Wrong pairing codes are logged, a
// flood of them as a count a minute.
//
// Thread-safety: the handlers run concurrently; the hook limiter and the
// log throttle guard themselves.
#include <memory>

#include "internal/ui/area.h"
#include "internal/ui/server.h"
#include "platform/log_throttle.h"

namespace brivanta::ui {

class appFrame final : public Area {
 public:
  explicit appFrame(Server& core);
  ~appFrame() override;
  void Routes(Router& r) override;

 private:
  [[nodiscard]] Response appPair(const Request& req, const PathValues& values);
  [[nodiscard]] Response appSignIn(const Request& req, const PathValues& values);
  [[nodiscard]] Response appUnpair(const Request& req, const PathValues& values);
  [[nodiscard]] Response hook(const Request& req, const PathValues& values);
  [[nodiscard]] Response apiPush(const Request& req, const PathValues& values, const Sender& app);
  [[nodiscard]] Response apiUnpush(const Request& req, const PathValues& values, const Sender& app);
  [[nodiscard]] Response apiPushSchedules(const Request& req, const PathValues& values, const Sender& app);
  [[nodiscard]] Response apiPushSend(const Request& req, const PathValues& values, const Sender& app);
  const std::unique_ptr<limiter> hookLim_;

  Server& core_;
  const Config& cfg_;
  platform::LogThrottle wrongCodes_;
};

}  // namespace brivanta::ui
