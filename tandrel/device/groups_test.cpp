// Group Key Management, the Groups cluster and the group views of the device.
#include <gtest/gtest.h>

#include "tandrel/cert/chain.h"
#include "tandrel/device/testdata/fixture.h"
#include "tandrel/message/keys.h"

namespace tandrel::device {
namespace {

using namespace testing;
using ::testing::ElementsAre;

// A GroupKeySetStruct's epoch: a key (empty: null) and a start time (none: null).
struct Epoch {
  // No value writes a null key. An empty byte string would be written as a key of length 0, which
  // is a different input.
  std::optional<tlv::Bytes> key;
  std::optional<std::uint64_t> start;
};

// Sends a key set write and returns the command's status as text. The policy and epochs go out
// unchecked, so that tests can send sets the node must refuse.
std::string KeySetWrite(Harness& h, const dm::Ctx& ctx, std::uint64_t id, std::uint64_t policy,
                        std::vector<Epoch> epochs) {
  // Epochs the caller leaves out become null pairs, so all eight fields are present. A test of a
  // missing field has to build the struct itself.
  epochs.resize(3);
  return Invoke(*h.gkm, 0x00, ctx, [&](tlv::Writer& w) {
           w.StartStruct(tlv::Context(0));
           w.Uint(tlv::Context(0), id);
           w.Uint(tlv::Context(1), policy);
           for (std::uint8_t i = 0; i < 3; ++i) {
             // Each epoch takes two tags in a row: epoch 0 has 2 and 3, epoch 1 has 4 and 5, epoch
             // 2 has 6 and 7.
             const auto key = tlv::Context(static_cast<std::uint8_t>(2 + 2 * i));
             const auto start = tlv::Context(static_cast<std::uint8_t>(3 + 2 * i));
             if (epochs[i].key) {
               w.OctetString(key, *epochs[i].key);
             } else {
               w.Null(key);
             }
             if (epochs[i].start) {
               w.Uint(start, *epochs[i].start);
             } else {
               w.Null(start);
             }
           }
           w.End();
         })
      .status;
}

const tlv::Bytes kKeyA(16, 0xA0), kKeyB(16, 0xB0);

// Gives the answer's bytes as hex on success and the status text otherwise, so one comparison
// covers both outcomes.
std::string ReadAll(Harness& h, const dm::Ctx& ctx) {
  Answer a = Invoke(*h.gkm, 0x04, ctx);
  return a.status == "SUCCESS" ? ToHex(a.bytes) : a.status;
}

// Writes pairs of group and key set to the key map. Without append the list replaces the fabric's
// entries; with it, the first pair alone is added to them.
std::string Map(Harness& h, const dm::Ctx& ctx, std::vector<std::pair<std::uint64_t, std::uint64_t>> entries,
                bool append = false) {
  auto entry = [](tlv::Writer& w, std::pair<std::uint64_t, std::uint64_t> e) {
    w.StartStruct(tlv::Tag{});
    w.Uint(tlv::Context(1), e.first);
    w.Uint(tlv::Context(2), e.second);
    w.End();
  };
  return Write(*h.gkm, 0, ctx, [&](tlv::Writer& w) {
    // An append carries the bare entry and no array around it. Further pairs are ignored, and an
    // empty list throws from at().
    if (append) return entry(w, entries.at(0));
    w.StartArray(tlv::Tag{});
    for (auto e : entries) entry(w, e);
    w.End();
  }, append);
}

TEST(GroupKeys, KeySetWriteChecks) {
  Harness h(TwoFabrics());
  const dm::Ctx admin = CASE(1, kAlphaAdmin);
  // Each row breaks one rule, apart from the last, which shows that a well-formed set passes the
  // same path. The start times must rise strictly, so both 10, 5 and 10, 10 are refused.
  struct Case {
    const char* name;
    std::uint64_t policy;
    std::vector<Epoch> epochs;
    const char* want;
  } cases[] = {
      {"start time 0", 0, {{kKeyA, 0}}, "INVALID_COMMAND"},
      {"15-byte key", 0, {{tlv::Bytes(15, 1), 10}}, "CONSTRAINT_ERROR"},
      {"start times 10, 5", 0, {{kKeyA, 10}, {kKeyB, 5}}, "INVALID_COMMAND"},
      {"start times 10, 10", 0, {{kKeyA, 10}, {kKeyB, 10}}, "INVALID_COMMAND"},
      {"policy 1", 1, {{kKeyA, 10}}, "INVALID_COMMAND"},
      {"policy 2", 2, {{kKeyA, 10}}, "CONSTRAINT_ERROR"},
      {"no epoch 0", 0, {{}, {kKeyA, 10}}, "INVALID_COMMAND"},
      {"epoch 2 without epoch 1", 0, {{kKeyA, 10}, {}, {kKeyB, 30}}, "INVALID_COMMAND"},
      {"key without start", 0, {{kKeyA, std::nullopt}}, "INVALID_COMMAND"},
      {"start without key", 0, {{kKeyA, 10}, {std::nullopt, 20}}, "INVALID_COMMAND"},
      {"two epochs", 0, {{kKeyA, 10}, {kKeyB, 20}}, "SUCCESS"},
  };
  // The rows share one device and one key set ID. The refused writes come first, so the final
  // success also shows that they did not block the ID.
  for (const Case& c : cases) EXPECT_EQ(KeySetWrite(h, admin, 0x0101, c.policy, c.epochs), c.want) << c.name;
  // A missing tag.
  EXPECT_EQ(Invoke(*h.gkm, 0x00, admin, [](tlv::Writer& w) {
              // The struct stops after tag 3, so tags 4 to 7 are absent and not null. KeySetWrite
              // cannot produce this, as it writes nulls for unused epochs.
              w.StartStruct(tlv::Context(0));
              w.Uint(tlv::Context(0), 1);
              w.Uint(tlv::Context(1), 0);
              w.OctetString(tlv::Context(2), kKeyA);
              w.Uint(tlv::Context(3), 10);
              w.End();
            }).status,
            "INVALID_COMMAND");
  // No fields at all, not even the struct that holds the key set.
  EXPECT_EQ(Invoke(*h.gkm, 0x00, admin).status, "INVALID_COMMAND");
  EXPECT_EQ(KeySetWrite(h, PASE(), 1, 0, {{kKeyA, 10}}), "UNSUPPORTED_ACCESS");
}

TEST(GroupKeys, KeySetsAndIndices) {
  Harness h(TwoFabrics());
  const dm::Ctx admin = CASE(1, kAlphaAdmin);
  EXPECT_EQ(ReadAll(h, admin), "15 36 00 04 00 18 18");
  ASSERT_EQ(KeySetWrite(h, admin, 0x0101, 0, {{kKeyA, 10}, {kKeyB, 20}}), "SUCCESS");
  EXPECT_EQ(ReadAll(h, admin), "15 36 00 04 00 05 01 01 18 18");
  // Key sets belong to a fabric: the one written for fabric 1 does not show in the list of fabric
  // 2.
  EXPECT_EQ(ReadAll(h, CASE(2, kBetaAdmin)), "15 36 00 04 00 18 18");
  // The single write made a single save, and the reads around it made none.
  ASSERT_EQ(h.saved.size(), 1u);
  // The unused third epoch is not stored as an empty slot, so keys and start times both have two
  // elements.
  EXPECT_EQ(h.saved.back().Fabrics[0].GroupKeySets,
            (std::vector<GroupKeySet>{{0x0101, {0, {kKeyA, kKeyB}, {10, 20}}}}));

  auto read = [&](std::uint64_t id, const dm::Ctx& ctx) {
    Answer a = Invoke(*h.gkm, 0x01, ctx, [id](tlv::Writer& w) { w.Uint(tlv::Context(0), id); });
    return a.status == "SUCCESS" ? ToHex(a.bytes) : a.status;
  };
  // Keys never leave the node: every key is null.
  EXPECT_EQ(read(0x0101, admin), "15 35 00 25 00 01 01 24 01 00 34 02 24 03 0a 34 04 24 05 14 34 06 34 07 18 18");
  // Key set 0 is the IPK. It can be read although nobody wrote it here, since it comes with the
  // fabric.
  EXPECT_EQ(read(0, admin), "15 35 00 24 00 00 24 01 00 34 02 24 03 00 34 04 34 05 34 06 34 07 18 18");
  EXPECT_EQ(read(7, admin), "NOT_FOUND");
  EXPECT_EQ(read(0, PASE()), "NOT_FOUND");

  // Three key sets besides the IPK; rewriting one of them still works.
  ASSERT_EQ(KeySetWrite(h, admin, 2, 0, {{kKeyA, 1}}), "SUCCESS");
  ASSERT_EQ(KeySetWrite(h, admin, 3, 0, {{kKeyA, 1}}), "SUCCESS");
  // Sets 0x0101, 2 and 3 fill the three places, so a fourth ID is refused while the next line can
  // still replace set 2.
  EXPECT_EQ(KeySetWrite(h, admin, 4, 0, {{kKeyA, 1}}), "RESOURCE_EXHAUSTED");
  EXPECT_EQ(KeySetWrite(h, admin, 2, 0, {{kKeyB, 5}}), "SUCCESS");
  // Set 2 keeps its position when it is rewritten, and the new epochs replace the old ones instead
  // of joining them.
  EXPECT_EQ(h.saved.back().Fabrics[0].GroupKeySets[1].KeySet, (KeySet{0, {kKeyB}, {5}}));

  // Removal: an unmapped set changes only the data version, a mapped one
  // the map too.
  ASSERT_EQ(Map(h, admin, {{9, 3}}), "SUCCESS");
  auto remove = [&](std::uint64_t id) {
    return Invoke(*h.gkm, 0x03, admin, [id](tlv::Writer& w) { w.Uint(tlv::Context(0), id); }).status;
  };
  const std::uint32_t version = h.reg.Version(0, 0x3F);
  // Drops the reports of the steps before, so that the checks below see only what the removals
  // cause.
  h.TakeReports();
  EXPECT_EQ(remove(2), "SUCCESS");
  EXPECT_TRUE(h.TakeReports().empty());
  // Exactly one step, although no attribute was reported.
  EXPECT_EQ(h.reg.Version(0, 0x3F), version + 1);
  EXPECT_EQ(remove(3), "SUCCESS");
  EXPECT_THAT(h.TakeReports(), ElementsAre("0x3f/0x0"));
  // Removing set 3 took the entry for group 9 with it, so the map never names a set that was
  // removed this way.
  EXPECT_TRUE(h.saved.back().Fabrics[0].GroupKeyMap.empty());
  EXPECT_EQ(remove(3), "NOT_FOUND");
  // The IPK can be replaced but not removed.
  EXPECT_EQ(remove(0), "INVALID_COMMAND");
  EXPECT_EQ(ReadAll(h, admin), "15 36 00 04 00 05 01 01 18 18");
}

TEST(GroupKeys, NewIPKServesLaterHandshakes) {
  Harness h(TwoFabrics());
  const message::Key before = h.dev->Fabrics()[0].IPK;
  ASSERT_EQ(KeySetWrite(h, CASE(1, kAlphaAdmin), 0, 0, {{kKeyA, 10}}), "SUCCESS");
  const sigma::Fabric after = h.dev->Fabrics()[0];
  EXPECT_NE(after.IPK, before);
  // The expected key is derived here from the fabric's root key and ID, independently of the
  // device, and compared with what the device now offers for handshakes.
  const auto cfid = cert::CompressedFabricID(after.Root.PublicKey, after.FabricID).value();
  EXPECT_EQ(after.IPK, message::GroupOperationalKey(kKeyA, cfid).value());
  // The epoch key is what gets saved, not the operational key derived from it.
  EXPECT_EQ(h.saved.back().Fabrics[0].IPK, (KeySet{0, {kKeyA}, {10}}));
  // A device restored from it keeps the new key.
  Harness again(h.saved.back());
  EXPECT_EQ(again.dev->Fabrics()[0].IPK, after.IPK);
}

TEST(GroupKeys, KeyMapWrites) {
  Harness h(TwoFabrics());
  const dm::Ctx admin = CASE(1, kAlphaAdmin);
  // The same pair twice is a duplicate. One group with two different sets is not, as the next line
  // shows.
  EXPECT_EQ(Map(h, admin, {{1, 1}, {1, 1}}), "FAILURE");
  EXPECT_EQ(Map(h, admin, {{1, 1}, {1, 2}}), "SUCCESS");
  // The pair {1, 2} is already stored by the write before, so an append is checked against the
  // existing entries too.
  EXPECT_EQ(Map(h, admin, {{1, 2}}, true), "FAILURE");
  EXPECT_EQ(Map(h, admin, {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}}), "RESOURCE_EXHAUSTED");
  // Four entries fit because this write replaces the two already there. The append after it would
  // make five.
  EXPECT_EQ(Map(h, admin, {{1, 1}, {2, 2}, {3, 3}, {4, 4}}), "SUCCESS");
  EXPECT_EQ(Map(h, admin, {{5, 5}}, true), "RESOURCE_EXHAUSTED");
  EXPECT_EQ(Map(h, admin, {{0, 1}}), "CONSTRAINT_ERROR");
  // 0x10000 is the first value that does not fit a 16-bit key set ID.
  EXPECT_EQ(Map(h, admin, {{1, 0x10000}}), "CONSTRAINT_ERROR");
  // A number stands where the list belongs, and on the next line where a single entry belongs.
  EXPECT_EQ(Write(*h.gkm, 0, admin, [](tlv::Writer& w) { w.Uint(tlv::Tag{}, 1); }), "INVALID_DATA_TYPE");
  EXPECT_EQ(Write(*h.gkm, 0, admin, [](tlv::Writer& w) { w.Uint(tlv::Tag{}, 1); }, true), "INVALID_DATA_TYPE");
  EXPECT_EQ(Map(h, PASE(), {{1, 1}}), "UNSUPPORTED_ACCESS");
  EXPECT_EQ(Write(*h.gkm, 1, admin, [](tlv::Writer& w) { w.Uint(tlv::Tag{}, 1); }), "UNSUPPORTED_WRITE");
  ASSERT_EQ(Map(h, CASE(2, kBetaAdmin), {{7, 1}}), "SUCCESS");
  // Fabric-filtered reads hold the requester's entries only.
  dm::Ctx filtered = CASE(2, kBetaAdmin);
  filtered.FabricFiltered = true;
  EXPECT_EQ(Read(*h.gkm, 0, filtered), "16 15 24 01 07 24 02 01 24 fe 02 18 18");
  // Fabric 1 still has its four entries: neither the refused writes nor the write of fabric 2
  // touched them.
  EXPECT_EQ(h.saved.back().Fabrics[0].GroupKeyMap.size(), 4u);
  EXPECT_EQ(Read(*h.gkm, 2), "04 04");
  EXPECT_EQ(Read(*h.gkm, 3), "04 04");
}

// Endpoints 3 and 4 with a Groups cluster each; endpoint 4 identifies when
// identifying is set.
struct GroupHarness : Harness {
  bool identifying = false;
  // The base class is built first, so dev is ready here. The predicate reads identifying through
  // this, so a test can switch it later, but a copied harness would still look at the old one.
  std::shared_ptr<dm::Cluster> groups = dev->Groups([this] { return identifying; });
  dm::Ctx admin = CASE(1, kAlphaAdmin);

