#pragma once
// The add-a-device pages and the step engine of their flows (pages_add.cpp,
// flows.cpp): the flows waiting between two steps, which the app's add
// routes share.
//
// Thread-safety: every method may be called from any task; adding guards
// itself.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "internal/ui/area.h"
#include "internal/ui/flows.h"
#include "internal/ui/server.h"

namespace brivanta::ui {

class addPages final : public Area {
 public:
  explicit addPages(Server& core) : core_(core), cfg_(core.config()) {}
  void Routes(Router& r) override;
  // The flows waiting between two steps.
  adds adding;
  // Stores the flow under a fresh token and gives its current step.
  [[nodiscard]] stepView shown(const Integration& in, pendingAdd f, Clock::time_point now);
  // Runs the flow's current step with posted (may be null) and gives the
  // next step, the same one with its error, or the end.
  [[nodiscard]] stepView advance(const platform::Context& ctx, const Integration& in, pendingAdd f,
                                 const FormValues* posted, std::string_view peer, Clock::time_point now);
  // A new flow's first view: shown when it has something to ask or nothing
  // given, else run at once on what it was given.
  [[nodiscard]] stepView startFlow(const platform::Context& ctx, const Integration& in, pendingAdd f,
                                   std::string_view peer, Clock::time_point now);
  // The integration and a new flow for a discovered device, or none.
  [[nodiscard]] std::optional<std::pair<const Integration*, pendingAdd>> foundFlow(std::string_view key,
                                                                                   std::string_view owner) const;

 private:
  [[nodiscard]] Response addPage(const Request& req);
  [[nodiscard]] Response addForm(const Request& req, const PathValues& values);
  [[nodiscard]] Response addPost(const Request& req, const PathValues& values);
  // The answer to a post whose body is over the limit or can't be read (the
  // web port's limit, with the body unread, or the page's own).
  [[nodiscard]] Response addTooBig(const Request& req, const PathValues& values);
  [[nodiscard]] Response addFoundPart(const Request& req);
  [[nodiscard]] Response addMakersPart(const Request& req);
  // The data of the add page and its parts for one integration's step.
  [[nodiscard]] View addData(const stepView& v, bool notHome) const;
  // The add page's list: the cards, the search and the discovery (a page
  // load may start a scan; the parts read the last one).
  [[nodiscard]] View addList(const Request& req, bool pageLoad) const;
  // The add page for one integration with data and error.
  [[nodiscard]] Response addRender(const Integration& in, View data, std::string error) const;

  Server& core_;
  const Config& cfg_;
};

}  // namespace brivanta::ui
