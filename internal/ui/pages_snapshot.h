#pragma once
// The snapshot page: downloading the helper's state as one file, restoring
// one, and the names those files get.
//
// Thread-safety: the handlers run concurrently; the area keeps no state.
#include <string>
#include <string_view>

#include "internal/ui/area.h"
#include "internal/ui/server.h"

namespace brivanta::ui {

class snapshotPages final : public Area {
 public:
  explicit snapshotPages(Server& core) : core_(core), cfg_(core.config()) {}
  void Routes(Router& r) override;
  // The name reduced to a file-name part: lower-case ASCII letters and
  // digits, every run of anything else one "-" (none at either end); "helper"
  // when nothing is left.
  [[nodiscard]] static std::string slug(std::string_view name);
  // The download's file name for a snapshot taken by the helper called name:
  // "brivanta-helper-kitchen-hub-2026-12-15-1633.json".
  [[nodiscard]] static std::string snapshotFileName(std::string_view name, Clock::time_point created);

 private:
  [[nodiscard]] Response snapshotPage(const Request& req);
  [[nodiscard]] Response snapshotDownload(const Request& req);
  [[nodiscard]] Response snapshotRestore(const Request& req);
  [[nodiscard]] Response snapshotCancel(const Request& req);
  // The page's answer to an upload over the limit, whose body the web port
  // never reads.
  [[nodiscard]] Response snapshotTooBig(const Request& req);
  // The snapshot page's data read afresh from the state directory.
  [[nodiscard]] View snapshotData() const;
  // The snapshot page with message as its error: 400, or 200 for the page's
  // own scripts, which replace the page with it.
  [[nodiscard]] Response snapshotFail(const Request& req, std::string message) const;

  Server& core_;
  const Config& cfg_;
};

}  // namespace brivanta::ui
