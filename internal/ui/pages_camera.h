#pragma once
// The camera settings pages, and the pieces of a settings form that the
// device pages and the app's camera routes share: reading the posted
// values, grouping the settings and what a write came to.
//
// Thread-safety: the handlers run concurrently; the area keeps no state.
// The functions are pure but for cameraWritten's log lines.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/ui/area.h"
#include "internal/ui/server.h"

namespace brivanta::ui {

// What a settings write came to: its error, problems or notice.
struct cameraOutcome {
  std::string Err;
  std::vector<std::string> Problems;
  std::string OK;
};
// The outcome of a write of name's settings from req, each part logged
// through logf under name.
[[nodiscard]] cameraOutcome cameraWritten(const std::function<void(std::string_view)>& logf, const Request& req,
                                          std::string_view name, const std::vector<std::string>& problems,
                                          const platform::Error* err);
// Every posted name's last value, names without a value left out; none
// when the body can't be read.
[[nodiscard]] std::optional<std::map<std::string, std::string>> cameraVals(std::string_view body);
// A run of adjacent settings of one Group.
struct cameraGroup {
  std::string Name;
  std::vector<CameraSetting> Settings;
};
[[nodiscard]] std::vector<cameraGroup> cameraGroups(const std::vector<CameraSetting>& settings);
// The "camera-settings" part's data; path is where its form posts.
[[nodiscard]] View cameraPart(int n, const std::string& name, const std::string& path, bool turns,
                              const std::vector<CameraSetting>& settings, const cameraOutcome& o);

class cameraPages final : public Area {
 public:
  explicit cameraPages(Server& core) : core_(core), cfg_(core.config()) {}
  void Routes(Router& r) override;

 private:
  [[nodiscard]] Response cameraPage(const Request& req, const PathValues& values);
  [[nodiscard]] Response cameraRead(const Request& req, const PathValues& values);
  [[nodiscard]] Response cameraWrite(const Request& req, const PathValues& values);
  [[nodiscard]] Response cameraLook(const Request& req, const PathValues& values);
  // The camera of the path's n: its number and name, or none.
  [[nodiscard]] std::optional<std::pair<int, std::string>> camera(const PathValues& values) const;

  Server& core_;
  const Config& cfg_;
};

}  // namespace brivanta::ui