  GroupHarness() : Harness(TwoFabrics()) {}

  // The cluster object is the same for all endpoints. The context's endpoint decides which one a
  // command acts for.
  dm::Ctx At(std::uint16_t endpoint, dm::Ctx ctx) {
    ctx.Endpoint = endpoint;
    return ctx;
  }
  // AddGroup's response status and group, or the command status.
  std::string Add(std::uint16_t endpoint, std::uint64_t group, const std::string& name, std::uint32_t cmd = 0x00) {
    Answer a = Invoke(*groups, cmd, At(endpoint, admin), [&](tlv::Writer& w) {
      w.Uint(tlv::Context(0), group);
      w.String(tlv::Context(1), name);
    });
    // Command 0x05 succeeds without any fields, so its result is the plain status, while command
    // 0x00 gives a text such as "0x0 5".
    if (a.status != "SUCCESS" || !a.fields.Field(0)) return a.status;
    return fmt::format("{:#x} {}", a.Uint(0), a.Uint(1));
  }
  std::string Remove(std::uint16_t endpoint, std::uint64_t group) {
    Answer a = Invoke(*groups, 0x03, At(endpoint, admin), [&](tlv::Writer& w) { w.Uint(tlv::Context(0), group); });
    return a.status == "SUCCESS" ? fmt::format("{:#x}", a.Uint(0)) : a.status;
  }
  std::string View(std::uint16_t endpoint, std::uint64_t group) {
    Answer a = Invoke(*groups, 0x01, At(endpoint, admin), [&](tlv::Writer& w) { w.Uint(tlv::Context(0), group); });
    if (a.status != "SUCCESS") return a.status;
    // Both value() calls throw when the name is missing, which fails the test. A refused view
    // still carries an empty name.
    auto name = a.fields.Str(2, 100).value().value();
    return fmt::format("{:#x} '{}'", a.Uint(0), name);
  }
  std::string Membership(std::uint16_t endpoint, std::vector<std::uint64_t> asked) {
    Answer a = Invoke(*groups, 0x02, At(endpoint, admin), [&](tlv::Writer& w) {
      w.StartArray(tlv::Context(0));
      for (auto g : asked) w.Uint(tlv::Tag{}, g);
      w.End();
    });
    return a.status == "SUCCESS" ? ToHex(a.bytes) : a.status;
  }
  // Prepares what add asks for: a key set and a map entry that names it. Calling it again with the
  // same set rewrites that set and appends another group.
  void KeyFor(std::uint16_t group, std::uint16_t set = 1) {
    // An ASSERT here would only leave this helper, and the test would go on with half its setup.
    // The exception ends the test.
    if (KeySetWrite(*this, admin, set, 0, {{kKeyA, 10}, {kKeyB, 20}}) != "SUCCESS") throw std::runtime_error("key set");
    if (Map(*this, admin, {{group, set}}, true) != "SUCCESS") throw std::runtime_error("map");
  }
};

TEST(Groups, MembershipNeedsAKey) {
  GroupHarness h;
  // Without a key for group 5, add answers kUnsupportedAccess, which shows as 0x7e.
  EXPECT_EQ(h.Add(3, 5, "hall"), "0x7e 5");
  h.KeyFor(5);
  EXPECT_EQ(h.Add(3, 5, "hall"), "0x0 5");
  EXPECT_EQ(h.Add(4, 5, "hall"), "0x0 5");
  EXPECT_EQ(h.dev->GroupEndpoints(1, 5), (std::vector<std::uint16_t>{3, 4}));
  ASSERT_EQ(Invoke(*h.gkm, 0x03, h.admin, [](tlv::Writer& w) { w.Uint(tlv::Context(0), 1); }).status, "SUCCESS");
  // With key set 1 gone, a new endpoint can no longer join. Existing members stay, since the key
  // is checked on joining only.
  EXPECT_EQ(h.Add(6, 5, "hall"), "0x7e 5");
  EXPECT_EQ(h.dev->GroupEndpoints(1, 5), (std::vector<std::uint16_t>{3, 4}));
  EXPECT_EQ(h.Add(3, 0, "x"), "0x87 0");
  // 17 bytes is one more than a name may have. The length is judged before the key, so the answer
  // is 0x87 and not 0x7e.
  EXPECT_EQ(h.Add(3, 5, std::string(17, 'n')), "0x87 5");
  EXPECT_EQ(Invoke(*h.groups, 0x00, h.At(3, PASE()), [](tlv::Writer& w) {
              w.Uint(tlv::Context(0), 5);
              w.String(tlv::Context(1), "");
            }).Uint(0),
            0x7Eu);
}

TEST(Groups, JoinRenameLeave) {
  GroupHarness h;
  h.KeyFor(5);
  h.KeyFor(7);
  ASSERT_EQ(h.Add(3, 5, "hall"), "0x0 5");
  ASSERT_EQ(h.Add(4, 5, "upstairs"), "0x0 5");
  // Endpoint 4 joined with another name, which renamed the group for endpoint 3 as well.
  EXPECT_EQ(h.View(3, 5), "0x0 'upstairs'");
  // Endpoint 9 is not in group 5, so the view fails for it although the group exists.
  EXPECT_EQ(h.View(9, 5), "0x8b ''");
  EXPECT_EQ(h.View(3, 0), "0x87 ''");
  ASSERT_EQ(h.Add(3, 7, ""), "0x0 7");
  // GroupTable: group 5 with both endpoints, group 7 with an empty name.
  EXPECT_EQ(Read(*h.gkm, 1, h.admin),
            "16 15 24 01 05 36 02 04 03 04 04 18 2c 03 08 75 70 73 74 61 69 72 73 24 fe 01 18 "
            "15 24 01 07 36 02 04 03 18 2c 03 00 24 fe 01 18 18");
  EXPECT_EQ(h.Membership(3, {}), "15 34 00 36 01 04 05 04 07 18 18");
  EXPECT_EQ(h.Membership(3, {7}), "15 34 00 36 01 04 07 18 18");
  // Endpoint 4 is not in group 7, so asking for it gives an empty list and not an error.
  EXPECT_EQ(h.Membership(4, {7}), "15 34 00 36 01 18 18");
  EXPECT_EQ(Invoke(*h.groups, 0x02, h.At(3, h.admin), [](tlv::Writer& w) {
              w.StartArray(tlv::Context(0));
              w.Uint(tlv::Tag{}, 0x10000);
              w.End();
            }).status,
            "INVALID_COMMAND");
  EXPECT_EQ(h.Remove(3, 5), "0x0");
  EXPECT_EQ(h.dev->GroupEndpoints(1, 5), (std::vector<std::uint16_t>{4}));
  // Leaving twice answers not found the second time, while endpoint 4 remains a member.
  EXPECT_EQ(h.Remove(3, 5), "0x8b");
  EXPECT_EQ(h.Remove(4, 5), "0x0");
  EXPECT_TRUE(h.dev->GroupEndpoints(1, 5).empty());
  // Group 5 lost its last endpoint and is gone from the saved table, which leaves group 7 alone.
  EXPECT_EQ(h.saved.back().Fabrics[0].Groups, (std::vector<Group>{{7, "", {3}}}));
  EXPECT_EQ(Invoke(*h.groups, 0x04, h.At(3, h.admin)).status, "SUCCESS");
  EXPECT_TRUE(h.saved.back().Fabrics[0].Groups.empty());
  // Endpoint 3 has no groups left, and leaving all of them still succeeds.
  EXPECT_EQ(Invoke(*h.groups, 0x04, h.At(3, h.admin)).status, "SUCCESS");
  EXPECT_EQ(Read(*h.groups, 0), "04 80");
}

TEST(Groups, AtMostFourAndOnlyWhenIdentifying) {
  GroupHarness h;
  for (std::uint16_t g : {1, 2, 3, 4}) h.KeyFor(g);
  for (std::uint16_t g : {1, 2, 3, 4}) ASSERT_EQ(h.Add(3, g, ""), "0x0 " + std::to_string(g));
  // The map holds four entries at most, so group 5 takes group 4's place.
  ASSERT_EQ(Map(h, h.admin, {{1, 1}, {2, 1}, {3, 1}, {5, 1}}), "SUCCESS");
  // Group 5 has a key now, but groups 1 to 4 still fill the table: changing the map removes no
  // group.
  EXPECT_EQ(h.Add(3, 5, ""), "0x89 5");
  // Endpoint 3 was the only member, so group 4 disappears and makes room for one more.
  ASSERT_EQ(h.Remove(3, 4), "0x0");
  EXPECT_EQ(h.Add(3, 5, "", 0x05), "SUCCESS");  // not identifying: nothing happens
  EXPECT_EQ(h.View(3, 5), "0x8b ''");
  h.identifying = true;
  EXPECT_EQ(h.Add(3, 5, "", 0x05), "SUCCESS");
  EXPECT_EQ(h.View(3, 5), "0x0 ''");
  // Command 0x05 has no response fields, so the refusal becomes the status of the command itself.
  EXPECT_EQ(h.Add(3, 0, "", 0x05), "CONSTRAINT_ERROR");
}

// A change of a committed fabric's keys or groups is confirmed only once it
// is saved: with saves failing, each answers FAILURE (the save was tried and
// the change stays for the owner to save again).
TEST(Groups, UnsavedChangesAnswerFailure) {
  GroupHarness h;
  h.KeyFor(5);
  ASSERT_EQ(h.Add(3, 5, "hall"), "0x0 5");
  ASSERT_EQ(h.Add(4, 5, "hall"), "0x0 5");
  struct Case {
    const char* name;
    std::function<std::string(GroupHarness&)> change;
    const char* want;
  };
  // The order matters. The first row writes key set 2, the key map row refers to it, and the
  // fourth row removes it together with that entry. The last two rows take endpoints 4 and 3 out
  // of group 5, which empties it.
  const Case cases[] = {
      {"key set", [](GroupHarness& h) { return KeySetWrite(h, h.admin, 2, 0, {{kKeyB, 5}}); }, "FAILURE"},
      {"new IPK", [](GroupHarness& h) { return KeySetWrite(h, h.admin, 0, 0, {{kKeyB, 5}}); }, "FAILURE"},
      {"key map", [](GroupHarness& h) { return Map(h, h.admin, {{6, 2}}, true); }, "FAILURE"},
      {"key set removed",
       [](GroupHarness& h) {
         return Invoke(*h.gkm, 0x03, h.admin, [](tlv::Writer& w) { w.Uint(tlv::Context(0), 2); }).status;
       },
       "FAILURE"},
      {"group added", [](GroupHarness& h) { return h.Add(3, 5, "porch"); }, "0x1 5"},
      {"group left", [](GroupHarness& h) { return h.Remove(4, 5); }, "0x1"},
      {"all groups left", [](GroupHarness& h) { return Invoke(*h.groups, 0x04, h.At(3, h.admin)).status; },
       "FAILURE"},
  };
  h.failSaves = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t tried = h.saved.size();
    EXPECT_EQ(c.change(h), c.want);
    // Each change must try to save exactly once. The harness records the state even when the save
    // fails.
    EXPECT_EQ(h.saved.size(), tried + 1) << "the save was tried";
  }
  // The changes stand: the last state tried holds them all.
  const FabricState& f = h.saved.back().Fabrics[0];
  // Key set 1 and the map entry for group 5 come from the setup. Set 2, its entry and the group
  // came or went while saves were failing.
  EXPECT_TRUE(f.GroupKeySets.size() == 1 && f.GroupKeyMap.size() == 1 && f.Groups.empty());
  h.failSaves = false;
  // Once saves work again, group 5 can be made anew from the key that stayed.
  EXPECT_EQ(h.Add(3, 5, "porch"), "0x0 5");
}

