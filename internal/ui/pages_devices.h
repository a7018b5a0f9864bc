#pragma once
// The devices page and the network discovery it shows, which the add pages,
// the dashboard and the app's add list share: the latest scan sorted into
// what can be added, and when to ask for a new one.
//
// Thread-safety: every method may be called from any task; the time of the
// last request for a scan is guarded by scanMu_.
#include <mutex>
#include <optional>
#include <string>

#include "internal/ui/area.h"
#include "internal/ui/server.h"

namespace brivanta::ui {

class devicesPages final : public Area {
 public:
  explicit devicesPages(Server& core) : core_(core), cfg_(core.config()) {}
  void Routes(Router& r) override;
  // A scan sorted into what can be added; none without a discovery.
  [[nodiscard]] std::optional<discView> discViewOf(const std::optional<Discovery>& d) const;
  // The words the pages show for a discovery status ("can add", "in Home").
  [[nodiscard]] static std::string statusText(discover::Status s);
  // The latest scan, or none when discovery is off. Asks for a new scan when
  // none runs, the last is over 10 minutes old and the pages last asked over
  // a minute ago (so add pages opened together cause one scan).
  [[nodiscard]] std::optional<Discovery> discovery() const;
  // The data of the "discovered" fragment for a sorted scan, or for none
  // (discovery off), under the key "Disc".
  [[nodiscard]] View discoveredView(const std::optional<discView>& v) const;
  // "/add/" and the integration's id, with "?addr=" and the address when
  // known; each escaped for its place in the link.
  [[nodiscard]] static std::string addLink(const std::string& id, const std::string& addr);

 private:
  [[nodiscard]] Response devicesPage(const Request& req);
  [[nodiscard]] Response discoveredPart(const Request& req);
  [[nodiscard]] Response discoverPost(const Request& req);
  mutable std::mutex scanMu_;
  // When the pages last asked for a scan; zero: never. Guarded by scanMu_.
  mutable Clock::time_point scanAsked_{};

  Server& core_;
  const Config& cfg_;
};

}  // namespace brivanta::ui
