#pragma once
// The companion app's devices, their settings, restart and setup codes
// (api_devices.cpp), drawn from the same providers as the device pages.
//
// Thread-safety: the handlers run concurrently; the area keeps no state.
#include "internal/ui/area.h"
#include "internal/ui/server.h"

namespace brivanta::ui {

class appDevices final : public Area {
 public:
  explicit appDevices(Server& core) : core_(core), cfg_(core.config()) {}
  void Routes(Router& r) override;

 private:
  [[nodiscard]] Response apiDevices(const Request& req, const PathValues& values, const Sender& app);
  [[nodiscard]] Response apiDevice(const Request& req, const PathValues& values, const Sender& app);
  [[nodiscard]] Response apiDevicePatch(const Request& req, const PathValues& values, const Sender& app);
  [[nodiscard]] Response apiCameraRead(const Request& req, const PathValues& values, const Sender& app);
  [[nodiscard]] Response apiCameraWrite(const Request& req, const PathValues& values, const Sender& app);
  [[nodiscard]] Response apiRestart(const Request& req, const PathValues& values, const Sender& app);
  [[nodiscard]] Response apiPairing(const Request& req, const PathValues& values, const Sender& app);

  Server& core_;
  const Config& cfg_;
};

}  // namespace brivanta::ui
