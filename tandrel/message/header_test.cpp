/*
 * Checks that both header kinds decode from and encode to the expected bytes. Hand-written hex
 * goes through H and a decoder, and Describe flattens the result to one line of text, so a
 * mismatch shows the whole header at once. Two sweeps build headers from nested loops, append
 * them, decode the bytes again and then decode every shorter prefix, which must fail as truncated.
 * The other tests pin down the error texts, which check wins when several apply, and that a failed
 * append leaves the buffer as it was.
 */
#include "tandrel/message/header.h"

#include <gtest/gtest.h>

#include <span>

#include "platform/hex.h"
#include "tandrel/message/errors.h"

namespace tandrel::message {
namespace {

using Bytes = std::vector<std::uint8_t>;

// s must be valid hex, as the result is unwrapped without a check.
Bytes H(std::string_view s) { return platform::HexDecode(s).value(); }

// Keeps a missing block apart from an empty one: nullopt gives "absent", an empty view "[]", and
// the bytes aa bb cc "[aabbcc]".
std::string Ext(const std::optional<ByteView>& e) {
  return e ? "[" + platform::HexEncode(*e) + "]" : "absent";
}

std::string Describe(const Header& h) {
  // Each optional field is printed as flag and value together, so a value left behind under a
  // clear flag shows up in the comparison too.
  return fmt::format("sid={} type={} P={} C={} ctr={} src={}/{} dn={}/{} dg={}/{} ext={}", h.SessionID,
                     static_cast<int>(h.SessionType), h.Privacy, h.Control, h.MessageCounter, h.HasSource, h.Source,
                     h.HasDestNode, h.DestNode, h.HasDestGroup, h.DestGroup, Ext(h.Extensions));
}

std::string Describe(const ProtocolHeader& p) {
  return fmt::format("I={} R={} op={} ex={} v={} p={} A={}/{} sx={}", p.Initiator, p.NeedsAck, p.Opcode,
                     p.ExchangeID, p.VendorID, p.ProtocolID, p.HasAck, p.AckCounter, Ext(p.SecuredExtensions));
}

// A wire vector written out by hand from the header layout: the bytes, how
// many of them the header takes, and the header as Describe writes it.
struct Vector {
  const char* name;
  const char* hex;
  // May be less than the bytes given: the vector that ends in ffff has 15 bytes and a length of
  // 13, which is 8 fixed, 2 of extensions length and 3 of extensions.
  std::size_t len;
  const char* want;
};

// Each vector decodes with decode to its header and length. The bytes stay
// alive while the header is read, as extensions point into them.
template <typename Decode>
void ExpectVectors(std::span<const Vector> cases, Decode decode) {
  for (const Vector& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes in = H(c.hex);
    auto got = decode(in);
    // ASSERT leaves only this helper, so a vector that fails to decode skips the remaining ones
    // while the calling test carries on.
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(got->second, c.len);
    EXPECT_EQ(Describe(got->first), c.want);
  }
}

TEST(Header, DecodeVectors) {
  // Numbers are little-endian on the wire. In the second vector 05 announces a source and a node
  // destination, 3412 is session 0x1234 = 4660, 00 the security flags and 78563412 the counter
  // 0x12345678 = 305419896; two 8-byte node IDs follow, so 8 + 8 + 8 = 24.
  const Vector cases[] = {
      {"eight zero bytes", "0000000000000000", 8,
       "sid=0 type=0 P=false C=false ctr=0 src=false/0 dn=false/0 dg=false/0 ext=absent"},
      {"unicast with source and node destination", "05341200785634120102030405060708a1a2a3a4a5a6a7a8", 24,
       "sid=4660 type=0 P=false C=false ctr=305419896 src=true/578437695752307201 dn=true/12152865349844574881 "
       "dg=false/0 ext=absent"},
      {"group with source and group destination", "06010001ffffffff0807060504030201cdab", 18,
       "sid=1 type=1 P=false C=false ctr=4294967295 src=true/72623859790382856 dn=false/0 dg=true/43981 ext=absent"},
      {"reserved bits ignored, extensions present but empty", "0800007c010000000000", 10,
       "sid=0 type=0 P=false C=true ctr=1 src=false/0 dn=false/0 dg=false/0 ext=[]"},
      {"extensions with bytes, trailing payload not taken", "000000a0000000000300aabbccffff", 13,
       "sid=0 type=0 P=true C=false ctr=0 src=false/0 dn=false/0 dg=false/0 ext=[aabbcc]"},
  };
  ExpectVectors(cases, DecodeHeader);
}

TEST(Header, DecodeErrors) {
  struct Case {
    const char* name;
    const char* hex;
    const char* want;
  };
  // Several inputs break two rules at once to fix the order of the checks. 0400000200000000
  // announces a source it doesn't hold and has session type 2, and the type must win;
  // 0200000000000000 lacks its group bytes, yet the complaint is about the unicast session.
  const Case cases[] = {
      {"empty", "", "message: truncated"},
      {"seven bytes", "00000000000000", "message: truncated"},
      {"version 1", "1000000000000000", "message: unsupported version"},
      {"session type 2 before the source length", "0400000200000000", "message: reserved session type 2"},
      {"session type 3", "0000000300000000", "message: reserved session type 3"},
      {"source cut", "040000000000000001020304", "message: truncated"},
      {"node destination cut", "0100000000000000010203", "message: truncated"},
      {"group destination on unicast, before length", "0200000000000000", "message: group destination outside a group session"},
      {"group destination cut", "020000010000000001", "message: truncated"},
      {"reserved destination size", "0300000100000000abcd", "message: reserved destination size"},
      {"extensions length cut", "000000200000000001", "message: truncated"},
      {"extensions bytes cut", "0000002000000000030001", "message: truncated"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = DecodeHeader(H(c.hex));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Text(), c.want);
  }
  // The table compares texts; these two make sure that the errors also match their sentinels
  // through platform::Is.
  EXPECT_TRUE(platform::Is(DecodeHeader(H("00")).error(), ErrTruncated));
  EXPECT_TRUE(platform::Is(DecodeHeader(H("2000000000000000")).error(), ErrUnsupportedVersion));
}

TEST(Header, EveryFlagCombinationRoundTripsAndEveryTruncationFails) {
  const Bytes ext = H("a1b2c3");
  int combos = 0;
  for (int type = 0; type < 2; ++type)
    for (int flags = 0; flags < 4; ++flags)  // privacy, control
      for (int src = 0; src < 2; ++src)
        for (int dst = 0; dst < 3; ++dst)  // none, node, group
          for (int mx = 0; mx < 3; ++mx) {  // absent, empty, bytes
            // AppendTo refuses a group destination outside a group session, so this pair can't
            // make a round trip.
            if (dst == 2 && type != 1) continue;
            Header h;
            h.SessionID = 0xBEEF;
            h.SessionType = static_cast<SessionType>(type);
            h.Privacy = flags & 1;
            h.Control = flags & 2;
            h.MessageCounter = 0x01020304;
            h.HasSource = src;
            // A value whose flag is clear isn't written and decodes as 0, so it has to be 0 here
            // for the two descriptions to match.
            h.Source = src ? 0x1122334455667788 : 0;
            h.HasDestNode = dst == 1;
            h.DestNode = dst == 1 ? 0x8877665544332211 : 0;
            h.HasDestGroup = dst == 2;
            h.DestGroup = dst == 2 ? 0x0102 : 0;
            // Present but empty still sets the extensions flag and writes a two-byte length of 0,
            // unlike leaving Extensions unset.
            if (mx == 1) h.Extensions = ByteView{};
            if (mx == 2) h.Extensions = ByteView(ext);
            SCOPED_TRACE(Describe(h));
            Bytes buf = {0xEE};  // bytes already in the buffer stay
            ASSERT_TRUE(h.AppendTo(buf));
            EXPECT_EQ(buf[0], 0xEE);
            // Skips the 0xEE put in beforehand. The view points into buf, and so do the extensions
            // decoded from it, so buf must not grow from here on.
            const ByteView wire = ByteView(buf).subspan(1);
            // The longest case is 8 fixed bytes, 8 of source, 8 of node destination, 2 of
            // extensions length and 3 of extensions, 29 in all.
            EXPECT_EQ(wire.size(), 8u + (src ? 8 : 0) + (dst == 1 ? 8 : dst == 2 ? 2 : 0) + (mx ? 2 : 0) + (mx == 2 ? 3 : 0));
            // The security flags follow one byte of message flags and two of session ID.
            EXPECT_EQ(wire[3], h.SecurityFlags());
            auto back = DecodeHeader(wire);
            ASSERT_TRUE(back) << back.error().Text();
            EXPECT_EQ(back->second, wire.size());
            EXPECT_EQ(Describe(back->first), Describe(h));
            // Comparing bytes as well as descriptions also catches a difference that Describe
            // doesn't print.
            Bytes again;
            ASSERT_TRUE(back->first.AppendTo(again));
            EXPECT_TRUE(std::equal(again.begin(), again.end(), wire.begin(), wire.end()));
            // No prefix may pass for a shorter valid header: the flags sit within the first 8
            // bytes and still announce the fields that were cut off.
            for (std::size_t n = 0; n < wire.size(); ++n) {
              auto cut = DecodeHeader(wire.first(n));
              ASSERT_FALSE(cut) << "length " << n;
              EXPECT_TRUE(platform::Is(cut.error(), ErrTruncated)) << "length " << n << ": " << cut.error().Text();
            }
            ++combos;
          }
  // Shows that the skip above drops only the pairs meant: 96 headers with no destination or a
  // node, plus 24 with a group, which needs type 1, make 120.
  EXPECT_EQ(combos, 2 * 4 * 2 * 2 * 3 + 4 * 2 * 3);
}

TEST(Header, SecurityFlagsByte) {
  Header h;
  h.SessionType = SessionType::kGroup;
  h.Privacy = true;
  h.Control = true;
  h.Extensions = ByteView{};
  // 0x80 for privacy, 0x40 for control, 0x20 for extensions, even empty ones, and 0x01 for the
  // group type add up to 0xE1.
  EXPECT_EQ(h.SecurityFlags(), 0xE1);
}

TEST(Header, WriteErrorsAppendNothing) {
  // 65536 bytes, one more than the 16-bit length field can express. The cases hold views into it,
  // so it must outlive them.
  const Bytes big(0x10000);
  struct Case {
    const char* name;
    Header h;
    const char* want;
  };
  Header both;
  both.SessionType = SessionType::kGroup;
  // The group type is set so that the group destination is allowed by itself and only the clash
  // with the node destination is left to report.
  both.HasDestNode = both.HasDestGroup = true;
  Header group_on_unicast;
  group_on_unicast.HasDestGroup = true;
  group_on_unicast.SessionType = static_cast<SessionType>(3);  // the group check comes first
  Header reserved;
  reserved.SessionType = static_cast<SessionType>(2);
  Header long_ext;
  long_ext.Extensions = ByteView(big);
  const Case cases[] = {
      {"both destinations", both, "message: both a destination node and a group"},
      {"group destination outside a group session", group_on_unicast,
       "message: group destination outside a group session"},
      {"reserved session type", reserved, "message: reserved session type 2"},
      {"extensions too long", long_ext, "message: extensions too long"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes buf = {1, 2, 3};
    auto r = c.h.AppendTo(buf);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), c.want);
    EXPECT_EQ(buf, (Bytes{1, 2, 3}));
  }
  Header edge;
  // The longest extensions that fit, 65535 bytes, must still be accepted.
  edge.Extensions = ByteView(big).first(0xFFFF);
  Bytes buf;
  EXPECT_TRUE(edge.AppendTo(buf));
}

TEST(ProtocolHeader, Vectors) {
  // The first vector has 8 bytes but takes 6, leaving the last two unread. In the second the flag
  // 0x10 puts the vendor ID f1ff = 65521 ahead of the protocol ID 0100 = 1, which makes 8.
  const Vector cases[] = {
      {"shortest", "0520341200000000", 6, "I=true R=true op=32 ex=4660 v=0 p=0 A=false/0 sx=absent"},
      {"vendor", "10010200f1ff0100", 8, "I=false R=false op=1 ex=2 v=65521 p=1 A=false/0 sx=absent"},
      {"ack and empty secured extensions", "0a4001000000040000000000", 12,
       "I=false R=false op=64 ex=1 v=0 p=0 A=true/4 sx=[]"},
      {"reserved bits ignored", "e1000100020000", 6, "I=true R=false op=0 ex=1 v=0 p=2 A=false/0 sx=absent"},
  };
  ExpectVectors(cases, DecodeProtocolHeader);
  // Six bytes would do for a header without a vendor ID, but the flag 0x10 calls for two more.
  auto v = DecodeProtocolHeader(H("100102000300"));
  ASSERT_FALSE(v);
  EXPECT_TRUE(platform::Is(v.error(), ErrTruncated)) << "V set in exactly 6 bytes";
}

TEST(ProtocolHeader, EveryFlagCombinationRoundTripsAndEveryTruncationFails) {
  const Bytes sx = H("0102");
  for (int bits = 0; bits < 8; ++bits)  // initiator, needs-ack, has-ack
    for (int vendor = 0; vendor < 2; ++vendor)
      for (int ext = 0; ext < 3; ++ext) {
        ProtocolHeader p;
        p.Initiator = bits & 1;
        p.NeedsAck = bits & 2;
        p.HasAck = bits & 4;
        p.AckCounter = p.HasAck ? 0xA1B2C3D4 : 0;
        p.Opcode = 0x22;
        p.ExchangeID = 0x7788;
        p.VendorID = vendor ? 0xFFF1 : 0;
        p.ProtocolID = 0x0001;
        if (ext == 1) p.SecuredExtensions = ByteView{};
        if (ext == 2) p.SecuredExtensions = ByteView(sx);
        SCOPED_TRACE(Describe(p));
        Bytes wire;
        ASSERT_TRUE(p.AppendTo(wire));
        // The longest case is 6 + 2 + 4 + 2 + 2 = 16 bytes.
        EXPECT_EQ(wire.size(), 6u + (vendor ? 2 : 0) + (p.HasAck ? 4 : 0) + (ext ? 2 : 0) + (ext == 2 ? 2 : 0));
        // There is no separate flag field for the vendor: a VendorID of 0 is left off the wire and
        // any other sets 0x10.
        EXPECT_EQ((wire[0] & 0x10) != 0, vendor == 1);
        auto back = DecodeProtocolHeader(wire);
        ASSERT_TRUE(back) << back.error().Text();
        EXPECT_EQ(back->second, wire.size());
        EXPECT_EQ(Describe(back->first), Describe(p));
        for (std::size_t n = 0; n < wire.size(); ++n) {
          auto cut = DecodeProtocolHeader(ByteView(wire).first(n));
          ASSERT_FALSE(cut) << "length " << n;
          EXPECT_TRUE(platform::Is(cut.error(), ErrTruncated)) << "length " << n;
        }
      }
}

TEST(ProtocolHeader, SecuredExtensionsTooLong) {
  const Bytes big(0x10000);
  ProtocolHeader p;
  p.SecuredExtensions = ByteView(big);
  Bytes buf = {9};
  auto r = p.AppendTo(buf);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "message: secured extensions too long");
  // The length is refused before anything is written, so the byte already there stays alone.
  EXPECT_EQ(buf, Bytes{9});
}

}  // namespace
}  // namespace tandrel::message
