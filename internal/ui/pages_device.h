#pragma once
// The device settings pages: one page per device a driver lists, its form,
// and the settings kept in the device itself (read and written through the
// device provider); the app's device routes use the same lookup.
//
// Thread-safety: the handlers run concurrently; the area keeps no state.
#include <optional>
#include <string>
#include <utility>

#include "internal/ui/area.h"
#include "internal/ui/server.h"

namespace brivanta::ui {

class devicePages final : public Area {
 public:
  explicit devicePages(Server& core) : core_(core), cfg_(core.config()) {}
  void Routes(Router& r) override;
  // The page of key and whether it was found (no provider, no Page or an
  // empty key: not found).
  [[nodiscard]] std::pair<DevicePage, bool> device(const std::string& key) const;
  // The key and page of a device whose settings kept in the device can be
  // read and written, or none.
  [[nodiscard]] std::optional<std::pair<std::string, DevicePage>> deviceCamera(const PathValues& values) const;

 private:
  [[nodiscard]] Response devicePage(const Request& req, const PathValues& values);
  [[nodiscard]] Response devicePost(const Request& req, const PathValues& values);
  // The answers to a post whose body is over the limit (the web port's,
  // with the body unread, or the page's own).
  [[nodiscard]] Response deviceTooBig(const Request& req, const PathValues& values);
  [[nodiscard]] Response deviceCameraTooBig(const Request& req, const PathValues& values);
  [[nodiscard]] Response devicePosted(const Request& req, const PathValues& values, bool tooBig);
  [[nodiscard]] Response deviceCameraRead(const Request& req, const PathValues& values);
  [[nodiscard]] Response deviceCameraWrite(const Request& req, const PathValues& values);
  // The "device" page's data for page over values.
  [[nodiscard]] View deviceView(const std::string& key, const Object& values, const DevicePage& page) const;

  Server& core_;
  const Config& cfg_;
};

}  // namespace brivanta::ui
