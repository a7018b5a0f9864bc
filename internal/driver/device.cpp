#include "internal/driver/device.h"

#include <cstdio>
#include <string>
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

std::string dottedFirmware(std::string_view text) {
  int a = 0, b = 0, c = 0;
  const std::string t(text);
  if (std::sscanf(t.c_str(), "%d.%d.%d", &a, &b, &c) == 3) return t;
  return "1.0.0";
}

}  // namespace brivanta::driver
