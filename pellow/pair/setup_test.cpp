/*
 * Plays pair setup between the Setup under test and a test controller with its own SRP and
 * signature code, both sharing an in-memory store. One test follows a complete exchange and checks
 * sizes, proofs and the stored pairing. A table then brings a fresh pair to a chosen state, sends
 * one bad message and expects a fixed error, an ended exchange and an unchanged store. The last
 * two tests cover a new exchange after a failure and a pairing replaced in a full store.
 */
#include "pellow/pair/setup.h"

#include <gtest/gtest.h>

#include "pellow/pair/items.h"
#include "pellow/pair/testdata/controller.h"
#include "platform/hex.h"

namespace pellow::pair {
namespace {

using testing::Bytes;
using testing::Controller;
using testing::MemStore;

// The dashes belong to the password: both sides hash this text as it stands.
const std::string kCode = "031-45-154";

// Pins the two-item error reply, state and then error code, and the state used to answer an
// unexpected request. That is normally the request's state plus one, so 3 gives 4 and 255 wraps to
// 0 in a byte. A missing state (-1) and state 0 both give 2.
TEST(Reply, Layout) {
  EXPECT_EQ(platform::HexEncode(Reply(2, 1)), "060102070101");
  EXPECT_EQ(platform::HexEncode(Reply(0, 7)), "060100070107");
  EXPECT_EQ(UnexpectedState(255), 0);
  EXPECT_EQ(UnexpectedState(-1), 2);
  EXPECT_EQ(UnexpectedState(0), 2);
  EXPECT_EQ(UnexpectedState(3), 4);
}

TEST(Setup, FullExchange) {
  MemStore store;
  Controller c("ctrl-1");
  pair::Setup s = NewSetup(store, kCode);

  Answer m2 = s.Handle(c.SetupM1());
  ASSERT_FALSE(m2.Done);
  // A TLV8 item holds at most 255 bytes after its two-byte header. The 16-byte salt takes 18
  // bytes; the 384-byte B is split into 255 + 129 and takes 257 + 131, so the body is 409 bytes
  // long.
  EXPECT_EQ(m2.Body.size(), 3u + 18u + 257u + 131u) << "state, salt, then B in fragments of 255 and 129";
  EXPECT_EQ(platform::HexEncode(std::span(m2.Body).first(5)), "0601020210");
  // Offset 21 is the first byte after the state (3) and the salt (18). The second fragment starts
  // 257 bytes later, with the same type and length 0x81 = 129.
  EXPECT_EQ(platform::HexEncode(std::span(m2.Body).subspan(21, 2)), "03ff");
  EXPECT_EQ(platform::HexEncode(std::span(m2.Body).subspan(21 + 257, 2)), "0381");
  // Computes the controller's A and proof, which SetupM3 sends next.
  ASSERT_TRUE(c.ReadM2(m2.Body, kCode));

  Answer m4 = s.Handle(c.SetupM3());
  ASSERT_FALSE(m4.Done);
  EXPECT_TRUE(c.ReadM4(m4.Body)) << "the server's proof checks";
  EXPECT_TRUE(store.Pairings().empty()) << "nothing stored before M5";

  Answer m6 = s.Handle(c.SetupM5(c.SetupM5Sub()));
  EXPECT_TRUE(m6.Done);
  ASSERT_TRUE(c.ReadM6(m6.Body)) << "the accessory's signature checks";
  // ReadM6 keeps the identifier and key the accessory sent; they must be those of the store and
  // not merely agree with their own signature.
  EXPECT_EQ(c.accessoryID, store.AccessoryID());
  EXPECT_EQ(c.accessoryLtpk, store.PublicKey());

  const Pairing want{"ctrl-1", c.ltpk, true};
  EXPECT_EQ(store.Pairings(), std::vector<Pairing>{want});
  ASSERT_TRUE(s.Paired().has_value());
  EXPECT_EQ(*s.Paired(), want);
  EXPECT_FALSE(s.Failed());
}

// Drives a Setup to the state a case starts from.
struct Rig {
  // Declared before s because the Setup borrows the store: members are destroyed in reverse order,
  // so the store outlives it.
  MemStore store;
  Controller c{"ctrl-1"};
  pair::Setup s = NewSetup(store, kCode);

