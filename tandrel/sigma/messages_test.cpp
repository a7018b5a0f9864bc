/*
 * Checks the message codecs at their size and presence limits, and with them the destination ID,
 * the building of a Fabric and the JSON form of a Resumption. Malformed messages are written
 * member by member with a TLV writer, which can break rules the encoders keep, while valid ones
 * are also encoded and decoded again. The tests share only the small helpers at the top and no
 * state.
 */
#include "tandrel/sigma/messages.h"

#include <gtest/gtest.h>

#include <functional>

#include <nlohmann/json.hpp>

#include "platform/hex.h"
#include "platform/json.h"
#include "tandrel/cert/chain.h"
#include "tandrel/cert/testdata/issue.h"
#include "tandrel/message/errors.h"
#include "tandrel/sigma/errors.h"
#include "tandrel/sigma/fabric.h"
#include "tandrel/sigma/resumption.h"
#include "tandrel/tlv/writer.h"

namespace tandrel::sigma {
namespace {

Bytes H(std::string_view s) { return platform::HexDecode(s).value(); }

// A structure written member by member.
Bytes Struct(const std::function<void(tlv::Writer&)>& body) {
  tlv::Writer w;
  w.StartStruct(tlv::Tag{});
  body(w);
  w.End();
  return std::move(w).Finish().value();
}

// The members of a plain Sigma1, so a case can add to them or change them.
void Sigma1Members(tlv::Writer& w, std::size_t dest = 32, std::size_t eph = 65) {
  // Each octet string is filled with its own tag number; dest and eph set only the lengths of tags
  // 3 and 4, so a case can make one of them a byte short.
  w.OctetString(tlv::Context(1), Bytes(32, 1));
  w.Uint(tlv::Context(2), 7);
  w.OctetString(tlv::Context(3), Bytes(dest, 3));
  w.OctetString(tlv::Context(4), Bytes(eph, 4));
}

TEST(Sigma1, Decoding) {
  struct Case {
    const char* name;
    Bytes in;
    bool ok;
  };
  const Case cases[] = {
      {"plain", Struct([](tlv::Writer& w) { Sigma1Members(w); }), true},
      {"resumption ID and MIC", Struct([](tlv::Writer& w) {
         Sigma1Members(w);
         w.OctetString(tlv::Context(6), Bytes(16, 6));
         w.OctetString(tlv::Context(7), Bytes(16, 7));
       }),
       true},
      {"resumption ID without MIC", Struct([](tlv::Writer& w) {
         Sigma1Members(w);
         w.OctetString(tlv::Context(6), Bytes(16, 6));
       }),
       false},
      {"MIC without resumption ID", Struct([](tlv::Writer& w) {
         Sigma1Members(w);
         w.OctetString(tlv::Context(7), Bytes(16, 7));
       }),
       false},
      {"destination ID of 31 bytes", Struct([](tlv::Writer& w) { Sigma1Members(w, 31); }), false},
      {"ephemeral key of 64 bytes", Struct([](tlv::Writer& w) { Sigma1Members(w, 32, 64); }), false},
      {"extra member 8", Struct([](tlv::Writer& w) {
         // An unknown tag is ignored, so a peer may add members without breaking this decoder.
         Sigma1Members(w);
         w.Uint(tlv::Context(8), 1);
       }),
       true},
      {"MaxPathsPerInvoke of 70000", Struct([](tlv::Writer& w) {
         // 70000 is over 65535; one bad value inside the optional parameters refuses the whole
         // Sigma1 instead of counting them as absent.
         Sigma1Members(w);
         w.StartStruct(tlv::Context(5));
         w.Uint(tlv::Context(7), 70000);
         w.End();
       }),
       false},
      {"parameters as an array", Struct([](tlv::Writer& w) {
         Sigma1Members(w);
         w.StartArray(tlv::Context(5));
         w.End();
       }),
       false},
      {"session ID of 65536", Struct([](tlv::Writer& w) {
         // Written out in full: a second tag 2 after Sigma1Members would be ignored, as the first
         // one counts. 65536 is one more than the 16-bit field holds.
         w.OctetString(tlv::Context(1), Bytes(32, 1));
         w.Uint(tlv::Context(2), 65536);
         w.OctetString(tlv::Context(3), Bytes(32, 3));
         w.OctetString(tlv::Context(4), Bytes(65, 4));
       }),
       false},
      {"no session ID", Struct([](tlv::Writer& w) {
         w.OctetString(tlv::Context(1), Bytes(32, 1));
         w.OctetString(tlv::Context(3), Bytes(32, 3));
         w.OctetString(tlv::Context(4), Bytes(65, 4));
       }),
       false},
      {"empty payload", {}, false},
      {"a top-level array", H("1618"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sigma1 m;
    auto r = m.unmarshal(c.in);
    EXPECT_EQ(r.has_value(), c.ok);
    // Every refusal must look alike, with the same text and ErrMalformed, so nothing tells which
    // member was at fault.
    if (!c.ok) {
      EXPECT_EQ(r.error().Text(), "sigma: malformed message");
      EXPECT_TRUE(platform::Is(r.error(), ErrMalformed));
    }
  }
}

TEST(Sigma1, FirstMemberOfATagCountsAndRoundTrip) {
  sigma1 m;
  ASSERT_TRUE(m.unmarshal(Struct([](tlv::Writer& w) {
    w.OctetString(tlv::Context(1), Bytes(32, 0xAA));
    w.OctetString(tlv::Context(1), Bytes(32, 0xBB));
    w.Uint(tlv::Context(2), 7);
    w.OctetString(tlv::Context(3), Bytes(32, 3));
    w.OctetString(tlv::Context(4), Bytes(65, 4));
  })));
  EXPECT_EQ(m.InitiatorRandom[0], 0xAA);

  m.Params = pase::DefaultParams;
  m.ResumptionID = ResumptionID16{};
  m.InitiatorResumeMIC = MIC16{};
  m.ResumptionID->fill(6);
  const Bytes b = m.marshal().value();
  sigma1 back;
  ASSERT_TRUE(back.unmarshal(b));
  // Encoding the decoded copy again compares all members at once, including those with no check of
  // their own here.
  EXPECT_EQ(back.marshal().value(), b);
  EXPECT_EQ(back.Params, pase::DefaultParams);
  EXPECT_EQ(back.ResumptionID, m.ResumptionID);
  EXPECT_EQ(back.InitiatorSessionID, 7);
}

TEST(Sigma2, EncryptedSizes) {
  struct Case {
    std::size_t size;
    bool ok;
  };
  // Both ends of the range and the first size outside each: 17 is a 16-byte tag plus one byte,
  // 2048 is kMaxEncrypted.
  const Case cases[] = {{16, false}, {17, true}, {2048, true}, {2049, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    const Bytes in = Struct([&](tlv::Writer& w) {
      w.OctetString(tlv::Context(1), Bytes(32, 1));
      w.Uint(tlv::Context(2), 9);
      w.OctetString(tlv::Context(3), Bytes(65, 3));
      w.OctetString(tlv::Context(4), Bytes(c.size, 4));
    });
    sigma2 m;
    EXPECT_EQ(m.unmarshal(in).has_value(), c.ok);
    auto s3 = sigma3Unmarshal(Struct([&](tlv::Writer& w) { w.OctetString(tlv::Context(1), Bytes(c.size, 1)); }));
    EXPECT_EQ(s3.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(m.Encrypted2.size(), c.size);
      EXPECT_EQ(sigma3Unmarshal(sigma3Marshal(*s3).value()).value(), *s3);
    }
  }
}

TEST(Sigma2Resume, RoundTripAndSizes) {
  sigma2Resume m;
  m.ResumptionID.fill(1);
  m.Sigma2ResumeMIC.fill(2);
  m.ResponderSessionID = 0xFFFF;
  const Bytes b = m.marshal().value();
  sigma2Resume back;
  ASSERT_TRUE(back.unmarshal(b));
  EXPECT_EQ(back.ResponderSessionID, 0xFFFF);
  EXPECT_FALSE(back.Params);
  EXPECT_EQ(back.marshal().value(), b);
  EXPECT_FALSE(back.unmarshal(Struct([](tlv::Writer& w) {
    w.OctetString(tlv::Context(1), Bytes(15, 1));
    w.OctetString(tlv::Context(2), Bytes(16, 2));
    w.Uint(tlv::Context(3), 1);
  })));
}

TEST(TBEData, Decoding) {
  // Tag 2 is always written, so a size of 0 gives an empty member rather than a missing one.
  auto tbeBytes = [](std::size_t icac, bool resumption) {
    return Struct([=](tlv::Writer& w) {
      w.OctetString(tlv::Context(1), Bytes(10, 1));
      w.OctetString(tlv::Context(2), Bytes(icac, 2));
      w.OctetString(tlv::Context(3), Bytes(64, 3));
      if (resumption) w.OctetString(tlv::Context(4), Bytes(16, 4));
    });
  };
  tbe t;
  ASSERT_TRUE(t.unmarshal(tbeBytes(0, true), true));
  EXPECT_FALSE(t.ICAC.has_value()) << "an empty ICAC counts as absent";
  EXPECT_FALSE(t.unmarshal(tbeBytes(5, false), true)) << "TBEData2 needs its resumption ID";
  ASSERT_TRUE(t.unmarshal(tbeBytes(5, true), false)) << "TBEData3 may carry one";
  // The first decode into t left no ICAC and the second failed, so these five bytes come from the
  // third.
  EXPECT_EQ(t.ICAC, Bytes(5, 2));
  // 401 is one over the limit; the missing resumption ID is allowed here, so the size alone is
  // what fails.
  EXPECT_FALSE(t.unmarshal(tbeBytes(401, false), false));
  tbe empty_noc;
  EXPECT_FALSE(empty_noc.unmarshal(Struct([](tlv::Writer& w) {
    w.OctetString(tlv::Context(1), Bytes{});
    w.OctetString(tlv::Context(3), Bytes(64, 3));
  }), false));

  // The zeroed signature still takes up its 64 bytes, so the decoder accepts it; only the two
  // optionals are left out of the encoding.
  tbe out{Bytes(3, 1), std::nullopt, {}, std::nullopt};
  tbe back;
  ASSERT_TRUE(back.unmarshal(out.marshal().value(), false));
  EXPECT_FALSE(back.ICAC);
  EXPECT_FALSE(back.ResumptionID);
  // TBSData: tag 2 only with an ICAC.
  EXPECT_EQ(platform::HexEncode(tbs(Bytes{1}, std::nullopt, Bytes{3}, Bytes{4}).value()),
            "1530010101300301033004010418");
  // Differs from the result above by the four bytes 30020102, the ICAC member, set between tags 1
  // and 3.
  EXPECT_EQ(platform::HexEncode(tbs(Bytes{1}, Bytes{2}, Bytes{3}, Bytes{4}).value()),
            "153001010130020102300301033004010418");
}

// A known answer computed with Python's hmac module, and with the fabric and
// node IDs big-endian for contrast.
TEST(DestinationID, KnownAnswerAndInputs) {
  const Bytes ipk = H("000102030405060708090a0b0c0d0e0f");
  const Bytes random(32, 0x11);
  const Bytes root = H(
      "044a9f42b1ca4840d37292bbc7f6a7e11e22200c976fc900dbc98a7a383a641cb8"
      "254a2e56d4e295a847943b4e3897c4a773e930277b4d9fbede8a052686bfacfa");
  const auto id = DestinationID(ipk, random, root, 1, 2);
  EXPECT_EQ(platform::HexEncode(id), "bcfd5af709bfda529d879ebabf6664afb242f36aadeec4c72ac323711617518f");
  // The big-endian result; getting it would mean the IDs were hashed in the wrong byte order.
  EXPECT_NE(platform::HexEncode(id), "241f7e6242560b87f8718a5c78539c288cd245fc9e5271fe1b7d1efd4f31318d");

  Bytes other_ipk = ipk, other_random = random, other_root = root;
  other_ipk[0] ^= 1;
  other_random[0] ^= 1;
  // The last of the 65 bytes, which shows that the key is hashed to its end.
  other_root[64] ^= 1;
  EXPECT_NE(DestinationID(other_ipk, random, root, 1, 2), id);
  EXPECT_NE(DestinationID(ipk, other_random, root, 1, 2), id);
  EXPECT_NE(DestinationID(ipk, random, other_root, 1, 2), id);
  EXPECT_NE(DestinationID(ipk, random, root, 3, 2), id);
  EXPECT_NE(DestinationID(ipk, random, root, 1, 3), id);
}

TEST(NewFabric, BuildsAndRefuses) {
  const Bytes epoch = H("4a71cd6fa9a75d8b4f9e3a5c1ddf7e12");
  const auto ch = cert::testdata::MakeChain("new fabric", 0xFAB1, 0x1122334455667788);
  auto f = NewFabric(ch.RootTLV, ByteView(ch.ICATLV), ch.NodeTLV, ch.NodeKey, epoch);
  ASSERT_TRUE(f) << f.error().Text();
  EXPECT_EQ(f->FabricID, 0xFAB1u);
  EXPECT_EQ(f->NodeID, 0x1122334455667788u);
  EXPECT_EQ(f->Index, 0);
  EXPECT_EQ(f->ICAC, ch.ICATLV);
  EXPECT_EQ(f->NOC, ch.NodeTLV);
  const auto cfid = cert::CompressedFabricID(ch.Root.PublicKey, 0xFAB1).value();
  // The IPK is not the epoch key itself but a key derived from it with the compressed fabric ID,
  // so the same epoch key on two fabrics gives different IPKs.
  EXPECT_EQ(f->IPK, message::GroupOperationalKey(epoch, cfid).value());

  // The certificates are valid here; the ICA's key is a real key, only not the one in the NOC.
  auto wrong_key = NewFabric(ch.RootTLV, ByteView(ch.ICATLV), ch.NodeTLV, ch.ICAKey, epoch);
  ASSERT_FALSE(wrong_key);
  EXPECT_EQ(wrong_key.error().Text(), "sigma: key does not match the NOC");

  // The NOC was issued by the ICA, so without it nothing links the NOC to the root.
  auto no_ica = NewFabric(ch.RootTLV, std::nullopt, ch.NodeTLV, ch.NodeKey, epoch);
  ASSERT_FALSE(no_ica);
  EXPECT_TRUE(platform::Is(no_ica.error(), cert::ErrChain));

  auto bad_epoch = NewFabric(ch.RootTLV, ByteView(ch.ICATLV), ch.NodeTLV, ch.NodeKey, Bytes(15));
  ASSERT_FALSE(bad_epoch);
  EXPECT_TRUE(platform::Is(bad_epoch.error(), message::ErrKeySize));

  // An expired NOC still makes a fabric: no validity check here.
  cert::Cert old = cert::testdata::NodeBody(ch.NodeKey, 5, 0xFAB1);
  // Set before Issue, so the signature covers the changed date and the chain still verifies.
  old.NotAfter = old.NotBefore + 1;
  old = cert::testdata::Issue(old, ch.ICA, ch.ICAKey);
  EXPECT_TRUE(NewFabric(ch.RootTLV, ByteView(ch.ICATLV), old.Marshal().value(), ch.NodeKey, epoch));

  auto garbage = NewFabric(Bytes{0x15, 0x18}, std::nullopt, ch.NodeTLV, ch.NodeKey, epoch);
  ASSERT_FALSE(garbage);
  EXPECT_TRUE(platform::Is(garbage.error(), cert::ErrMalformed));
}

TEST(Resumption, JSONRoundTrip) {
  Resumption r;
  // Every byte of ID and Secret differs from its neighbours, so a reordered or cut array shows.
  for (std::size_t i = 0; i < r.ID.size(); ++i) r.ID[i] = static_cast<std::uint8_t>(i);
  for (std::size_t i = 0; i < r.Secret.size(); ++i) r.Secret[i] = static_cast<std::uint8_t>(255 - i);
  r.FabricIndex = 3;
  // 2^53 + 1 is the first integer a double cannot hold; a parser going through double would give
  // back 9007199254740992.
  r.FabricID = (1ull << 53) + 1;
  r.NodeID = 0xFFFFFFFFFFFFFFFF;
  r.PeerNodeID = 0xFFFFFFFB00000001;
  const std::string text = platform::json::Marshal(ToJSON(r));
  EXPECT_EQ(text.substr(0, 44), "{\"ID\":[0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15");
  EXPECT_NE(text.find("\"FabricIndex\":3,\"FabricID\":9007199254740993,\"NodeID\":18446744073709551615,"
                      "\"PeerNodeID\":18446744052234715137}"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("PeerCATs"), std::string::npos) << "empty CATs are left out";
  auto back = FromJSON(platform::json::Parse(text).value());
  ASSERT_TRUE(back) << back.error().Text();
  EXPECT_EQ(*back, r);
  EXPECT_EQ(platform::json::Marshal(ToJSON(*back)), text);

  r.PeerCATs = {0x00010001, 0xFFFFFFFF};
  const std::string with_cats = platform::json::Marshal(ToJSON(r));
  // 0x00010001 is 65537 and 0xFFFFFFFF is 4294967295, the largest 32-bit value; the list below
  // holds the next one, 4294967296, as an error.
  EXPECT_NE(with_cats.find("\"PeerCATs\":[65537,4294967295]"), std::string::npos);
  EXPECT_EQ(FromJSON(platform::json::Parse(with_cats).value()).value(), r);

  const char* bad[] = {
      R"({"ID":[1,2]})",
      R"({"ID":"AAECAwQFBgcICQoLDA0ODw=="})",
      R"({"FabricIndex":256})",
      R"({"NodeID":-1})",
      R"({"PeerCATs":[4294967296]})",
      R"([])",
  };
  for (const char* b : bad) {
    SCOPED_TRACE(b);
    // The texts all parse as JSON, so the refusal comes from FromJSON: an ID that is too short or
    // a string, 256 as a fabric index, a negative node ID, a CAT over 32 bits and an array at the
    // top.
    EXPECT_FALSE(FromJSON(platform::json::Parse(b).value()));
  }
}

}  // namespace
}  // namespace tandrel::sigma
