#pragma once
// The companion app's add-a-device routes (api_add.cpp): the same flows as
// the add pages, each owned by the app that started it.
//
// Thread-safety: the handlers run concurrently; the flows guard themselves.
#include "internal/ui/area.h"
#include "internal/ui/server.h"

namespace brivanta::ui {

class appAdd final : public Area {
 public:
  explicit appAdd(Server& core) : core_(core), cfg_(core.config()) {}
  void Routes(Router& r) override;

 private:
  [[nodiscard]] Response apiAddList(const Request& req, const PathValues& values, const Sender& app);
  [[nodiscard]] Response apiAddStart(const Request& req, const PathValues& values, const Sender& app);
  [[nodiscard]] Response apiAddStep(const Request& req, const PathValues& values, const Sender& app);
  [[nodiscard]] Response apiAddCancel(const Request& req, const PathValues& values, const Sender& app);

  Server& core_;
  const Config& cfg_;
};

}  // namespace brivanta::ui
