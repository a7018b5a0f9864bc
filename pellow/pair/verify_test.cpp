/*
 * Drives Verify with a test Controller that plays the other end, from pair setup through verify to
 * framed traffic on a secure::Conn. The controller carries state between calls, so ReadVerifyM2
 * normally has to run before the VerifyM3 that answers it. Refusals are compared as hex with
 * Reply, so both the state and the error code have to match.
 */
#include "pellow/pair/verify.h"

#include <gtest/gtest.h>

#include "pellow/pair/items.h"
#include "pellow/pair/setup.h"
#include "pellow/pair/testdata/controller.h"
#include "pellow/secure/conn.h"
#include "pellow/secure/testdata/mem_stream.h"
#include "platform/hex.h"

namespace pellow::pair {
namespace {

using testing::Bytes;
using testing::Controller;
using testing::MemStore;

const platform::Context kCtx = platform::Context::Background();

// A controller already paired with the store (as pair setup leaves it).
void Pair(MemStore& store, Controller& c, bool admin = true) {
  ASSERT_TRUE(store.AddPairing(Pairing{c.id, c.ltpk, admin}));
  c.accessoryID = store.AccessoryID();
  c.accessoryLtpk = store.PublicKey();
}

TEST(PairVerify, FromSetupToEncryptedSession) {
  MemStore store;
  Controller c("E1A2C3D4-0000-4000-8000-0123456789AB");

  // Pair setup, M1 to M6.
  pair::Setup s = NewSetup(store, "518-08-582");
  ASSERT_TRUE(c.ReadM2(s.Handle(c.SetupM1()).Body, "518-08-582"));
  ASSERT_TRUE(c.ReadM4(s.Handle(c.SetupM3()).Body));
  ASSERT_TRUE(c.ReadM6(s.Handle(c.SetupM5(c.SetupM5Sub())).Body));

  // Pair verify, M1 to M4.
  pair::Verify v = NewVerify(store);
  VerifyAnswer m2 = v.Handle(c.VerifyM1());
  ASSERT_FALSE(m2.Done);
  EXPECT_FALSE(m2.Keys.has_value());
  ASSERT_TRUE(c.ReadVerifyM2(m2.Body)) << "the accessory proves its long-term key";
  VerifyAnswer m4 = v.Handle(c.VerifyM3(c.VerifyM3Sub()));
  EXPECT_TRUE(m4.Done);
  // One TLV8 item: type 06, length 01, value 04, that is state 4 and nothing else.
  EXPECT_EQ(platform::HexEncode(m4.Body), "060104");
  ASSERT_TRUE(m4.Keys.has_value());
  EXPECT_EQ(m4.Keys->Controller, (Pairing{c.id, c.ltpk, true}));
  EXPECT_EQ(m4.Keys->Shared, c.shared);
  EXPECT_EQ(Bytes(m4.Keys->Read.begin(), m4.Keys->Read.end()), c.WriteKey());
  EXPECT_EQ(Bytes(m4.Keys->Write.begin(), m4.Keys->Write.end()), c.ReadKey());

  // The session: a request from the controller split across reads, and an
  // answer of more than one frame back.
  testing::MemStream wire;
  auto conn = secure::NewConn(wire, m4.Keys->Read, m4.Keys->Write);
  ASSERT_TRUE(conn.has_value());
  const Bytes request = testing::Str("GET /accessories HTTP/1.1\r\n\r\n");
  // Frame length, low byte first: the request is 29 bytes, so len is {29, 0}. The fixed zero holds
  // only while the request stays under 256 bytes. The same two bytes are the additional data of
  // the seal.
  const std::uint8_t len[2] = {static_cast<std::uint8_t>(request.size()), 0};
  wire.Feed(testing::Cat({len, testing::AeadSeal(c.WriteKey(), testing::CounterNonce(0), len, request)}), 5);
  Bytes got(request.size());
  ASSERT_TRUE(platform::ReadFull(kCtx, **conn, got).has_value());
  EXPECT_EQ(got, request);

  Bytes answer(1500, 'x');
  ASSERT_TRUE((*conn)->Write(kCtx, answer).has_value());
  std::span<const std::uint8_t> out = wire.written;
  Bytes back;
  for (std::uint64_t n = 0; !out.empty(); ++n) {
    // A frame is a 2-byte little-endian length k, k encrypted bytes and a 16-byte tag. For example
    // 0x2c 0x01 gives k = 300, and the next frame starts at 2 + 300 + 16 = 318.
    const std::size_t k = out[0] | std::size_t{out[1]} << 8;
    // The nonce counts frames from 0, so a skipped, repeated or reordered frame fails to open.
    auto plain = testing::AeadOpen(c.ReadKey(), testing::CounterNonce(n), out.first(2), out.subspan(2, k + 16));
    ASSERT_TRUE(plain.has_value()) << "frame " << n;
    back.insert(back.end(), plain->begin(), plain->end());
    out = out.subspan(2 + k + 16);
  }
  EXPECT_EQ(back, answer);
}

TEST(PairVerify, RepeatedM1RestartsWithNewKeys) {
  MemStore store;
  Controller c("ctrl");
  Pair(store, c);
  pair::Verify v = NewVerify(store);
  ASSERT_TRUE(c.ReadVerifyM2(v.Handle(c.VerifyM1()).Body));
  const Bytes firstM3 = c.VerifyM3(c.VerifyM3Sub());
  ASSERT_TRUE(c.ReadVerifyM2(v.Handle(c.VerifyM1()).Body));
  const Bytes secondM3 = c.VerifyM3(c.VerifyM3Sub());

  // The second M1 replaced key_ while state_ is still 2, so firstM3 passes the state check and
  // fails at secure::Open. Hence kErrAuthentication and not kErrUnknown.
  VerifyAnswer stale = v.Handle(firstM3);
  EXPECT_EQ(platform::HexEncode(stale.Body), platform::HexEncode(Reply(4, kErrAuthentication)));

  pair::Verify v2 = NewVerify(store);
  ASSERT_TRUE(c.ReadVerifyM2(v2.Handle(c.VerifyM1()).Body));
  ASSERT_TRUE(c.ReadVerifyM2(v2.Handle(c.VerifyM1()).Body));
  VerifyAnswer ok = v2.Handle(c.VerifyM3(c.VerifyM3Sub()));
  EXPECT_TRUE(ok.Keys.has_value());
}

TEST(PairVerify, Failures) {
  struct Case {
    const char* name;
    bool afterM2;
    // Called after any M2 has been read, so it may alter the controller or the store to set up the
    // fault.
    std::function<Bytes(Controller&, MemStore&)> body;
    std::uint8_t state, code;
  };
  const auto tlv = [](std::initializer_list<tlv8::Item> items) { return tlv8::Encode(items); };
  // For a state that Verify does not expect, the answer carries the next one up (3 gives 4, 5
  // gives 6), and 255 gives 0. A body with no readable state gets 2.
  const Case cases[] = {
      {"not TLV8", false, [](Controller&, MemStore&) { return Bytes{0x06, 0x02, 0x01}; }, 2, kErrUnknown},
      {"not TLV8 after M2", true, [](Controller&, MemStore&) { return Bytes{0x06}; }, 2, kErrUnknown},
      {"no state item", false, [&](Controller&, MemStore&) { return tlv({tlv8::Bytes(kItemPublicKey, Bytes(32, 9))}); },
       2, kErrUnknown},
      {"state 255", false, [&](Controller&, MemStore&) { return tlv({tlv8::Byte(kItemState, 255)}); }, 0, kErrUnknown},
      {"state 5", true, [&](Controller&, MemStore&) { return tlv({tlv8::Byte(kItemState, 5)}); }, 6, kErrUnknown},
      {"M1 key of 31 bytes", false,
       [&](Controller&, MemStore&) { return tlv({tlv8::Byte(kItemState, 1), tlv8::Bytes(kItemPublicKey, Bytes(31, 9))}); },
       2, kErrAuthentication},
      {"M1 without a key", false, [&](Controller&, MemStore&) { return tlv({tlv8::Byte(kItemState, 1)}); }, 2,
       kErrAuthentication},
      {"M1 key of 32 zero bytes", false,
       [&](Controller&, MemStore&) { return tlv({tlv8::Byte(kItemState, 1), tlv8::Bytes(kItemPublicKey, Bytes(32, 0))}); },
       2, kErrAuthentication},
      {"M3 without M2", false,
       [](Controller& c, MemStore&) {
         // No M2 has been read here, so values that VerifyM3 works with are filled in by hand.
         // Their content does not matter: Handle refuses on state_ before anything is opened.
         c.verifyKey = Bytes(32, 1);
         c.accEph = Bytes(32, 2);
         return c.VerifyM3(c.VerifyM3Sub());
       },
       4, kErrUnknown},
      {"M3 sealed with another key", true,
       [](Controller& c, MemStore&) {
         c.verifyKey[0] ^= 1;
         return c.VerifyM3(c.VerifyM3Sub());
       },
       4, kErrAuthentication},
      {"M3 not TLV8 inside", true, [](Controller& c, MemStore&) { return c.VerifyM3(Bytes{0x01, 0x09}); }, 4,
       kErrAuthentication},
      {"M3 from an unknown identifier", true,
       [](Controller& c, MemStore&) {
         // The sealing key is still right, so the message opens and decodes; the refusal comes
         // from the store lookup.
         c.id = "stranger";
         return c.VerifyM3(c.VerifyM3Sub());
       },
       4, kErrAuthentication},
      {"M3 signed in the accessory's order", true,
       [&](Controller& c, MemStore&) {
         // The right fields with the two ephemeral keys swapped. m3 checks controller key,
         // identifier, accessory key, so this otherwise good signature fails.
         auto sig = testing::Sign(c.ltk.get(), testing::Cat({c.accEph, testing::Str(c.id), c.ephPub}));
         return c.VerifyM3(tlv({tlv8::Text(kItemIdentifier, c.id), tlv8::Bytes(kItemSignature, sig)}));
       },
       4, kErrAuthentication},
      {"M3 signed by another key", true,
       [](Controller& c, MemStore&) {
         c.ltk = testing::NewKey(EVP_PKEY_ED25519);
         return c.VerifyM3(c.VerifyM3Sub());
       },
       4, kErrAuthentication},
      {"pairing removed between M2 and M3", true,
       [](Controller& c, MemStore& store) {
         // m3 looks the pairing up afresh, so a removal after M2 takes effect at once.
         EXPECT_TRUE(store.RemovePairing(c.id));
         return c.VerifyM3(c.VerifyM3Sub());
       },
       4, kErrAuthentication},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    MemStore store;
    Controller c("ctrl");
    Pair(store, c);
    pair::Verify v = NewVerify(store);
    if (tc.afterM2) {
      ASSERT_TRUE(c.ReadVerifyM2(v.Handle(c.VerifyM1()).Body));
    }
    const Bytes body = tc.body(c, store);
    // Taken after body has run, since the removal case changes the store itself; only changes made
    // by Handle count.
    const auto before = store.Pairings();
    VerifyAnswer a = v.Handle(body);
    EXPECT_EQ(platform::HexEncode(a.Body), platform::HexEncode(Reply(tc.state, tc.code)));
    EXPECT_TRUE(a.Done);
    EXPECT_FALSE(a.Keys.has_value());
    EXPECT_EQ(store.Pairings(), before);
  }
}

TEST(SessionKeys, DirectionsAndIndependentDerivation) {
  const Bytes shared(32, 0x5a);
  auto [read, write] = SessionKeys(shared);
  EXPECT_NE(read, write);
  // Only the secret is handed over; both of the controller's keys have to follow from it.
  Controller c("x");
  c.shared = shared;
  EXPECT_EQ(Bytes(read.begin(), read.end()), c.WriteKey()) << "the accessory reads what the controller writes";
  EXPECT_EQ(Bytes(write.begin(), write.end()), c.ReadKey());
}

}  // namespace
}  // namespace pellow::pair
