#pragma once
// The companion app's Hue lamp names (huenames.cpp): the lamps of the Hue
// bridge with their names and rooms, renaming them and switching them.
//
// Thread-safety: the handlers run concurrently; the area keeps no state.
#include "internal/ui/area.h"
#include "internal/ui/server.h"

namespace brivanta::ui {

class hueNamePages final : public Area {
 public:
  explicit hueNamePages(Server& core) : cfg_(core.config()) {}
  void Routes(Router& r) override;

 private:
  [[nodiscard]] Response apiHueNames(const Request& req, const PathValues& values, const Sender& app);
  [[nodiscard]] Response apiHueRename(const Request& req, const PathValues& values, const Sender& app);
  [[nodiscard]] Response apiHuePower(const Request& req, const PathValues& values, const Sender& app);

  const Config& cfg_;
};

}  // namespace brivanta::ui
