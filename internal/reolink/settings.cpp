#include "internal/reolink/conn.h"

namespace brivanta::reolink {

platform::Result<std::vector<Setting>> Conn::Settings() {
  return platform::Fail(platform::Errorf("reolink: settings are not built yet"));
}

platform::Result<SetResult> Conn::SetSettings(const std::map<std::string, std::string>&,
                                              std::chrono::system_clock::time_point) {
  return platform::Fail(platform::Errorf("reolink: settings are not built yet"));
}

}  // namespace brivanta::reolink
