/*
 * Checks the access decision and the Access Control cluster on a device that starts with two
 * fabrics. The decision is tested with a fixed set of entries placed in the starting state, and
 * the cluster through reads and writes as an administrator of either fabric. Entry and List build
 * functions that write TLV, which the tests hand to Write as its value. The effects are then seen
 * in the returned status, in the event log through Events, and in the states the harness collects
 * on each save. Every test builds its own harness, so nothing carries over between them.
 */
#include <gtest/gtest.h>

#include "tandrel/device/testdata/fixture.h"

namespace tandrel::device {
namespace {

using namespace testing;
using ::testing::ElementsAre;

// Endpoint 1 is a light (device type 0x0100), endpoint 2 a sensor (0x0302).
void AddEndpoints(Harness& h) {
  // ASSERT_TRUE leaves only this function and needs it to return void, so after a failure here the
  // calling test still goes on.
  dm::Endpoint light, sensor;
  light.ID = 1;
  light.DeviceTypes = {{0x0100, 1}};
  sensor.ID = 2;
  sensor.DeviceTypes = {{0x0302, 1}};
  ASSERT_TRUE(h.reg.AddEndpoint(light, {}));
  ASSERT_TRUE(h.reg.AddEndpoint(sensor, {}));
}

dm::Subject Subject(dm::AuthMode mode, std::uint8_t fabric, std::uint64_t node, std::vector<std::uint32_t> cats = {}) {
  return {mode, fabric, node, std::move(cats)};
}

// Almost every entry has a subject of its own, so a case that is allowed points to a single entry
// as the reason.
TEST(AccessDecision, Table) {
  using P = dm::Privilege;
  constexpr auto kCASE = dm::AuthMode::kCASE, kGroup = dm::AuthMode::kGroup, kPASE = dm::AuthMode::kPASE;
  State s = TwoFabrics();
  // The fields are fabric, privilege, mode, subjects and targets; a target lists cluster, endpoint
  // and device type. Mode 2 is CASE and 3 is group. This has to be filled in before the harness is
  // built from s.
  s.ACL = {
      {1, 5, 2, {kAlphaAdmin}, {}},
      {1, 3, 2, {0x30}, {}},                              // Operate
      {1, 2, 2, {0x31}, {}},                              // ProxyView
      {1, 4, 2, {0x32}, {}},                              // Manage
      {1, 1, 2, {0xFFFFFFFD00010002}, {}},                // View for tag 1 version 2 and later
      {2, 3, 3, {7}, {}},                                 // group 7 of fabric 2 operates
      {2, 4, 2, {0x40}, {{0x0006, std::nullopt, std::nullopt}}},   // only On/Off
      {2, 4, 2, {0x41}, {{std::nullopt, 1, std::nullopt}}},        // only endpoint 1
      {2, 4, 2, {0x42}, {{std::nullopt, std::nullopt, 0x0100}}},   // only lights
      {2, 1, 2, {}, {}},                                  // any node of fabric 2 views
  };
  Harness h(s);
  AddEndpoints(h);
  // Most allowed cases have a refused neighbour that differs in one respect, such as fabric, mode,
  // privilege, tag version or target, so a check that went missing would show. Operate and
  // ProxyView are tried in both directions, because neither includes the other. The subject on
  // endpoint 9 shows that a device type target fails where no endpoint exists.
  struct Case {
    const char* name;
    dm::Subject subject;
    std::uint16_t endpoint;
    std::uint32_t cluster;
    P want;
    bool allowed;
  } cases[] = {
      {"admin", Subject(kCASE, 1, kAlphaAdmin), 0, 0x3E, P::kAdminister, true},
      {"admin on another fabric", Subject(kCASE, 2, kAlphaAdmin), 0, 0x3E, P::kManage, false},
      {"another node", Subject(kCASE, 1, 0x9999), 1, 0x6, P::kView, false},
      {"PASE is the server's to allow", Subject(kPASE, 1, kAlphaAdmin), 0, 0x3E, P::kView, false},
      {"operate views", Subject(kCASE, 1, 0x30), 1, 0x6, P::kView, true},
      {"operate operates", Subject(kCASE, 1, 0x30), 1, 0x6, P::kOperate, true},
      {"operate is no proxy view", Subject(kCASE, 1, 0x30), 1, 0x6, P::kProxyView, false},
      {"operate does not manage", Subject(kCASE, 1, 0x30), 1, 0x6, P::kManage, false},
      {"proxy view views", Subject(kCASE, 1, 0x31), 1, 0x6, P::kView, true},
      {"proxy view proxies", Subject(kCASE, 1, 0x31), 1, 0x6, P::kProxyView, true},
      {"proxy view does not operate", Subject(kCASE, 1, 0x31), 1, 0x6, P::kOperate, false},
      {"manage operates", Subject(kCASE, 1, 0x32), 1, 0x6, P::kOperate, true},
      {"manage does not administer", Subject(kCASE, 1, 0x32), 1, 0x6, P::kAdminister, false},
      {"tag at a later version", Subject(kCASE, 1, 0x50, {0x00010003}), 1, 0x6, P::kView, true},
      {"tag at the same version", Subject(kCASE, 1, 0x50, {0x00010002}), 1, 0x6, P::kView, true},
      {"tag at an older version", Subject(kCASE, 1, 0x50, {0x00010001}), 1, 0x6, P::kView, false},
      {"another tag", Subject(kCASE, 1, 0x50, {0x00020005}), 1, 0x6, P::kView, false},
      {"tag never matches a node ID", Subject(kCASE, 1, 0xFFFFFFFD00010002), 1, 0x6, P::kView, false},
      {"group member", Subject(kGroup, 2, 7), 1, 0x6, P::kOperate, true},
      {"another group", Subject(kGroup, 2, 8), 1, 0x6, P::kOperate, false},
      {"group entry is not for CASE", Subject(kCASE, 2, 7), 1, 0x6, P::kOperate, false},
      {"group of another fabric", Subject(kGroup, 1, 7), 1, 0x6, P::kOperate, false},
      {"cluster target", Subject(kCASE, 2, 0x40), 2, 0x6, P::kManage, true},
      {"cluster target, other cluster", Subject(kCASE, 2, 0x40), 1, 0x8, P::kManage, false},
      {"endpoint target", Subject(kCASE, 2, 0x41), 1, 0x8, P::kManage, true},
      {"endpoint target, other endpoint", Subject(kCASE, 2, 0x41), 2, 0x8, P::kManage, false},
      {"device type target", Subject(kCASE, 2, 0x42), 1, 0x8, P::kManage, true},
      {"device type target, other type", Subject(kCASE, 2, 0x42), 2, 0x8, P::kManage, false},
      {"device type target, no endpoint", Subject(kCASE, 2, 0x42), 9, 0x8, P::kManage, false},
      {"empty subjects match any node", Subject(kCASE, 2, 0x777), 2, 0x8, P::kView, true},
      {"but only for what they grant", Subject(kCASE, 2, 0x777), 2, 0x8, P::kOperate, false},
      {"no fabric", Subject(kCASE, 0, kAlphaAdmin), 0, 0x3E, P::kView, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(h.dev->Allowed(c.subject, c.endpoint, c.cluster, c.want), c.allowed) << c.name;
  }
}

// One ACL entry in the cluster's TLV form.
std::function<void(tlv::Writer&)> Entry(std::uint64_t privilege, std::uint64_t mode,
                                        std::vector<std::uint64_t> subjects = {},
                                        std::function<void(tlv::Writer&)> targets = nullptr) {
  // Captures by copy, since the returned function runs after the arguments are gone. Nothing is
  // checked here, so the tests can also produce entries that have to be refused.
  return [=](tlv::Writer& w) {
    w.StartStruct(tlv::Tag{});
    w.Uint(tlv::Context(1), privilege);
    w.Uint(tlv::Context(2), mode);
    // Without subjects, field 3 is an explicit null, whereas field 4 below is left out when there
    // are no targets. Both forms of "none" are thus decoded in these tests.
    if (subjects.empty()) {
      w.Null(tlv::Context(3));
    } else {
      w.StartArray(tlv::Context(3));
      for (auto s : subjects) w.Uint(tlv::Tag{}, s);
      w.End();
    }
    if (targets) {
      w.StartArray(tlv::Context(4));
      targets(w);
      w.End();
    }
    w.Uint(tlv::Context(254), 9);  // ignored: the writer's fabric counts
    w.End();
  };
}

// Wraps the entries in an array, the form of a write that replaces the list. A lone Entry is used
// for appending.
std::function<void(tlv::Writer&)> List(std::vector<std::function<void(tlv::Writer&)>> entries) {
  return [entries](tlv::Writer& w) {
    w.StartArray(tlv::Tag{});
    for (const auto& e : entries) e(w);
    w.End();
  };
}

TEST(AccessControlWrite, RefusesBadEntries) {
  Harness h(TwoFabrics());
  const dm::Ctx admin = CASE(1, kAlphaAdmin);
  // Wraps the given fields in one target structure; the array around the targets comes from Entry.
  auto target = [](std::function<void(tlv::Writer&)> fields) {
    return [fields](tlv::Writer& w) {
      w.StartStruct(tlv::Tag{});
      fields(w);
      w.End();
    };
  };
  // Each bad entry breaks a single rule, so the status can be traced to it. The valid ones in
  // between show that the limits don't refuse too much.
  struct Case {
    const char* name;
    std::function<void(tlv::Writer&)> entry;
    const char* want;
  } cases[] = {
      {"a valid entry", Entry(3, 2, {0x10}), "SUCCESS"},
      {"group with Administer", Entry(5, 3, {7}), "CONSTRAINT_ERROR"},
      {"a PASE entry", Entry(3, 1, {0x10}), "CONSTRAINT_ERROR"},
      {"privilege 6", Entry(6, 2), "CONSTRAINT_ERROR"},
      {"privilege 0", Entry(0, 2), "CONSTRAINT_ERROR"},
      {"CASE subject 0", Entry(3, 2, {0}), "CONSTRAINT_ERROR"},
      {"CASE subject past the operational range", Entry(3, 2, {0xFFFFFFF000000000}), "CONSTRAINT_ERROR"},
      {"tag version 0", Entry(3, 2, {0xFFFFFFFD00010000}), "CONSTRAINT_ERROR"},
      {"valid tag", Entry(3, 2, {0xFFFFFFFD00010001}), "SUCCESS"},
      {"group subject 0x10000", Entry(3, 3, {0x10000}), "CONSTRAINT_ERROR"},
      {"five subjects", Entry(3, 2, {1, 2, 3, 4, 5}), "CONSTRAINT_ERROR"},
      {"endpoint and device type",
       Entry(3, 2, {}, target([](tlv::Writer& w) {
               // Each field is valid alone; only the combination is refused.
               w.Uint(tlv::Context(1), 1);
               w.Uint(tlv::Context(2), 0x100);
             })),
       "CONSTRAINT_ERROR"},
      {"empty target", Entry(3, 2, {}, target([](tlv::Writer&) {})), "CONSTRAINT_ERROR"},
      {"all-null target",
       Entry(3, 2, {}, target([](tlv::Writer& w) {
               // Nulls count as absent, so this equals the empty target above.
               w.Null(tlv::Context(0));
               w.Null(tlv::Context(1));
               w.Null(tlv::Context(2));
             })),
       "CONSTRAINT_ERROR"},
      {"endpoint 0x10000", Entry(3, 2, {}, target([](tlv::Writer& w) { w.Uint(tlv::Context(1), 0x10000); })),
       "CONSTRAINT_ERROR"},
      {"four targets",
       Entry(3, 2, {},
             [](tlv::Writer& w) {
               // Each target is valid, so only their number, one above the limit of three, can be
               // the reason.
               for (int i = 0; i < 4; ++i) {
                 w.StartStruct(tlv::Tag{});
                 w.Uint(tlv::Context(0), 6);
                 w.End();
               }
             }),
       "CONSTRAINT_ERROR"},
      {"a cluster target", Entry(3, 2, {}, target([](tlv::Writer& w) { w.Uint(tlv::Context(0), 6); })),
       "SUCCESS"},
      {"missing auth mode",
       [](tlv::Writer& w) {
         w.StartStruct(tlv::Tag{});
         w.Uint(tlv::Context(1), 3);
         w.End();
       },
       "CONSTRAINT_ERROR"},
      {"not a structure", [](tlv::Writer& w) { w.Uint(tlv::Tag{}, 3); }, "INVALID_DATA_TYPE"},
  };
  for (const Case& c : cases) {
    // Appends to the single admin entry, so the limit of four entries can't be what refuses the
    // write.
    EXPECT_EQ(Write(*h.acl, 0, admin, c.entry, true), c.want) << c.name;
    // Appending leaves room for one more each time: start over.
    ASSERT_EQ(Write(*h.acl, 0, admin, List({Entry(5, 2, {kAlphaAdmin})})), "SUCCESS");
  }
  // A replacing write has to be an array; a bare number is refused before any entry is looked at.
  EXPECT_EQ(Write(*h.acl, 0, admin, [](tlv::Writer& w) { w.Uint(tlv::Tag{}, 1); }), "INVALID_DATA_TYPE");
  EXPECT_EQ(Write(*h.acl, 1, admin, List({})), "UNSUPPORTED_WRITE");
  // A PASE session belongs to no fabric here, so even an empty list is refused.
  EXPECT_EQ(Write(*h.acl, 0, PASE(), List({})), "UNSUPPORTED_ACCESS");
  EXPECT_EQ(Read(*h.acl, 0x0001), "UNSUPPORTED_ATTRIBUTE");
  EXPECT_EQ(Invoke(*h.acl, 0, admin).status, "UNSUPPORTED_COMMAND");
}

TEST(AccessControlWrite, AtMostFourEntriesPerFabric) {
  Harness h(TwoFabrics());
  const dm::Ctx admin = CASE(1, kAlphaAdmin);
  const auto e = Entry(5, 2, {kAlphaAdmin});
  // The refused write must leave the list alone. The next one replaces it with exactly four, the
  // most allowed, and a fifth by append fails again.
  EXPECT_EQ(Write(*h.acl, 0, admin, List({e, e, e, e, e})), "RESOURCE_EXHAUSTED");
  EXPECT_EQ(Write(*h.acl, 0, admin, List({e, e, e, e})), "SUCCESS");
  EXPECT_EQ(Write(*h.acl, 0, admin, e, true), "RESOURCE_EXHAUSTED");
  // The other fabric's entries do not count.
  EXPECT_EQ(Write(*h.acl, 0, CASE(2, kBetaAdmin), e, true), "SUCCESS");
}

// The AccessControlEntryChanged events logged so far: "change fabric
// privilege" each.
std::vector<std::string> Events(Harness& h) {
  // Reads the log from its start, so each call returns all events so far and the expected lists
  // grow. Events of other clusters are skipped.
  std::vector<std::string> out;
  for (const dm::Event& e : h.reg.Events(0).first) {
    if (e.Cluster != 0x1F) continue;
    // Field 3 is the change type, at most 2, and field 4 the entry, whose field 1 is a privilege
    // of at most 5. A missing or larger value throws at value() and fails the test.
    auto n = tlv::Decode(e.Data).value();
    auto latest = n.Field(4);
    out.push_back(fmt::format("{} {} {}", n.Uint(3, 2).value().value(), e.FabricIndex,
                              latest->Uint(1, 5).value().value()));
  }
  return out;
}

TEST(AccessControlWrite, EventsPerPositionAndSave) {
  Harness h(TwoFabrics());
  const dm::Ctx admin = CASE(1, kAlphaAdmin);
  ASSERT_EQ(Write(*h.acl, 0, admin, Entry(3, 2, {0x10}), true), "SUCCESS");  // added at position 1
  // Reads as added (1), fabric 1, privilege 3. The entry that was there before gives no event,
  // since an append reports only new positions.
  EXPECT_THAT(Events(h), ElementsAre("1 1 3"));
  ASSERT_EQ(h.saved.size(), 1u);
  // Two entries from the start, one per fabric, and the appended one.
  EXPECT_EQ(h.saved.back().ACL.size(), 3u);

  // Two entries replaced by one: position 0 changed, position 1 removed.
  ASSERT_EQ(Write(*h.acl, 0, admin, List({Entry(5, 2, {kAlphaAdmin})})), "SUCCESS");
  // Position 0 counts as changed because events compare positions, not contents. The removed event
  // carries the old entry, hence privilege 3.
  EXPECT_THAT(Events(h), ElementsAre("1 1 3", "0 1 5", "2 1 3"));
  // Fabric 1's entries moved to the end of the list.
  EXPECT_EQ(h.saved.back().ACL, (std::vector<ACLEntry>{{2, 5, 2, {kBetaAdmin}, {}}, {1, 5, 2, {kAlphaAdmin}, {}}}));

  // The event names the writer: a CASE admin by node ID.
  const auto logged = h.reg.Events(0).first.back();
  auto n = tlv::Decode(logged.Data).value();
  // Field 2 is null in return, as it is used only for writers that did not come over CASE.
  EXPECT_EQ(n.Uint(1, UINT64_MAX).value().value(), kAlphaAdmin);
  EXPECT_EQ(n.Field(2)->Type, tlv::TypeNull);

  // An empty list removes every entry of the fabric, one event each.
  ASSERT_EQ(Write(*h.acl, 0, CASE(2, kBetaAdmin), List({})), "SUCCESS");
  // Removed (2), on fabric 2, with the privilege 5 of the entry that is gone.
  EXPECT_EQ(Events(h).back(), "2 2 5");
  // Nothing is granted by default: with its last entry gone, the administrator can't even view.
  EXPECT_FALSE(h.dev->Allowed(Subject(dm::AuthMode::kCASE, 2, kBetaAdmin), 0, 0x1F, dm::Privilege::kView));

  // A write whose save fails is not confirmed.
  h.failSaves = true;
  const std::size_t tried = h.saved.size();
  EXPECT_EQ(Write(*h.acl, 0, admin, Entry(3, 2, {0x11}), true), "FAILURE");
  // The harness records the attempt as well, so a single new item shows that the save was tried
  // once and not repeated.
  EXPECT_EQ(h.saved.size(), tried + 1);
}

TEST(AccessControlRead, OtherFabricsShowOnlyTheirIndex) {
  Harness h(TwoFabrics());
  dm::Ctx beta = CASE(2, kBetaAdmin);
  // Fabric 1's entry carries tag 254 alone; fabric 2's is in full.
  EXPECT_EQ(Read(*h.acl, 0, beta),
            "16 "
            "15 24 fe 01 18 "
            "15 24 01 05 24 02 02 36 03 05 22 22 18 34 04 24 fe 02 18 "
            "18");
  // With the filter on, the structure of fabric 1 is gone altogether, not just shortened.
  beta.FabricFiltered = true;
  EXPECT_EQ(Read(*h.acl, 0, beta), "16 15 24 01 05 24 02 02 36 03 05 22 22 18 34 04 24 fe 02 18 18");
  // The limits for subjects, targets and entries, each as a one-byte number.
  EXPECT_EQ(Read(*h.acl, 2), "04 04");
  EXPECT_EQ(Read(*h.acl, 3), "04 03");
  EXPECT_EQ(Read(*h.acl, 4), "04 04");
}

}  // namespace
}  // namespace tandrel::device
