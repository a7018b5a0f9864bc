#include "internal/driver/device.h"

#include <string_view>

#include "pellow/hap/value.h"

namespace brivanta::driver {

platform::LogFunc logTo(const driverEnv& env) {
  return env.Logger ? env.Logger : platform::LogFunc([](std::string_view) {});
}

void setIfChanged(pellow::hap::Characteristic& c, const pellow::hap::Input& v) {
  if (c.Value() != pellow::hap::normalize(c.Format, v)) c.SetValue(v);
}

bool showFault(pellow::hap::Characteristic& fault, bool ok) {
  setIfChanged(fault, ok ? 0 : 1);
  return ok;
}

}  // namespace brivanta::driver
