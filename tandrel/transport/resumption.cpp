// The kept CASE resumption records: looked up for both CASE sides, replaced
// by the record every new CASE session brings, bounded, forgotten with their
// fabric, and reported whole to the owner after each change.
#include <algorithm>

#include "tandrel/transport/node.h"

namespace tandrel::transport {
namespace {

constexpr std::size_t kMaxResumptions = 64;

}  // namespace

std::optional<sigma::Resumption> Node::resumption(std::span<const std::uint8_t, 16> id) const {
  for (const auto& r : resumes_) {
    if (std::equal(r.ID.begin(), r.ID.end(), id.begin())) return r;
  }
  return std::nullopt;
}

std::optional<sigma::Resumption> Node::resumptionFor(const sigma::Fabric& fabric, std::uint64_t peer_node) const {
  for (const auto& r : resumes_) {
    if (r.FabricIndex == fabric.Index && r.FabricID == fabric.FabricID && r.NodeID == fabric.NodeID &&
        r.PeerNodeID == peer_node) {
      return r;
    }
  }
  return std::nullopt;
}

void Node::keepResumption(const std::optional<sigma::Resumption>& r) {
  if (!r) return;
  std::vector<sigma::Fabric> fabrics;
  if (cfg_.Fabrics) fabrics = cfg_.Fabrics();
  std::erase_if(resumes_, [&](const sigma::Resumption& old) {
    if (old.FabricIndex == r->FabricIndex && old.PeerNodeID == r->PeerNodeID) return true;
    // A record whose fabric is gone, or was replaced under the same index,
    // can never be used again.
    if (fabrics.empty()) return false;
    return std::none_of(fabrics.begin(), fabrics.end(), [&](const sigma::Fabric& f) {
      return f.Index == old.FabricIndex && f.FabricID == old.FabricID && f.NodeID == old.NodeID;
    });
  });
  resumes_.push_back(*r);
  if (resumes_.size() > kMaxResumptions) {
    resumes_.erase(resumes_.begin(), resumes_.end() - static_cast<std::ptrdiff_t>(kMaxResumptions));
  }
  reportResumptions();
}

void Node::reportResumptions() {
  if (!cfg_.OnResumptions) return;
  queue([cb = cfg_.OnResumptions, list = resumes_]() mutable { cb(std::move(list)); });
}

void Node::ForgetFabric(std::uint8_t fabric_index) {
  post([this, fabric_index] {
    if (std::erase_if(resumes_, [&](const sigma::Resumption& r) { return r.FabricIndex == fabric_index; }) > 0) {
      reportResumptions();
    }
  });
}

}  // namespace tandrel::transport