TEST(Groups, ReceptionsAndRemoval) {
  GroupHarness h;
  h.KeyFor(5);          // key set 1: two epoch keys
  h.KeyFor(6, 2);       // key set 2 serves group 6, which has no member
  ASSERT_EQ(h.Add(3, 5, "hall"), "0x0 5");
  const sigma::Fabric f = h.dev->Fabrics()[0];
  const auto cfid = cert::CompressedFabricID(f.Root.PublicKey, f.FabricID).value();
  const auto k0 = message::GroupOperationalKey(kKeyA, cfid).value();
  const auto k1 = message::GroupOperationalKey(kKeyB, cfid).value();
  GroupReception want;
  want.FabricIndex = 1;
  want.FabricID = 0xA1;
  want.Keys = {tlv::Bytes(k0.begin(), k0.end()), tlv::Bytes(k1.begin(), k1.end())};
  want.Groups = {5};
  // Both epochs of set 1 give a key, in epoch order. Set 2 gives no entry, because group 6 is not
  // in the table.
  EXPECT_EQ(h.dev->GroupReceptions(), std::vector<GroupReception>{want});
  // The group state lives and dies with the fabric.
  h.calls.clear();
  // The administrator of fabric 2 removes fabric 1. The answer reads as status 0 for index 1.
  ASSERT_EQ(NOCResult(Invoke(*h.oc, 0x0A, CASE(2, kBetaAdmin), [](tlv::Writer& w) { w.Uint(tlv::Context(0), 1); })),
            "0 1");
  EXPECT_TRUE(h.dev->GroupReceptions().empty());
  EXPECT_TRUE(h.dev->GroupEndpoints(1, 5).empty());
  EXPECT_EQ(Read(*h.gkm, 0), "16 18");
  EXPECT_EQ(Read(*h.gkm, 1), "16 18");
}