  // An ASSERT in a helper leaves only the helper. A failure here is recorded, but the calling test
  // goes on.
  void ToM2(std::string_view code = kCode) {
    auto a = s.Handle(c.SetupM1());
    ASSERT_FALSE(a.Done);
    ASSERT_TRUE(c.ReadM2(a.Body, code));
  }
  void ToM4() {
    ToM2();
    auto a = s.Handle(c.SetupM3());
    ASSERT_FALSE(a.Done);
  }
};

TEST(Setup, Failures) {
  struct Case {
    const char* name;
    int start;  // 0 new, 2 after M2, 4 after M4
    // Builds the bad message only after the rig has reached start, so it can use or alter what the
    // controller has learnt by then.
    std::function<Bytes(Rig&)> body;
    // The state and error code expected in the reply. failed is true just where the SRP proof
    // itself is wrong.
    std::uint8_t state, code;
    bool failed = false;
    // Runs before the first message, for cases that need a prepared store.
    std::function<void(Rig&)> before = nullptr;
  };
  const auto tlv = [](std::initializer_list<tlv8::Item> items) { return tlv8::Encode(items); };
  const Case cases[] = {
      {"one byte on a new setup", 0, [](Rig&) { return Bytes{0x06}; }, 2, kErrUnknown},
      {"one byte after M2", 2, [](Rig&) { return Bytes{0x06}; }, 4, kErrUnknown},
      {"one byte after M4", 4, [](Rig&) { return Bytes{0x06}; }, 6, kErrUnknown},
      {"no state item", 0, [&](Rig&) { return tlv({tlv8::Byte(kItemMethod, 0)}); }, 2, kErrUnknown},
      {"state of two bytes", 0, [&](Rig&) { return tlv({tlv8::Uint(kItemState, 0x101)}); }, 2, kErrUnknown},
      {"M1 without a method", 0, [&](Rig&) { return tlv({tlv8::Byte(kItemState, 1)}); }, 2, kErrUnknown},
      {"M1 with method 2", 0, [&](Rig&) { return tlv({tlv8::Byte(kItemState, 1), tlv8::Byte(kItemMethod, 2)}); }, 2,
       kErrUnknown},
      {"second M1 after M2", 2, [](Rig& r) { return r.c.SetupM1(); }, 2, kErrUnknown},
      {"M3 on a new setup", 0, [](Rig& r) { return r.c.SetupM3(); }, 4, kErrUnknown},
      {"M5 after M2", 2, [](Rig& r) { return r.c.SetupM5(r.c.SetupM5Sub()); }, 6, kErrUnknown},
      {"state 255", 2, [&](Rig&) { return tlv({tlv8::Byte(kItemState, 255)}); }, 0, kErrUnknown},
      {"M3 with A equal to N", 2,
       [&](Rig& r) {
         // A equal to N is 0 modulo N, which would make the shared secret 0 whatever the password.
         // The server has to refuse the key itself, so Failed stays false although the proof sent
         // along is the controller's real one.
         Bytes n(384);
         BIGNUM* p = BN_get_rfc3526_prime_3072(nullptr);
         BN_bn2binpad(p, n.data(), 384);
         BN_free(p);
         return tlv({tlv8::Byte(kItemState, 3), tlv8::Bytes(kItemPublicKey, n), tlv8::Bytes(kItemProof, r.c.proof)});
       },
       4, kErrAuthentication, false},
      {"M3 with A = 0", 2,
       [&](Rig& r) {
         return tlv({tlv8::Byte(kItemState, 3), tlv8::Bytes(kItemPublicKey, Bytes{0}), tlv8::Bytes(kItemProof, r.c.proof)});
       },
       4, kErrAuthentication, false},
      {"M3 with a wrong proof", 2,
       [](Rig& r) {
         // One flipped bit is enough, and it counts as a failed attempt.
         r.c.proof[0] ^= 1;
         return r.c.SetupM3();
       },
       4, kErrAuthentication, true},
      {"M3 from a wrong setup code", 0,
       [](Rig& r) {
         // Starts from state 0 and sends M1 itself, because the controller must compute its proof
         // with a code that differs in the last digit.
         auto a = r.s.Handle(r.c.SetupM1());
         EXPECT_TRUE(r.c.ReadM2(a.Body, "031-45-155"));
         return r.c.SetupM3();
       },
       4, kErrAuthentication, true},
      {"M5 sealed with another key", 4,
       [&](Rig& r) {
         // The contents are valid; only the sealing key is wrong, so opening must fail.
         const Bytes other(32, 7);
         return tlv({tlv8::Byte(kItemState, 5),
                     tlv8::Bytes(kItemEncryptedData, testing::AeadSeal(other, testing::LabelNonce("PS-Msg05"), {},
                                                                       r.c.SetupM5Sub()))});
       },
       6, kErrAuthentication},
      {"M5 under another label", 4,
       [&](Rig& r) {
         // Right key and contents, but the label forms the nonce, so the tag does not match.
         return tlv({tlv8::Byte(kItemState, 5),
                     tlv8::Bytes(kItemEncryptedData, testing::AeadSeal(r.c.SetupKey(), testing::LabelNonce("PS-Msg06"),
                                                                       {}, r.c.SetupM5Sub()))});
       },
       6, kErrAuthentication},
      {"M5 not TLV8 inside", 4, [](Rig& r) { return r.c.SetupM5(Bytes{0x01, 0x05}); }, 6, kErrAuthentication},
      {"M5 with an empty identifier", 4,
       [](Rig& r) {
         // Changed before SetupM5Sub signs, so the signature covers the empty identifier and the
         // refusal is due to the identifier alone. The 31-byte key below works the same way.
         r.c.id = "";
         return r.c.SetupM5(r.c.SetupM5Sub());
       },
       6, kErrAuthentication},
      {"M5 with a 31-byte key", 4,
       [](Rig& r) {
         r.c.ltpk.pop_back();
         return r.c.SetupM5(r.c.SetupM5Sub());
       },
       6, kErrAuthentication},
      {"M5 signed by another key", 4,
       [](Rig& r) {
         // Only the public key is swapped. The message is still signed with the controller's own
         // private key, so the signature does not fit the key sent.
         r.c.ltpk = Controller("other").ltpk;
         return r.c.SetupM5(r.c.SetupM5Sub());
       },
       6, kErrAuthentication},
      {"M5 with the store full", 4, [](Rig& r) { return r.c.SetupM5(r.c.SetupM5Sub()); }, 6, kErrMaxPeers, false,
       [](Rig& r) {
         // None of p0 to p15 is ctrl-1, so M5 needs a 17th place and is refused.
         for (int i = 0; i < 16; ++i) ASSERT_TRUE(r.store.AddPairing(Pairing{"p" + std::to_string(i), Bytes(32, 1), true}));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    if (c.before) c.before(r);
    if (c.start >= 2) r.ToM2();
    if (c.start >= 4) {
      auto a = r.s.Handle(r.c.SetupM3());
      ASSERT_FALSE(a.Done);
    }
    // Taken just before the bad message, since a case may have filled the store.
    const auto storedBefore = r.store.Pairings();
    Answer a = r.s.Handle(c.body(r));
    EXPECT_EQ(platform::HexEncode(a.Body), platform::HexEncode(Reply(c.state, c.code)));
    EXPECT_TRUE(a.Done);
    EXPECT_EQ(r.s.Failed(), c.failed);
    EXPECT_FALSE(r.s.Paired().has_value());
    EXPECT_EQ(r.store.Pairings(), storedBefore) << "a failure never changes the store";
  }
}

TEST(Setup, MethodOneAndAFreshExchangeAfterAFailure) {
  MemStore store;
  Controller c("ctrl-1");
  {
    pair::Setup s = NewSetup(store, kCode);
    ASSERT_FALSE(s.Handle(c.SetupM1()).Done);
    // The controller has read neither reply, so its SRP values below come from the fresh exchange
    // alone.
    ASSERT_TRUE(s.Handle(c.SetupM1()).Done) << "the second M1 ends the exchange";
  }
  // The server starts a new Setup for the next M1; method 1 is handled like 0.
  pair::Setup s = NewSetup(store, kCode);
  Answer m2 = s.Handle(tlv8::Encode({tlv8::Byte(kItemState, 1), tlv8::Byte(kItemMethod, 1)}));
  ASSERT_FALSE(m2.Done);
  ASSERT_TRUE(c.ReadM2(m2.Body, kCode));
  ASSERT_TRUE(c.ReadM4(s.Handle(c.SetupM3()).Body));
  Answer m6 = s.Handle(c.SetupM5(c.SetupM5Sub()));
  EXPECT_TRUE(m6.Done);
  EXPECT_TRUE(c.ReadM6(m6.Body));
}

TEST(Setup, ReplacesAStoredPairingWhenTheStoreIsFull) {
  MemStore store;
  // Shares its identifier with one of the 16 stored pairings, so M5 replaces that entry. The
  // stored one has another key and is no admin, so both changes are visible at the end.
  Controller c("p3");
  for (int i = 0; i < 16; ++i) ASSERT_TRUE(store.AddPairing(Pairing{"p" + std::to_string(i), Bytes(32, 1), false}));
  pair::Setup s = NewSetup(store, kCode);
  ASSERT_TRUE(c.ReadM2(s.Handle(c.SetupM1()).Body, kCode));
  ASSERT_TRUE(c.ReadM4(s.Handle(c.SetupM3()).Body));
  ASSERT_TRUE(c.ReadM6(s.Handle(c.SetupM5(c.SetupM5Sub())).Body));
  auto p = store.Pairing("p3");
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->PublicKey, c.ltpk);
  EXPECT_TRUE(p->Admin);
  EXPECT_EQ(store.Pairings().size(), 16u);
}

}  // namespace
}  // namespace pellow::pair
