#include "internal/drivers/reolink/recording.h"

namespace brivanta::drivers::reolink {

// FIXME: being built.
platform::Result<ui::Result> recording(const platform::Context&, std::map<std::string, std::string>&,
                                       std::string_view, const recordSteps&, ReolinkAccount) {
  return platform::Fail(platform::Errorf("reolink: recording isn't built yet"));
}

}  // namespace brivanta::drivers::reolink