TEST(Groups, NothingReachesTheTransportBeforeCommit) {
  Harness h;
  FakeSession s;
  const dm::Ctx pase = PASE(0, &s);
  ASSERT_EQ(h.Arm(pase, 60), "0");
  const auto pub = Alpha().CSR(h, pase);
  ASSERT_EQ(Alpha().AddRoot(h, pase), "SUCCESS");
  ASSERT_EQ(Alpha().AddNOC(h, pase, pub, 0xD1), "0 1");
  // Adding the NOC bound the session to fabric 1, so the commands below act for that fabric
  // although it is not committed.
  const dm::Ctx bound = PASE(1, &s);
  ASSERT_EQ(KeySetWrite(h, bound, 1, 0, {{kKeyA, 10}}), "SUCCESS");
  ASSERT_EQ(Map(h, bound, {{5, 1}}), "SUCCESS");
  // No predicate is needed here, as only command 0x05 asks for one.
  auto groups = h.dev->Groups(nullptr);
  dm::Ctx at3 = bound;
  at3.Endpoint = 3;
  ASSERT_EQ(Invoke(*groups, 0x00, at3, [](tlv::Writer& w) {
              w.Uint(tlv::Context(0), 5);
              w.String(tlv::Context(1), "");
            }).Uint(0),
            0u);
  // The add was confirmed, yet the views stay empty and nothing was saved, because the fabric is
  // still pending.
  EXPECT_TRUE(h.dev->GroupEndpoints(1, 5).empty());
  EXPECT_TRUE(h.dev->GroupReceptions().empty());
  EXPECT_TRUE(h.saved.empty());
  // Completing commits the fabric. The keys, the map and the group set up before then take effect
  // and are saved together.
  ASSERT_EQ(h.Complete(CASE(1, kAlphaAdmin)), "0");
  EXPECT_EQ(h.dev->GroupEndpoints(1, 5), (std::vector<std::uint16_t>{3}));
  EXPECT_EQ(h.dev->GroupReceptions().size(), 1u);
  EXPECT_EQ(h.saved.back().Fabrics[0].Groups, (std::vector<Group>{{5, "", {3}}}));
}

}  // namespace
}  // namespace tandrel::device
