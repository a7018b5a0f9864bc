#include "internal/drivers/lifx/proto.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brivanta::drivers::lifx {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes fromHex(std::string_view hex) {
  Bytes out;
  std::string digits;
  for (char c : hex) {
    if (c != ' ') digits += c;
  }
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// The protocol's published example: a tagged GetColor from source 2 asking
// for a reply, sequence 1.
constexpr std::string_view kGetColorHex =
    "24000034 02000000 0000000000000000 000000000000 0101 0000000000000000 65000000";

TEST(LIFXPacket, KnownAnswer) {
  const PacketHeader h{.Tagged = true, .Source = 2, .ResRequired = true, .Sequence = 1, .Type = kGetColor};
  const Bytes p = Packet(h, {});
  EXPECT_EQ(p, fromHex(kGetColorHex));
  ASSERT_EQ(p.size(), 36u);

  auto d = Decode(p);
  ASSERT_TRUE(d) << d.error().Text();
  EXPECT_EQ(d->Header, h);
  EXPECT_TRUE(d->Payload.empty());

  // Untagged with a target and a payload: the size counts the payload, the
  // protocol word loses the tagged bit, the target's bytes go in order.
  const PacketHeader set{.Source = 0xA1B2C3D4, .Target = {0xd0, 0x73, 0xd5, 1, 2, 3, 0, 0}, .AckRequired = true,
                         .Sequence = 255, .Type = kSetLightPower};
  const Bytes q = Packet(set, setPowerPayload(true, std::chrono::milliseconds(250)));
  EXPECT_EQ(q, fromHex("2a000014 d4c3b2a1 d073d50102030000 000000000000 02ff 0000000000000000 75000000"
                       " ffff fa000000"));
  auto e = Decode(q);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->Header, set);
  EXPECT_EQ(Bytes(e->Payload.begin(), e->Payload.end()), fromHex("fffffa000000"));
}

TEST(LIFXDecode, Rejections) {
  struct Case {
    const char* name;
    std::string hex;
    const char* err;  // nullptr: decodes
    std::size_t payload;
  };
  const Case cases[] = {
      {"size below the header", "23000034" + std::string(64, '0'), "lifx: packet size 35 of 36 bytes", 0},
      {"size past the datagram", "25000034" + std::string(64, '0'), "lifx: packet size 37 of 36 bytes", 0},
      {"untagged", "24000014" + std::string(64, '0'), nullptr, 0},
      {"protocol 1025", "24000114" + std::string(64, '0'), "lifx: protocol 1025", 0},
      {"origin and addressable bits are not checked", "240000d4" + std::string(64, '0'), nullptr, 0},
      // A reply whose size is smaller than the datagram: the rest is not payload.
      {"bytes past the size", "26000014" + std::string(64, '0') + "aabbccdd", nullptr, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes b = fromHex(c.hex);
    auto d = Decode(b);
    if (c.err == nullptr) {
      ASSERT_TRUE(d) << d.error().Text();
      EXPECT_EQ(d->Payload.size(), c.payload);
    } else {
      ASSERT_FALSE(d);
      EXPECT_EQ(d.error().Text(), c.err);
    }
  }
  // An addressable word without a protocol number.
  auto zero = Decode(fromHex("24000010" + std::string(64, '0')));
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error().Text(), "lifx: protocol 0");
}

// Every truncation of a valid LightState reply: the header's own cuts are
// short packets, the later ones leave the size field past the datagram.
TEST(LIFXDecode, EveryTruncation) {
  Bytes state(52, 0);
  state[4] = 0xff;
  const Bytes whole = Packet({.Source = 7, .Sequence = 3, .Type = kLightState}, state);
  for (std::size_t n = 0; n < whole.size(); ++n) {
    const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n));
    auto d = Decode(cut);
    ASSERT_FALSE(d) << n;
    EXPECT_EQ(d.error().Text(), n < 36 ? std::string("lifx: short packet")
                                       : "lifx: packet size 88 of " + std::to_string(n) + " bytes");
  }
  ASSERT_TRUE(Decode(whole));
}

TEST(LIFXPayloads, StateAndReads) {
  Bytes p(52, 0);
  const Bytes colour = fromHex("3412 7856 ffff ac0d 0000 ffff");  // hue, sat, bri, kelvin 3500, reserved, power
  std::copy(colour.begin(), colour.end(), p.begin());
  const std::string name = "  Kitchen \xff lamp ";  // a stray byte, blanks around
  std::copy(name.begin(), name.end(), p.begin() + 12);
  auto st = parseState(p);
  ASSERT_TRUE(st) << st.error().Text();
  EXPECT_EQ(st->Color, (HSBK{0x1234, 0x5678, 0xffff, 3500}));
  EXPECT_EQ(st->Power, 0xffff);
  EXPECT_EQ(st->Label, "Kitchen  lamp");
  for (std::size_t n = 0; n < 52; ++n) {
    auto cut = parseState(std::span<const std::uint8_t>(p).first(n));
    ASSERT_FALSE(cut) << n;
    EXPECT_EQ(cut.error().Text(), "lifx: short LightState");
  }

  // A label fills all 32 bytes without a zero, or stops at the first.
  EXPECT_EQ(label(Bytes(32, 'a')), std::string(32, 'a'));
  EXPECT_EQ(label(fromHex("4f6e650054776f")), "One");
  EXPECT_EQ(label(fromHex("c3a9")), "\xc3\xa9");  // é kept whole
  EXPECT_EQ(label(fromHex("c3")), "");            // cut in the middle: dropped

  const Bytes version = fromHex("01000000 1b000000 00000000");
  auto v = parseVersion(version);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->Vendor, 1u);
  EXPECT_EQ(v->Product, 27u);
  auto shortV = parseVersion(std::span<const std::uint8_t>(version).first(7));
  ASSERT_FALSE(shortV);
  EXPECT_EQ(shortV.error().Text(), "lifx: short StateVersion");

  const Bytes fw = fromHex("0102030405060708 0000000000000000 4600 0300");
  auto f = parseHostFirmware(fw);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->Build, 0x0807060504030201u);
  EXPECT_EQ(f->Major, 3);
  EXPECT_EQ(f->Minor, 70);
  auto shortF = parseHostFirmware(std::span<const std::uint8_t>(fw).first(19));
  ASSERT_FALSE(shortF);
  EXPECT_EQ(shortF.error().Text(), "lifx: short StateHostFirmware");
}

TEST(LIFXPayloads, CommandsAndTargets) {
  using std::chrono::milliseconds;
  EXPECT_EQ(millis(milliseconds(250)), 250u);
  EXPECT_EQ(millis(std::chrono::microseconds(1999)), 1u);  // the remainder is dropped
  EXPECT_EQ(millis(milliseconds(-5)), 0u);
  EXPECT_EQ(millis(std::chrono::hours(24 * 60)), 4294967295u);

  EXPECT_EQ(setColorPayload({0x8000, 0, 0xffff, 6536}, milliseconds(250)), fromHex("00 0080 0000 ffff 8819 fa000000"));
  EXPECT_EQ(setPowerPayload(false, milliseconds(250)), fromHex("0000 fa000000"));

  EXPECT_EQ(TargetOf(" D0:73-D5:00:00:1A "), (Target{0xd0, 0x73, 0xd5, 0x00, 0x00, 0x1a, 0, 0}));
  EXPECT_EQ(TargetOf("d0:73:d5:00:00"), Target{});
  EXPECT_EQ(TargetOf(""), Target{});
}

}  // namespace
}  // namespace brivanta::drivers::lifx
