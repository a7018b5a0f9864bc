#pragma once
// The settings page, the first-start wizard and the update card
// (pages_settings.cpp, pages_update.cpp), and the links from a device to its
// settings page, which the devices page draws too.
//
// Thread-safety: the handlers run concurrently; the area keeps no state.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "internal/ui/area.h"
#include "internal/ui/server.h"

namespace brivanta::ui {

using linkFunc = std::function<std::string(const std::string& key, const std::string& name,
                                           const std::string& maker, const std::string& model)>;

class settingsPages final : public Area {
 public:
  explicit settingsPages(Server& core) : core_(core), cfg_(core.config()) {}
  void Routes(Router& r) override;
  // (device key, name, maker, model) → the link to that device's settings,
  // or empty; built from the device and camera providers at the call.
  [[nodiscard]] linkFunc settingsLinks() const;

 private:
  [[nodiscard]] Response wizardPage(const Request& req);
  [[nodiscard]] Response wizardPost(const Request& req);
  [[nodiscard]] Response settingsPage(const Request& req);
  [[nodiscard]] Response settingsPost(const Request& req);
  [[nodiscard]] Response updateCheck(const Request& req);
  [[nodiscard]] Response updatePost(const Request& req);
  // The wizard's step; with no values, those of next.
  [[nodiscard]] Response renderWizardWith(std::string_view step, const std::optional<Values>& v,
                                          const std::map<std::string, std::string>& bad, std::string error) const;
  // The settings page's record for v with its problems.
  [[nodiscard]] View settingsData(const Values& v, const std::map<std::string, std::string>& bad) const;
  // The "update-card" fragment's record.
  [[nodiscard]] View updateCard(const UpdateInfo& u) const;

  Server& core_;
  const Config& cfg_;
};

}  // namespace brivanta::ui
