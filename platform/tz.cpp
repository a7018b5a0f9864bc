#include "platform/tz.h"

#include <date/tz.h>

#include <stdexcept>

namespace platform {

Result<Location> LoadLocation(const std::string& name) {
  if (name.empty() || name == "Local") return Location{"Local", nullptr};
  if (name == "UTC") return Location{"UTC", date::locate_zone("Etc/UTC")};
  // The database reports an unknown name by throwing; that ends here.
  try {
    return Location{name, date::locate_zone(name)};
  } catch (const std::exception&) {
    return Fail(Errorf("unknown time zone {}", name));
  }
}

}  // namespace platform
