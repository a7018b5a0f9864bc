#include "platform/tz.h"

#include <date/tz.h>

#include <cctype>
#include <stdexcept>
#include <string_view>

#include "platform/strings.h"

namespace platform {

namespace {

bool validName(std::string_view name) {
  if (name.size() > 64 || name.front() == '/' || name.back() == '/') return false;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= name.size(); ++i) {
    if (i < name.size() && name[i] != '/') {
      char c = name[i];
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '+')) return false;
      continue;
    }
    // One path element: never empty and never a dot-name.
    if (i == start || name[start] == '.') return false;
    start = i + 1;
  }
  return true;
}

}  // namespace

Result<Location> LoadLocation(const std::string& name) {
  if (name.empty() || name == "Local") return Location{"Local", nullptr};
  if (name == "UTC") return Location{"UTC", date::locate_zone("Etc/UTC")};
  // Names come from settings and the app: only the database's own spelling
  // ("Area/City_Name", "Etc/GMT+5") is looked up, so nothing can steer the
  // lookup at a file outside the zone folder.
  if (!validName(name)) return Fail(Errorf("unknown time zone {}", Quote(name)));
  // The database reports an unknown name by throwing; that ends here.
  try {
    return Location{name, date::locate_zone(name)};
  } catch (const std::exception&) {
    return Fail(Errorf("unknown time zone {}", name));
  }
}

std::chrono::seconds OffsetAt(const Location& loc, std::chrono::system_clock::time_point t) {
  try {
    const date::time_zone* z = loc.zone != nullptr ? loc.zone : date::current_zone();
    return z->get_info(std::chrono::time_point_cast<std::chrono::seconds>(t)).offset;
  } catch (const std::exception&) {
    return std::chrono::seconds(0);  // no zone database: UTC
  }
}

}  // namespace platform
