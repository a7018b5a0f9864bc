// A lamp name as the companion app's Hue routes store it on the bridge.
#include <string>
#include <string_view>
#include <utility>

#include "internal/ui/api_devices.h"
#include "platform/strings.h"
#include "platform/unicode_space.h"

namespace brivanta::ui {

namespace {

constexpr std::size_t kHueMaxName = 32;

}  // namespace

std::pair<std::string, bool> cleanHueName(std::string_view name) {
  // A byte that is no UTF-8 is no space, and makes the name invalid below.
  const auto spaceAt = [name](std::size_t i) { return platform::UnicodeSpaceAt(name, i); };
  std::string out;
  std::size_t i = 0;
  while (i < name.size()) {
    if (const std::size_t n = spaceAt(i); n > 0) {
      i += n;
      continue;
    }
    const std::size_t from = i;
    while (i < name.size() && spaceAt(i) == 0) ++i;
    if (!out.empty()) out += ' ';
    out.append(name.substr(from, i - from));
  }
  const bool ok = !out.empty() && out.size() <= kHueMaxName && platform::ValidUTF8(out);
  return {std::move(out), ok};
}

}  // namespace brivanta::ui
