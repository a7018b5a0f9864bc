// Pan/tilt views of the Reolink accessory.
// FIXME: not built yet: every operation fails.
#include "internal/drivers/reolink/accessory.h"

namespace brivanta::drivers::reolink {

namespace {
platform::Error viewsNotBuilt() { return platform::Error("reolink: pan/tilt isn't built yet"); }
}  // namespace

platform::Result<void> Accessory::Look(const platform::Context&, drivers::reolink::Look&) {
  return platform::Fail(viewsNotBuilt());
}

platform::Result<void> Accessory::Turn(const platform::Context&, std::string_view, std::string_view,
                                       drivers::reolink::Look&) {
  return platform::Fail(viewsNotBuilt());
}

platform::Result<void> Accessory::GoToView(const platform::Context&, int, drivers::reolink::Look&) {
  return platform::Fail(viewsNotBuilt());
}

platform::Result<void> Accessory::SaveView(const platform::Context&, std::string_view, drivers::reolink::Look&) {
  return platform::Fail(viewsNotBuilt());
}

platform::Result<void> Accessory::turnSession(const platform::Context&, Keep, const ConnFunc&) {
  return platform::Fail(viewsNotBuilt());
}

platform::Result<void> Accessory::look(rl::Conn&, drivers::reolink::Look&, PictureSize) {
  return platform::Fail(viewsNotBuilt());
}

void Accessory::homeView(int, std::string, hapcam::CharPtr) {}

}  // namespace brivanta::drivers::reolink
