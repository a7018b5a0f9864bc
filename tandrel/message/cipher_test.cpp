/*
 * Seals messages built from small header helpers, then opens them again whole, altered or cut
 * short, and compares fields, sizes, error identities and texts. The helpers return a fresh value
 * on each call, so a test can change one flag without affecting the others. OpenGroup restores
 * hidden header bytes in the caller's buffer, so what a later check sees depends on whether that
 * buffer was already opened.
 */
#include "tandrel/message/cipher.h"

#include <gtest/gtest.h>

#include "platform/hex.h"
#include "tandrel/tlv/testdata/hex.h"
#include "tandrel/ccm/ccm.h"
#include "tandrel/message/errors.h"

namespace tandrel::message {
namespace {

using Bytes = std::vector<std::uint8_t>;
using tandrel::testing::FromHex;

const Bytes kKey = FromHex("5eded244e5532b3cdc23409dbad052d2");
const Bytes kPayload = FromHex("48656c6c6f204d6174746572");

Cipher MustCipher(const Bytes& key) {
  auto c = NewCipher(key);
  EXPECT_TRUE(c) << c.error().Text();
  return std::move(*c);
}

Header Unicast() {
  Header h;
  h.SessionID = 0x1234;
  h.MessageCounter = 0x01020304;
  return h;
}

// Encodes to 18 bytes: 4 for flags, session ID and security flags, 4 for the counter, 8 for the
// source and 2 for the group. Privacy changes only bit 0x80 of the security flags, so both
// variants have the same length.
Header Group(bool privacy) {
  Header h;
  h.SessionID = 0xB9F7;
  h.SessionType = SessionType::kGroup;
  h.Privacy = privacy;
  h.MessageCounter = 0x0A0B0C0D;
  h.HasSource = true;
  h.Source = 0x1122334455667788;
  h.HasDestGroup = true;
  h.DestGroup = 0x0101;
  return h;
}

// HasAck stays false and the vendor ID stays 0, so this header takes the minimum of 6 bytes.
ProtocolHeader Proto() {
  ProtocolHeader p;
  p.Initiator = true;
  p.NeedsAck = true;
  p.Opcode = 0x08;
  p.ExchangeID = 0x4242;
  p.ProtocolID = 0x0001;
  return p;
}

TEST(Cipher, SealOpenRoundTrip) {
  Cipher c = MustCipher(kKey);
  // The byte already in the buffer shows that Seal appends and does not overwrite.
  Bytes msg = {0xEE};
  ASSERT_TRUE(c.Seal(msg, Unicast(), 0xABCD, Proto(), kPayload));
  EXPECT_EQ(msg[0], 0xEE);
  Bytes plain_hdr;
  ASSERT_TRUE(Unicast().AppendTo(plain_hdr));
  ASSERT_TRUE(Proto().AppendTo(plain_hdr));
  // 1 prefix byte, 8 of message header, 6 of protocol header, 12 of payload and 16 of tag make 43.
  EXPECT_EQ(msg.size(), 1 + plain_hdr.size() + kPayload.size() + 16);

  Bytes wire(msg.begin() + 1, msg.end());
  auto opened = c.Open(wire, 0xABCD);
  ASSERT_TRUE(opened) << opened.error().Text();
  EXPECT_EQ(opened->header.SessionID, 0x1234);
  EXPECT_EQ(opened->header.MessageCounter, 0x01020304u);
  EXPECT_EQ(opened->protocol.Opcode, 0x08);
  EXPECT_EQ(opened->protocol.ExchangeID, 0x4242);
  EXPECT_TRUE(opened->protocol.Initiator && opened->protocol.NeedsAck);
  EXPECT_EQ(Bytes(opened->payload.begin(), opened->payload.end()), kPayload);
}

TEST(Cipher, OpenRefusesAnyChange) {
  Cipher c = MustCipher(kKey);
  Bytes sealed;
  ASSERT_TRUE(c.Seal(sealed, Unicast(), 0xABCD, Proto(), kPayload));
  struct Case {
    const char* name;
    std::size_t flip;  // byte to flip, or npos for none
    const Bytes* key;
    std::uint64_t node;
  };
  const Bytes other_key = FromHex("00112233445566778899aabbccddeeff");
  const std::size_t npos = ~std::size_t{0};
  // Offsets follow the 8-byte unicast header: 1 is the low byte of the session ID, 4 the low byte
  // of the counter, and 10 lies in the encrypted protocol header at 8 to 13. The changed headers
  // still decode, so it is authentication that has to refuse them.
  const Case cases[] = {
      {"another node ID", npos, &kKey, 0xABCE},
      {"another key", npos, &other_key, 0xABCD},
      {"counter", 4, &kKey, 0xABCD},
      {"session ID", 1, &kKey, 0xABCD},
      {"ciphertext", 10, &kKey, 0xABCD},
      {"tag", sealed.size() - 1, &kKey, 0xABCD},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Bytes m = sealed;
    if (k.flip != npos) m[k.flip] ^= 0x01;
    Cipher cc = MustCipher(*k.key);
    auto r = cc.Open(m, k.node);
    ASSERT_FALSE(r);
    EXPECT_TRUE(platform::Is(r.error(), ccm::ErrAuthFailed));
  }
}

TEST(Cipher, PrivacyOnlyOnGroups) {
  Cipher c = MustCipher(kKey);
  Header h = Unicast();
  h.Privacy = true;
  Bytes out = {1, 2};
  auto r = c.Seal(out, h, 1, Proto(), kPayload);
  ASSERT_FALSE(r);
  EXPECT_TRUE(platform::Is(r.error(), ErrPrivacyOnGroupsOnly));
  EXPECT_EQ(out, (Bytes{1, 2}));

  // A received unicast message with P set is refused before its header is
  // decoded (this one would otherwise be truncated).
  Bytes m = FromHex("000000800000");
  // Byte 3 is 0x80, privacy with the unicast type, and 6 bytes are fewer than the 8 a header
  // needs, so the error text tells which check ran first.
  auto o = c.Open(m, 1);
  ASSERT_FALSE(o);
  EXPECT_EQ(o.error().Text(), "message: privacy is supported on group sessions only");
}

TEST(Cipher, GroupPrivacyObfuscatesAndRestores) {
  Cipher c = MustCipher(kKey);
  Bytes plain_seal, private_seal;
  ASSERT_TRUE(c.Seal(plain_seal, Group(false), Group(false).Source, Proto(), kPayload));
  ASSERT_TRUE(c.Seal(private_seal, Group(true), Group(true).Source, Proto(), kPayload));
  const std::size_t region_end = 4 + 4 + 8 + 2;
  Bytes hdr;
  ASSERT_TRUE(Group(true).AppendTo(hdr));
  ASSERT_EQ(private_seal.size(), plain_seal.size());
  EXPECT_TRUE(std::equal(hdr.begin(), hdr.begin() + 4, private_seal.begin()));
  EXPECT_FALSE(std::equal(hdr.begin() + 4, hdr.begin() + region_end, private_seal.begin() + 4))
      << "counter and node IDs must be hidden";

  auto opened = c.OpenGroup(private_seal);
  ASSERT_TRUE(opened) << opened.error().Text();
  EXPECT_EQ(opened->header.MessageCounter, 0x0A0B0C0Du);
  EXPECT_EQ(opened->header.Source, 0x1122334455667788u);
  EXPECT_EQ(opened->header.DestGroup, 0x0101);
  EXPECT_EQ(Bytes(opened->payload.begin(), opened->payload.end()), kPayload);
  EXPECT_TRUE(std::equal(hdr.begin(), hdr.end(), private_seal.begin())) << "buffer de-obfuscated in place";

  // Too short to hold the obfuscated region and a tag.
  Bytes short_msg(private_seal.begin(), private_seal.begin() + 4 + 14 + 15);
  // These are 33 bytes, one short of the 34 that hold 4 clear bytes, 14 hidden ones and a 16-byte
  // tag.
  auto s = c.OpenGroup(short_msg);
  ASSERT_FALSE(s);
  EXPECT_TRUE(platform::Is(s.error(), ErrTruncated));
}

TEST(Cipher, OpenGroupNeedsSourceAndGroupSession) {
  Cipher c = MustCipher(kKey);
  // Sealing works without a source because the node ID is a separate argument; OpenGroup takes no
  // such argument and depends on the header for it.
  Header no_source = Group(false);
  no_source.HasSource = false;
  Bytes m1;
  ASSERT_TRUE(c.Seal(m1, no_source, 7, Proto(), kPayload));
  Bytes m2;
  ASSERT_TRUE(c.Seal(m2, Unicast(), 7, Proto(), kPayload));
  for (Bytes* m : {&m1, &m2}) {
    auto r = c.OpenGroup(*m);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "message: a group message needs a group session and a source node ID");
  }
}

TEST(Cipher, HeaderErrorsPassThroughAndBadKeys) {
  Cipher c = MustCipher(kKey);
  Header bad = Unicast();
  bad.HasDestGroup = true;
  Bytes out;
  auto r = c.Seal(out, bad, 1, Proto(), kPayload);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "message: group destination outside a group session");
  EXPECT_TRUE(out.empty());

  auto wide = NewCipher(Bytes(32));
  ASSERT_FALSE(wide);
  EXPECT_TRUE(platform::Is(wide.error(), ErrKeySize));
  EXPECT_FALSE(NewCipher(Bytes(15)));

  Bytes truncated = FromHex("00000000");
  // Byte 3 is 0, so the privacy check does not apply and the 4 bytes fail as too short for a
  // header.
  auto t = c.Open(truncated, 1);
  ASSERT_FALSE(t);
  EXPECT_TRUE(platform::Is(t.error(), ErrTruncated));
}

}  // namespace
}  // namespace tandrel::message
