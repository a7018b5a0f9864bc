#pragma once
// The pairing page: the setup codes of the Matter node, the bridge and the
// child bridges and cameras, revealed on request, and the homes that have
// the helper; the wizard draws the same "paired" fragment.
//
// Thread-safety: the handlers run concurrently; the area keeps no state.
#include <optional>
#include <string_view>

#include "internal/ui/area.h"
#include "internal/ui/server.h"

namespace brivanta::ui {

class pairPages final : public Area {
 public:
  explicit pairPages(Server& core) : core_(core), cfg_(core.config()) {}
  void Routes(Router& r) override;
  // The homes and the bridge's pairing state, as the "paired" fragment
  // draws it; the wizard's form adds what still waits for a home.
  [[nodiscard]] View pairedData(bool wizard) const;

 private:
  [[nodiscard]] Response pairPage(const Request& req);
  [[nodiscard]] Response pairReveal(const Request& req, const PathValues& values);
  [[nodiscard]] Response pairedPart(const Request& req);
  // One revealed setup code, and the revealed codes of the child bridges
  // and cameras (defined in pages_pair.cpp).
  struct codeData;
  struct cameraSheet;
  // The code of "matter" or "bridge"; none for any other name. Reopens the
  // Matter pairing window when a home has the helper already.
  [[nodiscard]] std::optional<codeData> code(std::string_view which) const;
  // The child bridges' and cameras' codes: the unpaired ones, or all.
  [[nodiscard]] cameraSheet cameraCodes(bool all) const;

  Server& core_;
  const Config& cfg_;
};

}  // namespace brivanta::ui
