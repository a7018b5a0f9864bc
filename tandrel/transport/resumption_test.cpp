#include <gtest/gtest.h>

#include "tandrel/transport/testing/harness.h"

namespace tandrel::transport {
namespace {

using testing::Harness;
using testing::Side;
using testing::WaitFor;

sigma::Resumption Record(std::uint8_t id, std::uint8_t index, std::uint64_t fabric, std::uint64_t node,
                         std::uint64_t peer) {
  sigma::Resumption r;
  r.ID.fill(id);
  r.Secret.fill(static_cast<std::uint8_t>(id ^ 0xFF));
  r.FabricIndex = index;
  r.FabricID = fabric;
  r.NodeID = node;
  r.PeerNodeID = peer;
  return r;
}

sigma::Fabric FabricRecord(std::uint8_t index, std::uint64_t fabric, std::uint64_t node) {
  sigma::Fabric f;
  f.Index = index;
  f.FabricID = fabric;
  f.NodeID = node;
  return f;
}

// A serving node with these fabrics and records, and what it reports.
class Kept {
 public:
  Kept(std::optional<std::vector<sigma::Fabric>> fabrics, std::vector<sigma::Resumption> loaded) {
    Config cfg;
    if (fabrics) cfg.Fabrics = [f = *fabrics] { return f; };
    cfg.Resumptions = std::move(loaded);
    cfg.OnResumptions = [this](std::vector<sigma::Resumption> list) {
      std::lock_guard lk(mu_);
      calls_.push_back(std::move(list));
    };
    side_ = &h_.Add(Harness::Serve::kYes, std::move(cfg));
  }

  Node& node() { return *side_->node; }
  // Waits for the n-th report and gives it; every report so far in calls.
  std::vector<sigma::Resumption> Report(std::size_t n) {
    EXPECT_TRUE(WaitFor([&] {
      std::lock_guard lk(mu_);
      return calls_.size() >= n;
    }));
    std::lock_guard lk(mu_);
    return calls_.size() >= n ? calls_[n - 1] : std::vector<sigma::Resumption>{};
  }
  std::size_t Calls() {
    std::lock_guard lk(mu_);
    return calls_.size();
  }

 private:
  Harness h_;
  Side* side_ = nullptr;
  std::mutex mu_;
  std::vector<std::vector<sigma::Resumption>> calls_;  // guarded by mu_
};

std::vector<std::uint64_t> Peers(const std::vector<sigma::Resumption>& list) {
  std::vector<std::uint64_t> out;
  for (const auto& r : list) out.push_back(r.PeerNodeID);
  return out;
}

TEST(Resumptions, LoadedBeyondTheLimitStayUntilTheNextKeep) {
  std::vector<sigma::Resumption> loaded;
  for (std::uint64_t peer = 0; peer < 70; ++peer) loaded.push_back(Record(1, 1, 0xF, 1, peer));
  Kept k(std::vector{FabricRecord(1, 0xF, 1)}, loaded);
  EXPECT_EQ(NodeTestAccess::Kept(k.node()).size(), 70u);

  NodeTestAccess::Keep(k.node(), Record(2, 1, 0xF, 1, 1000));
  auto report = k.Report(1);
  ASSERT_EQ(report.size(), 64u);
  EXPECT_EQ(report.front().PeerNodeID, 7u) << "the oldest 7 went";
  EXPECT_EQ(report.back().PeerNodeID, 1000u);
  EXPECT_EQ(NodeTestAccess::Kept(k.node()), report);
}

TEST(Resumptions, KeepReplacesThePeersRecordAndDropsThoseOfGoneFabrics) {
  struct Case {
    const char* name;
    std::optional<std::vector<sigma::Fabric>> fabrics;
    std::vector<std::uint64_t> want;  // peers left, in order
  };
  // Fabric 1 is current; fabric 2's index now holds another fabric ID;
  // fabric 3 is gone. Peer 5 on fabric 1 sends a new record.
  const std::vector<sigma::Resumption> loaded = {
      Record(1, 1, 0xF, 1, 5), Record(2, 1, 0xF, 1, 6), Record(3, 2, 0xE, 2, 5), Record(4, 3, 0xD, 3, 7),
      Record(5, 1, 0xF, 9, 8),  // fabric 1's index and ID, but another node ID
  };
  const Case cases[] = {
      {"current fabrics", std::vector{FabricRecord(1, 0xF, 1), FabricRecord(2, 0xEE, 2)}, {6, 5}},
      {"no fabrics callback", std::nullopt, {6, 5, 7, 8, 5}},
      {"an empty fabric list prunes nothing", std::vector<sigma::Fabric>{}, {6, 5, 7, 8, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Kept k(c.fabrics, loaded);
    NodeTestAccess::Keep(k.node(), Record(9, 1, 0xF, 1, 5));
    auto report = k.Report(1);
    EXPECT_EQ(Peers(report), c.want);
    ASSERT_FALSE(report.empty());
    EXPECT_EQ(report.back().ID[0], 9) << "the new record is last";
  }
}

TEST(Resumptions, ForgetFabric) {
  Kept k(std::nullopt, {Record(1, 1, 0xF, 1, 5), Record(2, 2, 0xE, 1, 6), Record(3, 1, 0xF, 1, 7)});
  k.node().ForgetFabric(9);  // none of its records: no report
  k.node().ForgetFabric(1);
  auto report = k.Report(1);
  EXPECT_EQ(Peers(report), std::vector<std::uint64_t>{6});
  (void)k.node().Sessions();  // let any further report be queued
  EXPECT_EQ(k.Calls(), 1u) << "forgetting a fabric without records reports nothing";

  ASSERT_TRUE(k.node().Close());
  k.node().ForgetFabric(2);  // does nothing on a closed node, and does not wait
  EXPECT_EQ(k.Calls(), 1u);
}

}  // namespace
}  // namespace tandrel::transport
