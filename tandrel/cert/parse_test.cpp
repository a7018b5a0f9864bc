/*
 * Checks that accepted certificates survive Parse and Marshal byte for byte and that malformed
 * ones fail with an exact error text. Many inputs start from one issued node certificate: Members
 * splits it into a list of writer functions, a test replaces, swaps or adds entries, and Build
 * writes the list back to bytes, so shapes that Marshal would not write can reach Parse. The
 * signature goes through such edits unchanged, since Parse does not verify it. The last tests skip
 * the encoding and use Cert values filled in by hand, for extension order, validity at a given
 * time and certificate type.
 */
#include <gtest/gtest.h>

#include <functional>

#include "platform/hex.h"
#include "tandrel/cert/cert.h"
#include "tandrel/cert/testdata/issue.h"
#include "tandrel/tlv/writer.h"

namespace tandrel::cert {
namespace {

using Member = std::function<void(tlv::Writer&)>;

// The eleven members of a certificate's TLV form, each written as Marshal
// writes it, so a case can replace, reorder or add members.
std::vector<Member> Members(const Cert& c) {
  const Bytes tlv = c.Marshal().value();
  // The entry at index i carries context tag i + 1, and the tests address entries by index: index
  // 9 is the extension list, tag 10.
  std::vector<Member> m;
  auto dn = [](std::uint8_t tag, DN d) {
    return [tag, d](tlv::Writer& w) {
      w.StartList(tlv::Context(tag));
      for (const Attr& a : d.Attrs) {
        if (a.IsMatter()) {
          w.Uint(tlv::Context(a.Type), a.Value);
        } else {
          // The top bit of a string attribute's tag marks a printable string: type 1 is written
          // under tag 0x81 when Printable is set and under 0x01 otherwise.
          w.String(tlv::Context(static_cast<std::uint8_t>(a.Type | (a.Printable ? 0x80 : 0))), a.Text);
        }
      }
      w.End();
    };
  };
  m.push_back([c](tlv::Writer& w) { w.OctetString(tlv::Context(1), c.SerialNumber); });
  m.push_back([](tlv::Writer& w) { w.Uint(tlv::Context(2), 1); });
  m.push_back(dn(3, c.Issuer));
  m.push_back([c](tlv::Writer& w) { w.Uint(tlv::Context(4), c.NotBefore); });
  m.push_back([c](tlv::Writer& w) { w.Uint(tlv::Context(5), c.NotAfter); });
  m.push_back(dn(6, c.Subject));
  m.push_back([](tlv::Writer& w) { w.Uint(tlv::Context(7), 1); });
  m.push_back([](tlv::Writer& w) { w.Uint(tlv::Context(8), 1); });
  m.push_back([c](tlv::Writer& w) { w.OctetString(tlv::Context(9), c.PublicKey); });
  m.push_back([](tlv::Writer& w) {  // extensions: basic constraints and key usage of a node
    w.StartList(tlv::Context(10));
    w.StartStruct(tlv::Context(1));
    w.Bool(tlv::Context(1), false);
    w.End();
    w.Uint(tlv::Context(2), 1);
    w.End();
  });
  m.push_back([c](tlv::Writer& w) { w.OctetString(tlv::Context(11), c.Signature); });
  return m;
}

// Entries run in list order and nothing is checked, so a wrong order or an extra entry ends up in
// the bytes as given.
Bytes Build(const std::vector<Member>& ms) {
  tlv::Writer w;
  w.StartStruct(tlv::Tag{});
  for (const Member& m : ms) m(w);
  w.End();
  return std::move(w).Finish().value();
}

// An extension list holding the given members.
Member Extensions(std::function<void(tlv::Writer&)> body) {
  // body is copied because the writer runs later, when Build calls it. A container that body opens
  // must also be closed by body, or the End here would close the wrong one.
  return [body](tlv::Writer& w) {
    w.StartList(tlv::Context(10));
    body(w);
    w.End();
  };
}

// A DN list, tag 3 for the issuer or 6 for the subject, with its attributes written raw. Going
// around Attr lets a case pair a type with the wrong kind of value, such as a number under tag 1.
Member DNOf(std::uint8_t tag, std::function<void(tlv::Writer&)> body) {
  return [tag, body](tlv::Writer& w) {
    w.StartList(tlv::Context(tag));
    body(w);
    w.End();
  };
}

// Issued once, on the first call, then shared by reference. It has fabric ID 1 and node ID 2; a
// test that needs other field values copies it first, as SizeLimit does.
const Cert& Sample() {
  static const Cert c = [] {
    auto ch = testdata::MakeChain("parse", 1, 2);
    return ch.Node;
  }();
  return c;
}

TEST(Parse, RoundTripsByteForByte) {
  // Both IDs need more than 32 bits and the node ID has its top bit set, so a narrowing or signed
  // conversion would show up.
  const auto ch = testdata::MakeChain("round trip", 0x2906C908D115D362, 0xFFFFFFFFFFFFFFF0, true, {0x00010001});
  for (const Bytes* b : {&ch.RootTLV, &ch.ICATLV, &ch.NodeTLV}) {
    auto c = Parse(*b);
    ASSERT_TRUE(c) << c.error().Text();
    auto again = c->Marshal();
    ASSERT_TRUE(again);
    EXPECT_EQ(platform::HexEncode(*again), platform::HexEncode(*b));
  }
  auto node = Parse(ch.NodeTLV).value();
  EXPECT_EQ(node.Type(), Type::kNode);
  EXPECT_EQ(node.NodeID(), std::make_pair(std::uint64_t{0xFFFFFFFFFFFFFFF0}, true));
  EXPECT_EQ(node.FabricID(), std::make_pair(std::uint64_t{0x2906C908D115D362}, true));
  EXPECT_EQ(node.Subject.CATs(), std::vector<std::uint32_t>{0x00010001});
  // NodeBody and Issue fill in extensions 1 to 5 and no future extension. A built certificate has
  // no recorded order, so Marshal writes them by ascending tag and Parse records that.
  EXPECT_EQ(node.extOrder, (std::vector<std::uint8_t>{1, 2, 3, 4, 5}));
}

TEST(Parse, Errors) {
  const Cert& s = Sample();
  auto with = [&](std::size_t i, Member m) {
    auto ms = Members(s);
    ms[i] = std::move(m);
    return Build(ms);
  };
  auto swapped = [&] {
    auto ms = Members(s);
    // Indexes 3 and 4 hold tags 4 and 5, so Parse meets tag 5 while it still expects 4.
    std::swap(ms[3], ms[4]);
    return Build(ms);
  };
  auto appended = [&](Member m) {
    auto ms = Members(s);
    // The new entry lies after the signature but before the structure's end, which is a different
    // error from trailing data.
    ms.push_back(std::move(m));
    return Build(ms);
  };
  Bytes trailing = Build(Members(s));
  // The outer structure is already complete here; the extra byte behind it must not be ignored.
  trailing.push_back(0x18);
  // With an anonymous tag the first byte alone gives the container type, so overwriting it leaves
  // the members untouched.
  Bytes array = Build(Members(s));
  array[0] = 0x16;  // a top-level array
  Bytes short_key = Sample().PublicKey;
  short_key.pop_back();
  Bytes short_sig = Sample().Signature;
  short_sig.pop_back();

  struct Case {
    const char* name;
    Bytes in;
    const char* detail;
  };
  const Case cases[] = {
      {"array, not a structure", array, "no anonymous structure"},
      {"empty input", {}, "no anonymous structure"},
      {"trailing data", trailing, "trailing data"},
      {"not-after before not-before", swapped(), "want 4 uint, got 5 uint"},
      {"signature algorithm 2", with(1, [](tlv::Writer& w) { w.Uint(tlv::Context(2), 2); }), "signature algorithm"},
      {"public key algorithm 2", with(6, [](tlv::Writer& w) { w.Uint(tlv::Context(7), 2); }),
       "public key algorithm"},
      {"curve 2", with(7, [](tlv::Writer& w) { w.Uint(tlv::Context(8), 2); }), "curve"},
      {"serial as a string", with(0, [](tlv::Writer& w) { w.String(tlv::Context(1), "x"); }),
       "want 1 octets, got 1 string"},
      {"time above 32 bits", with(3, [](tlv::Writer& w) { w.Uint(tlv::Context(4), 0x100000000); }),
       "time out of range"},
      {"empty issuer", with(2, DNOf(3, [](tlv::Writer&) {})), "empty DN"},
      {"string attribute 0x91", with(5, DNOf(6, [](tlv::Writer& w) { w.String(tlv::Context(0x91), "x"); })),
       "Matter DN attribute must be an unsigned integer"},
      {"node ID with the printable bit", with(5, DNOf(6, [](tlv::Writer& w) { w.Uint(tlv::Context(0x91), 1); })),
       "Matter DN attribute must be an unsigned integer"},
      {"common name as a number", with(5, DNOf(6, [](tlv::Writer& w) { w.Uint(tlv::Context(1), 1); })),
       "DN attribute must be a string"},
      {"attribute 24", with(5, DNOf(6, [](tlv::Writer& w) { w.Uint(tlv::Context(24), 1); })), "DN attribute 24"},
      {"attribute 0x80", with(5, DNOf(6, [](tlv::Writer& w) { w.String(tlv::Context(0x80), "x"); })),
       "DN attribute 128"},
      {"anonymous attribute", with(5, DNOf(6, [](tlv::Writer& w) { w.Uint(tlv::Tag{}, 1); })), "DN attribute tag"},
      {"CAT of 2^32", with(5, DNOf(6, [](tlv::Writer& w) { w.Uint(tlv::Context(22), 0x100000000); })),
       "CASE authenticated tag out of range"},
      {"public key of 64 bytes", with(8, [&](tlv::Writer& w) { w.OctetString(tlv::Context(9), short_key); }),
       "public key is not an uncompressed P-256 point"},
      {"signature of 63 bytes", with(10, [&](tlv::Writer& w) { w.OctetString(tlv::Context(11), short_sig); }),
       "signature is 63 bytes"},
      {"NotBefore equal to NotAfter",
       with(4, [&](tlv::Writer& w) { w.Uint(tlv::Context(5), s.NotBefore); }), "NotBefore is not before NotAfter"},
      {"extra member before the end",
       appended([](tlv::Writer& w) { w.Uint(tlv::Context(12), 0); }), "container not closed"},
      {"two key usages", with(9, Extensions([](tlv::Writer& w) {
                                  w.Uint(tlv::Context(2), 1);
                                  w.Uint(tlv::Context(2), 1);
                                })),
       "duplicate extension 2"},
      {"key usage 0x200", with(9, Extensions([](tlv::Writer& w) { w.Uint(tlv::Context(2), 0x200); })),
       "extension 2 as uint"},
      {"extension 7", with(9, Extensions([](tlv::Writer& w) { w.Uint(tlv::Context(7), 0); })),
       "extension 7 as uint"},
      {"anonymous extension", with(9, Extensions([](tlv::Writer& w) { w.Uint(tlv::Tag{}, 0); })), "extension tag"},
      {"subject key ID of 19 bytes",
       with(9, Extensions([](tlv::Writer& w) { w.OctetString(tlv::Context(4), Bytes(19)); })),
       "extension 4 as octets"},
      {"extended key usage 7", with(9, Extensions([](tlv::Writer& w) {
                                          // The known purposes are 1 to 6, so 7 is the first value
                                          // above the range.
                                          w.StartArray(tlv::Context(3));
                                          w.Uint(tlv::Tag{}, 7);
                                          w.End();
                                        })),
       "extended key usage"},
      {"path length 256", with(9, Extensions([](tlv::Writer& w) {
                                     w.StartStruct(tlv::Context(1));
                                     w.Bool(tlv::Context(1), true);
                                     // 256 is the first value that does not fit a byte.
                                     // encodeExtensions narrows PathLen to eight bits, so 256 let
                                     // through here would be encoded as a limit of 0.
                                     w.Uint(tlv::Context(2), 256);
                                     w.End();
                                   })),
       "path length constraint"},
      {"basic constraints without is-CA", with(9, Extensions([](tlv::Writer& w) {
                                                    w.StartStruct(tlv::Context(1));
                                                    // The is-CA flag has to be present even when false,
                                                    // so the structure's end turns up where the flag is
                                                    // expected.
                                                    w.End();
                                                  })),
       "want 1 bool, got anonymous end"},
      {"future extension that is no SEQUENCE",
       with(9, Extensions([](tlv::Writer& w) { w.OctetString(tlv::Context(6), Bytes{0x04, 0x00}); })),
       "future extension: not a SEQUENCE"},
      {"future extension without OID",
       with(9, Extensions([](tlv::Writer& w) { w.OctetString(tlv::Context(6), Bytes{0x30, 0x02, 0x04, 0x00}); })),
       "future extension: no OID"},
      {"future extension without value", with(9, Extensions([](tlv::Writer& w) {
                                                    // A SEQUENCE of 3 bytes that holds a one-byte OID
                                                    // and then ends, so only the value is lacking.
                                                    w.OctetString(tlv::Context(6), Bytes{0x30, 0x03, 0x06, 0x01, 0x2A});
                                                  })),
       "future extension: no value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = Parse(c.in);
    // ASSERT, because got.error() is read next. A case that parses ends the whole test, and the
    // cases after it do not run.
    ASSERT_FALSE(got);
    EXPECT_TRUE(platform::Is(got.error(), ErrMalformed));
    EXPECT_EQ(got.error().Text(), std::string("cert: malformed certificate: ") + c.detail);
  }
}

TEST(Parse, SizeLimit) {
  Cert c = Sample();
  // The subtraction from 400 below is unsigned, so base must not exceed 400. A base of 240, say,
  // would lengthen the 8-byte serial by 160 to 168 bytes.
  const std::size_t base = c.Marshal().value().size();
  // Serial numbers up to 255 bytes keep a one-byte length, so each byte
  // added to the serial adds one byte to the encoding.
  c.SerialNumber.resize(c.SerialNumber.size() + (400 - base));
  Bytes at = c.Marshal().value();
  ASSERT_EQ(at.size(), 400u);
  EXPECT_TRUE(Parse(at));
  // Only the length changes, from 400 to 401. Marshal still has to succeed, as value() is called
  // on its result; the limit belongs to Parse.
  c.SerialNumber.push_back(0);
  auto over = Parse(c.Marshal().value());
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().Text(), "cert: malformed certificate: 401 bytes, limit 400");
}

TEST(Parse, EveryTruncationFails) {
  const auto ch = testdata::MakeChain("truncated", 1, 2);
  // n stops one short of the full length, the only prefix that is valid, and starts with empty
  // input.
  for (std::size_t n = 0; n < ch.NodeTLV.size(); ++n) {
    auto got = Parse(std::span(ch.NodeTLV).first(n));
    ASSERT_FALSE(got) << n;
    EXPECT_TRUE(platform::Is(got.error(), ErrMalformed));
  }
}

TEST(Parse, AcceptedShapesRoundTrip) {
  const Cert& s = Sample();
  auto with = [&](std::size_t i, Member m) {
    auto ms = Members(s);
    ms[i] = std::move(m);
    return Build(ms);
  };
  // The element lengths 5 + 3 + 2 make 0x0A, and 5 + 2 make 0x07 in the next line. The OIDs differ
  // in their last byte, so swapped entries would be noticed.
  const Bytes critical_ext = {0x30, 0x0A, 0x06, 0x03, 0x2A, 0x03, 0x04, 0x01, 0x01, 0xFF, 0x04, 0x00};
  const Bytes plain_ext = {0x30, 0x07, 0x06, 0x03, 0x2A, 0x03, 0x05, 0x04, 0x00};

  // Printable common name and a CAT of 0xFFFFFFFF in the subject.
  auto printable = Parse(with(5, DNOf(6, [](tlv::Writer& w) {
                                // Tag 0x81 is 0x80 | 1 and must come back as type 1 with Printable
                                // set.
                                w.String(tlv::Context(0x81), "Name");
                                w.Uint(tlv::Context(22), 0xFFFFFFFF);
                                w.String(tlv::Context(16), "dc");
                              })));
  ASSERT_TRUE(printable) << printable.error().Text();
  ASSERT_EQ(printable->Subject.Attrs.size(), 3u);
  EXPECT_EQ(printable->Subject.Attrs[0], (Attr{1, true, 0, "Name"}));
  EXPECT_EQ(printable->Subject.CATs(), std::vector<std::uint32_t>{0xFFFFFFFF});
  EXPECT_EQ(printable->Subject.Get(22), std::make_pair(std::uint64_t{0xFFFFFFFF}, true));
  // Type 16 is present, but as text, and Get reports numeric values, so the flag is false.
  EXPECT_EQ(printable->Subject.Get(16), std::make_pair(std::uint64_t{0}, false));
  EXPECT_EQ(printable->Type(), Type::kUnknown);

  // Extensions in an unusual order, two future extensions, basic
  // constraints with is-CA only, an empty extended key usage.
  const Bytes odd = with(9, Extensions([&](tlv::Writer& w) {
                           w.OctetString(tlv::Context(6), plain_ext);
                           w.OctetString(tlv::Context(4), Bytes(20, 0xAA));
                           w.OctetString(tlv::Context(5), Bytes(20, 0xBB));
                           w.StartStruct(tlv::Context(1));
                           w.Bool(tlv::Context(1), true);
                           w.End();
                           w.StartArray(tlv::Context(3));
                           w.End();
                           w.OctetString(tlv::Context(6), critical_ext);
                           w.Uint(tlv::Context(2), 0x60);
                         }));
  auto c = Parse(odd);
  ASSERT_TRUE(c) << c.error().Text();
  // Tag 6 is recorded at both its places, since re-encoding needs the exact position of each
  // future extension.
  EXPECT_EQ(c->extOrder, (std::vector<std::uint8_t>{6, 4, 5, 1, 3, 6, 2}));
  EXPECT_TRUE(c->IsCA);
  // -1 stands for an absent path length, because 0 is a real limit.
  EXPECT_EQ(c->PathLen, -1);
  // An empty list must stay distinct from a missing one, or Marshal would drop the empty array and
  // the bytes would differ.
  ASSERT_TRUE(c->ExtKeyUsage.has_value());
  EXPECT_TRUE(c->ExtKeyUsage->empty());
  // Reading order matters: the n-th tag 6 in extOrder stands for the n-th entry here.
  EXPECT_EQ(c->FutureExtensions, (std::vector<Bytes>{plain_ext, critical_ext}));
  EXPECT_EQ(platform::HexEncode(c->Marshal().value()), platform::HexEncode(odd));

  // NotAfter 0 with any NotBefore.
  auto forever = Parse(with(4, [](tlv::Writer& w) { w.Uint(tlv::Context(5), 0); }));
  // The sample's NotBefore is 725846400, so a plain comparison with 0 would reject this. Zero
  // means no expiry and is exempt from the order check.
  ASSERT_TRUE(forever);
  EXPECT_EQ(forever->NotAfter, 0u);
}

TEST(Cert, ExtensionOrderOfABuiltCertificate) {
  Cert c;
  c.HasKeyUsage = true;
  c.SubjectKeyID = Bytes(20);
  c.FutureExtensions = {Bytes{1}, Bytes{2}};
  c.HasBasicConstraints = true;
  EXPECT_EQ(c.extensionOrder(), (std::vector<std::uint8_t>{1, 2, 4, 6, 6}));
  // Tags read but no longer present are dropped; missing ones follow.
  c.extOrder = {6, 5, 4, 6, 6};
  // From 6, 5, 4, 6, 6 the 5 goes because there is no authority key ID, and the third 6 because
  // there are two future extensions. Tags 1 and 2 were not in the list and are appended.
  EXPECT_EQ(c.extensionOrder(), (std::vector<std::uint8_t>{6, 4, 6, 1, 2}));
}

TEST(Cert, ValidAt) {
  Cert c;
  c.NotBefore = 100;
  c.NotAfter = 200;
  struct Case {
    const char* name;
    Time t;
    bool want;
  };
  // Both ends count as valid. Times are compared in whole seconds, so 200.5 still passes as 200
  // while 201 does not.
  const Case cases[] = {
      {"at NotBefore", EpochTime(100), true},
      {"one second before", EpochTime(99), false},
      {"at NotAfter", EpochTime(200), true},
      {"one second after", EpochTime(201), false},
      {"half a second after NotAfter", EpochTime(200) + std::chrono::milliseconds(500), true},
      {"before 2000", Time(std::chrono::seconds(0)), false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(c.ValidAt(k.t), k.want);
  }
  c.NotAfter = 0;
  EXPECT_TRUE(c.ValidAt(EpochTime(0xFFFFFFFF)));
  c.NotBefore = 0;
  // This is 1999-12-31 23:59:59 UTC, one second before the certificate epoch. It must neither wrap
  // to a large value nor be taken as 0, which NotBefore 0 would accept.
  EXPECT_FALSE(c.ValidAt(Time(std::chrono::seconds(946684799))));
}

TEST(Cert, TypesAndNames) {
  struct Case {
    std::vector<Attr> subject;
    Type want;
    const char* name;
  };
  // The deciding attribute need not come first: a fabric ID or common name ahead of it is passed
  // over. The root case has a node ID behind its root ID and must still be a root.
  const Case cases[] = {
      {{testdata::Matter(21, 1), testdata::Matter(17, 2)}, Type::kNode, "node"},
      {{Attr{1, false, 0, "x"}, testdata::Matter(19, 1)}, Type::kICA, "ICA"},
      {{testdata::Matter(20, 1), testdata::Matter(17, 1)}, Type::kRoot, "root"},
      {{testdata::Matter(18, 1)}, Type::kFirmwareSigning, "firmware signing"},
      {{testdata::Matter(23, 1)}, Type::kVIDSigner, "VID signer"},
      {{testdata::Matter(22, 1), testdata::Matter(21, 1)}, Type::kUnknown, "unknown"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Cert x;
    x.Subject.Attrs = c.subject;
    EXPECT_EQ(x.Type(), c.want);
    EXPECT_EQ(String(x.Type()), c.name);
  }
  Cert none;
  EXPECT_EQ(none.NodeID(), std::make_pair(std::uint64_t{0}, false));
  EXPECT_TRUE(none.Subject.CATs().empty());
}

}  // namespace
}  // namespace tandrel::cert
