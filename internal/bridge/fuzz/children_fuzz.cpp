// Feeds arbitrary bytes to the child bridges' file reader, as a user or the
// web page's file editor may write it. Beyond "no crash": whatever is
// accepted keeps the checks' promises (trimmed names of 1 to 64 bytes, ports
// of 0 or 1024 to 65535, every driver on exactly one bridge).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "internal/bridge/children.h"
#include "internal/driver/driver.h"
#include "platform/strings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  static const std::vector<std::string> known = brivanta::driver::driverTables().KnownDrivers;
  auto c = brivanta::bridge::ParseChildren(text, known);
  if (!c) return 0;
  for (const auto& child : c->Bridges) {
    if (child.Name.empty() || child.Name.size() > 64 || platform::TrimSpace(child.Name) != child.Name) std::abort();
    if (child.Port != 0 && (child.Port < 1024 || child.Port > 65535)) std::abort();
    if (child.Drivers.empty()) std::abort();
    for (const auto& d : child.Drivers) {
      if (c->For(d) != &child) std::abort();
    }
  }
  return 0;
}
