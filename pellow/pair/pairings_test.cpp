/*
 * Runs pairings requests against an in-memory store and checks the reply bytes, the pairings left
 * in the store and the reported removals. A table covers single requests with their refusals;
 * separate tests pin the exact bytes of a list, the behaviour of a full store and removals that
 * the store refuses. Requests are built with the same tlv8 encoder the code under test uses, so
 * the list test also compares against hand-written hex.
 */
#include "pellow/pair/pairings.h"

#include <gtest/gtest.h>

#include "pellow/pair/items.h"
#include "pellow/pair/testdata/controller.h"
#include "platform/hex.h"

namespace pellow::pair {
namespace {

using testing::Bytes;
using testing::MemStore;

// The two requesters differ in their admin flag. Pairings takes the requester as an argument and
// does not look it up, so a test may pass kAdmin without storing it.
const Pairing kAdmin{"admin", Bytes(32, 0xaa), true};
const Pairing kUser{"user", Bytes(32, 0xbb), false};

// Puts state 1 and the method first and appends the extra items in the order given. Leaving an
// item out of extra is how a case tests a missing field.
Bytes Request(std::uint8_t method, std::vector<tlv8::Item> extra = {}) {
  std::vector<tlv8::Item> items{tlv8::Byte(kItemState, 1), tlv8::Byte(kItemMethod, method)};
  items.insert(items.end(), extra.begin(), extra.end());
  return tlv8::Encode(items);
}

// The whole success reply to an add or remove: item type, length 1, value 2.
Bytes Ok() { return Bytes{kItemState, 1, 2}; }

TEST(Pairings, Requests) {
  // One request against a fresh store. after is compared in stored order, and removed defaults to
  // empty, so rows without it also check that nothing is reported as gone.
  struct Case {
    const char* name;
    std::vector<Pairing> stored;
    Pairing requester;
    Bytes body;
    Bytes want;
    std::vector<Pairing> after;
    std::vector<std::string> removed = {};
  };
  const Bytes other(32, 0xcc);
  // Item types are written as plain numbers here: 1 is the identifier, 3 the key and 11 the
  // permissions. Permissions 0 and 2 both give a regular user, since only 1 means admin. Removing
  // an identifier that is not stored, or sending none, succeeds and still reports the identifier
  // asked for.
  const Case cases[] = {
      {"not TLV8", {kAdmin}, kAdmin, Bytes{0x06}, Reply(2, 1), {kAdmin}},
      {"state 2", {kAdmin}, kAdmin, tlv8::Encode({tlv8::Byte(kItemState, 2), tlv8::Byte(kItemMethod, 5)}), Reply(2, 1),
       {kAdmin}},
      {"missing method", {kAdmin}, kAdmin, tlv8::Encode({tlv8::Byte(kItemState, 1)}), Reply(2, 1), {kAdmin}},
      {"method 6", {kAdmin}, kAdmin, Request(6), Reply(2, 1), {kAdmin}},
      {"a regular user lists", {kAdmin, kUser}, kUser, Request(kMethodListPairings), Reply(2, 2), {kAdmin, kUser}},
      {"a regular user adds", {kAdmin, kUser}, kUser,
       Request(kMethodAddPairing, {tlv8::Text(1, "new"), tlv8::Bytes(3, other), tlv8::Byte(11, 1)}), Reply(2, 2),
       {kAdmin, kUser}},
      {"add a user", {kAdmin}, kAdmin,
       Request(kMethodAddPairing, {tlv8::Text(1, "new"), tlv8::Bytes(3, other), tlv8::Byte(11, 2)}), Ok(),
       {kAdmin, Pairing{"new", other, false}}},
      {"add an admin", {kAdmin}, kAdmin,
       Request(kMethodAddPairing, {tlv8::Text(1, "new"), tlv8::Bytes(3, other), tlv8::Byte(11, 1)}), Ok(),
       {kAdmin, Pairing{"new", other, true}}},
      {"add with an empty identifier", {kAdmin}, kAdmin,
       Request(kMethodAddPairing, {tlv8::Text(1, ""), tlv8::Bytes(3, other), tlv8::Byte(11, 1)}), Reply(2, 1), {kAdmin}},
      {"add a 31-byte key", {kAdmin}, kAdmin,
       Request(kMethodAddPairing, {tlv8::Text(1, "new"), tlv8::Bytes(3, Bytes(31, 1)), tlv8::Byte(11, 1)}), Reply(2, 1),
       {kAdmin}},
      {"add without permissions", {kAdmin}, kAdmin,
       Request(kMethodAddPairing, {tlv8::Text(1, "new"), tlv8::Bytes(3, other)}), Reply(2, 1), {kAdmin}},
      {"demote a stored admin", {kAdmin, Pairing{"b", other, true}}, kAdmin,
       Request(kMethodAddPairing, {tlv8::Text(1, "b"), tlv8::Bytes(3, other), tlv8::Byte(11, 0)}), Ok(),
       {kAdmin, Pairing{"b", other, false}}},
      {"stored identifier with another key", {kAdmin, kUser}, kAdmin,
       Request(kMethodAddPairing, {tlv8::Text(1, "user"), tlv8::Bytes(3, other), tlv8::Byte(11, 1)}), Reply(2, 1),
       {kAdmin, kUser}},
      {"remove a user", {kAdmin, kUser}, kAdmin, Request(kMethodRemovePairing, {tlv8::Text(1, "user")}), Ok(), {kAdmin},
       {"user"}},
      {"remove an identifier not stored", {kAdmin}, kAdmin, Request(kMethodRemovePairing, {tlv8::Text(1, "ghost")}), Ok(),
       {kAdmin}, {"ghost"}},
      {"remove without an identifier", {kAdmin}, kAdmin, Request(kMethodRemovePairing), Ok(), {kAdmin}, {""}},
      {"remove the last admin", {kUser, kAdmin, Pairing{"user2", other, false}}, kAdmin,
       Request(kMethodRemovePairing, {tlv8::Text(1, "admin")}), Ok(), {}, {"admin", "user", "user2"}},
      {"remove one of two admins", {kAdmin, Pairing{"b", other, true}, kUser}, kAdmin,
       Request(kMethodRemovePairing, {tlv8::Text(1, "admin")}), Ok(), {Pairing{"b", other, true}, kUser}, {"admin"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemStore store;
    // Stops the test if the setup fails, as the comparisons below would then say nothing about the
    // request.
    for (const auto& p : c.stored) ASSERT_TRUE(store.AddPairing(p));
    PairingsAnswer a = Pairings(store, c.requester, c.body);
    // Compared as hex so that a mismatch prints readable bytes.
    EXPECT_EQ(platform::HexEncode(a.Body), platform::HexEncode(c.want));
    EXPECT_EQ(store.Pairings(), c.after);
    EXPECT_EQ(a.Removed, c.removed);
  }
}

TEST(Pairings, ListKnownBytes) {
  MemStore store;
  ASSERT_TRUE(store.AddPairing(Pairing{"A", Bytes(32, 0x11), true}));
  ASSERT_TRUE(store.AddPairing(Pairing{"BC", Bytes(32, 0x22), false}));
  PairingsAnswer a = Pairings(store, kAdmin, Request(kMethodListPairings));
  // State 2, then one group per pairing: identifier, key of 0x20 = 32 bytes, permissions. "A" is
  // 01 01 41 and "BC" is 01 02 4243. The repeated digits spell the keys, 64 hex characters for 32
  // bytes, and ff00 is the empty separator between the groups.
  const std::string want = "060102"
                           "010141" "0320" + std::string(64, '1') + "0b0101"
                           "ff00"
                           "01024243" "0320" + std::string(64, '2') + "0b0100";
  EXPECT_EQ(platform::HexEncode(a.Body), want);
  EXPECT_TRUE(a.Removed.empty());

  MemStore empty;
  // An empty store answers with the state item alone, without a separator.
  EXPECT_EQ(platform::HexEncode(Pairings(empty, kAdmin, Request(kMethodListPairings)).Body), "060102");
}

TEST(Pairings, FullStore) {
  MemStore store;
  // Fills the store to its limit of 16. Each key repeats the pairing's index, so p5 has 32 bytes
  // of 5, which the second request below has to match.
  for (int i = 0; i < 16; ++i) {
    ASSERT_TRUE(store.AddPairing(Pairing{"p" + std::to_string(i), Bytes(32, static_cast<std::uint8_t>(i)), true}));
  }
  PairingsAnswer full = Pairings(store, kAdmin, Request(kMethodAddPairing, {tlv8::Text(1, "p16"), tlv8::Bytes(3, Bytes(32, 1)), tlv8::Byte(11, 1)}));
  EXPECT_EQ(platform::HexEncode(full.Body), platform::HexEncode(Reply(2, kErrMaxPeers)));
  // The refused add must leave no trace of the new identifier.
  EXPECT_FALSE(store.Pairing("p16").has_value());

  // An add for a stored identifier with its stored key replaces the entry, so it works at the
  // limit: p5 loses its admin flag and the count stays 16.
  PairingsAnswer again = Pairings(store, kAdmin, Request(kMethodAddPairing, {tlv8::Text(1, "p5"), tlv8::Bytes(3, Bytes(32, 5)), tlv8::Byte(11, 0)}));
  EXPECT_EQ(again.Body, Ok());
  EXPECT_FALSE(store.Pairing("p5")->Admin);
  EXPECT_EQ(store.Pairings().size(), 16u);
}

TEST(Pairings, RemovalFailures) {
  {
    SCOPED_TRACE("the requested removal fails");
    MemStore store;
    ASSERT_TRUE(store.AddPairing(kAdmin));
    ASSERT_TRUE(store.AddPairing(kUser));
    // MemStore refuses to remove this identifier and leaves its list as it was.
    store.failRemove = {"user"};
    PairingsAnswer a = Pairings(store, kAdmin, Request(kMethodRemovePairing, {tlv8::Text(1, "user")}));
    EXPECT_EQ(platform::HexEncode(a.Body), platform::HexEncode(Reply(2, kErrUnknown)));
    // A pairing that is still stored must not be reported, or its connections would be closed for
    // nothing.
    EXPECT_TRUE(a.Removed.empty());
    EXPECT_EQ(store.Pairings().size(), 2u);
  }
  {
    SCOPED_TRACE("removing the remaining pairings fails part-way: reported, never as success");
    MemStore store;
    const Pairing u2{"user2", Bytes(32, 0xcc), false};
    ASSERT_TRUE(store.AddPairing(kAdmin));
    ASSERT_TRUE(store.AddPairing(kUser));
    ASSERT_TRUE(store.AddPairing(u2));
    // The admin goes first and leaves no other admin, so the rest are removed in stored order:
    // user fails, user2 is still tried and goes.
    store.failRemove = {"user"};
    PairingsAnswer a = Pairings(store, kAdmin, Request(kMethodRemovePairing, {tlv8::Text(1, "admin")}));
    EXPECT_EQ(platform::HexEncode(a.Body), platform::HexEncode(Reply(2, kErrUnknown)));
    EXPECT_EQ(a.Removed, (std::vector<std::string>{"admin", "user2"})) << "what did go is still reported";
    EXPECT_EQ(store.Pairings(), std::vector<Pairing>{kUser});
  }
}

}  // namespace
}  // namespace pellow::pair
