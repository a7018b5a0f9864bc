/*
 * Checks the TLV8 encoder, decoder, item lookups and integer helpers against hand-written hex. The
 * Encode cases also feed their wire bytes back through Decode, so one table pins both directions,
 * while the Decode table covers refusals and the rule for joining fragments. Seq builds the long
 * values and FragmentsHex spells out their expected bytes without calling Encode, so a mistake in
 * the encoder can't hide in the expectation.
 */
#include "pellow/tlv8/tlv8.h"

#include <gtest/gtest.h>

#include "platform/hex.h"

namespace pellow::tlv8 {

// GoogleTest finds this by argument-dependent lookup when a comparison fails, so it has to stay in
// Item's own namespace; inside the unnamed one below it would not be found.
void PrintTo(const Item& it, std::ostream* os) { *os << int(it.Type) << ":" << platform::HexEncode(it.Value); }

namespace {

// The result is unwrapped without a check, so the text must be valid hex.
std::vector<std::uint8_t> H(std::string_view hex) { return platform::HexDecode(hex).value(); }

// Values wrap modulo 256: Seq(384, 0) runs 0 to 255 and then starts again, so its byte 256 is 0.
std::vector<std::uint8_t> Seq(std::size_t n, std::uint8_t first) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(first + i);
  return v;
}

// The expected wire form of one item whose value is Seq(n, 0): fragments of
// 255 bytes and the rest, each led by the type and its length.
std::string FragmentsHex(std::uint8_t type, std::size_t n) {
  const auto v = Seq(n, 0);
  std::string out;
  // For n = 384 this emits a 255-byte fragment at offset 0 and a 129-byte one at 255. For n = 510
  // it stops after two full fragments, with no empty third. For n = 0 it gives nothing at all, not
  // even a header, so empty values are written by hand in the tables.
  for (std::size_t off = 0; off < n; off += 255) {
    const std::size_t k = std::min<std::size_t>(255, n - off);
    const std::uint8_t head[2] = {type, static_cast<std::uint8_t>(k)};
    out += platform::HexEncode(head) + platform::HexEncode(std::span(v).subspan(off, k));
  }
  return out;
}

TEST(Encode, Table) {
  struct Case {
    const char* name;
    std::vector<Item> items;
    std::string hex;
  };
  const Case cases[] = {
      {"nothing", {}, ""},
      {"two one-byte items", {Byte(6, 1), Byte(7, 2)}, "060101070102"},
      {"empty value", {Item{6, {}}}, "0600"},
      {"separator between groups", {Byte(1, 0xaa), Item{255, {}}, Byte(1, 0xbb)}, "0101aaff000101bb"},
      {"repeated type stays apart", {Byte(1, 1), Byte(1, 2)}, "010101010102"},
      {"255 bytes is one fragment", {Item{3, Seq(255, 0)}}, FragmentsHex(3, 255)},
      {"256 bytes: 255 and 1", {Item{3, Seq(256, 0)}}, FragmentsHex(3, 256)},
      {"384 bytes: 255 and 129", {Item{3, Seq(384, 0)}}, FragmentsHex(3, 384)},
      {"510 bytes: no empty tail", {Item{3, Seq(510, 0)}}, FragmentsHex(3, 510)},
      {"long value then short", {Item{3, Seq(256, 0)}, Byte(6, 2)}, FragmentsHex(3, 256) + "060102"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto wire = Encode(c.items);
    EXPECT_EQ(platform::HexEncode(wire), c.hex);
    auto back = Decode(wire);
    ASSERT_TRUE(back.has_value());
    // A decoder cannot tell two consecutive items of one type apart when the
    // first is a whole number of fragments; none of these cases does that.
    EXPECT_EQ(back->List(), c.items);
  }
  // Guards the helper itself: two header bytes go with each of the 255- and 129-byte fragments,
  // and each byte takes two hex digits, 776 in all.
  EXPECT_EQ(FragmentsHex(3, 384).size(), (257 + 131) * 2u);
}

TEST(Decode, Table) {
  struct Case {
    const char* name;
    std::string hex;
    bool ok;
    std::vector<Item> want;
  };
  auto joined = Seq(255, 0);
  // Restarts at 0, so joined ends in 254, 0, 1, 2 and differs from Seq(258, 0), matching the
  // literal 000102 in the joining case.
  auto second = Seq(3, 0);
  joined.insert(joined.end(), second.begin(), second.end());
  const Case cases[] = {
      {"empty input", "", true, {}},
      {"single byte", "06", false, {}},
      {"length past the end", "0105abcd", false, {}},
      {"good item then a bare type", "0101aa02", false, {}},
      {"good item then a short value", "0101aa0202bb", false, {}},
      {"empty value", "0600", true, {Item{6, {}}}},
      {"types are not interpreted", "ff0000000100", true, {Item{255, {}}, Item{0, {}}, Item{1, {}}}},
      {"full fragment then same type joins", FragmentsHex(3, 255) + "0303000102", true, {Item{3, joined}}},
      {"full fragment then empty same type joins", FragmentsHex(3, 255) + "0300", true, {Item{3, Seq(255, 0)}}},
      {"full fragment then other type starts anew", FragmentsHex(3, 255) + "0401ee", true,
       {Item{3, Seq(255, 0)}, Byte(4, 0xee)}},
      {"short fragment then same type starts anew", "0301aa0301bb", true, {Byte(3, 0xaa), Byte(3, 0xbb)}},
      {"separator ends a full fragment's run", FragmentsHex(3, 255) + "ff000301aa", true,
       {Item{3, Seq(255, 0)}, Item{255, {}}, Byte(3, 0xaa)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = Decode(H(c.hex));
    ASSERT_EQ(got.has_value(), c.ok);
    if (!c.ok) {
      EXPECT_TRUE(platform::Is(got.error(), ErrTruncated));
      EXPECT_EQ(got.error().Text(), "tlv8: truncated item");
      // A failed result holds no items, so the list comparison below must not be reached.
      continue;
    }
    EXPECT_EQ(got->List(), c.want);
  }
}

TEST(Decode, EveryTruncationOfAValidMessageIsRefused) {
  // The wire is 3 + 18 + 257 + 131 = 409 bytes, so the cuts that land between fragments are at 3,
  // 21 and 278. The last of these leaves the type 3 value with only its first 255 bytes.
  const auto wire = Encode({Byte(6, 2), Item{2, Seq(16, 1)}, Item{3, Seq(384, 7)}});
  for (std::size_t n = 1; n < wire.size(); ++n) {
    auto got = Decode(std::span(wire).first(n));
    // A cut that falls exactly between fragments decodes to fewer or shorter
    // items, as the format allows; any other cut is refused.
    if (got.has_value()) {
      // An accepted prefix must have lost something: encoding its items again has to come out
      // shorter than the whole message.
      EXPECT_LT(Encode(got->List()).size(), wire.size()) << n;
    } else {
      EXPECT_TRUE(platform::Is(got.error(), ErrTruncated)) << n;
    }
  }
}

TEST(Items, Lookups) {
  // The two type 7 items are adjacent but stay separate, because the first is shorter than 255
  // bytes and so can't be continued.
  auto items = Decode(H("0600" "0701ff" "0702aabb" "0101aa" "ff00" "0101bb"));
  ASSERT_TRUE(items.has_value());
  EXPECT_EQ(items->Byte(6), -1) << "empty value";
  EXPECT_TRUE(items->Get(6).empty());
  EXPECT_EQ(items->Byte(7), 0xff) << "first item of the type wins";
  EXPECT_EQ(items->Byte(9), -1) << "missing";
  EXPECT_TRUE(items->Get(9).empty());
  // Find tells the empty item from the missing one.
  ASSERT_NE(items->Find(6), nullptr);
  EXPECT_TRUE(items->Find(6)->Value.empty());
  EXPECT_EQ(items->Find(9), nullptr);
  EXPECT_EQ(items->Find(7)->Value, H("ff"));
  // The returned spans view bytes owned by items, which therefore has to stay alive and unchanged
  // while ids is in use.
  const auto ids = items->All(1);
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_EQ(ids[0][0], 0xaa);
  EXPECT_EQ(ids[1][0], 0xbb);
  EXPECT_TRUE(items->All(2).empty());

  auto two = Decode(H("0702aabb"));
  ASSERT_TRUE(two.has_value());
  EXPECT_EQ(two->Byte(7), -1) << "two-byte value";
}

TEST(Items, DecodeNested) {
  // Type 1 holds {2: aa}, type 3 holds a cut-off item; the first 1 counts.
  auto items = Decode(H("0103" "0201aa" "0102" "0201" "0300" "0402" "0205"));
  ASSERT_TRUE(items.has_value());
  // The second type 1 item holds 0201, a header promising a byte that isn't there. Success here
  // shows that only the first item was decoded.
  auto inner = DecodeNested(*items, 1);
  ASSERT_TRUE(inner.has_value());
  EXPECT_EQ(inner->Byte(2), 0xaa);
  auto missing = DecodeNested(*items, 9);
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(missing->size(), 0u);
  // Type 3 is present with an empty value, which gives the same successful empty list as the
  // absent type 9 above.
  auto empty = DecodeNested(*items, 3);
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->size(), 0u);
  // The value of type 4 is 0205: it announces five bytes and supplies none, and the nested failure
  // comes back as the plain truncation error.
  auto cut = DecodeNested(*items, 4);
  ASSERT_FALSE(cut.has_value());
  EXPECT_TRUE(platform::Is(cut.error(), ErrTruncated));
}

TEST(Uint, Table) {
  struct Case {
    std::uint64_t v;
    const char* hex;
  };
  // The values sit on both sides of each width change. 65536 needs three bytes but takes four, and
  // 4294967296 needs five but takes eight.
  const Case cases[] = {
      {0, "00"},
      {255, "ff"},
      {256, "0001"},
      {65535, "ffff"},
      {65536, "00000100"},
      {4294967295u, "ffffffff"},
      {4294967296u, "0000000001000000"},
      {0x0102030405060708u, "0807060504030201"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.v);
    const Item it = Uint(9, c.v);
    EXPECT_EQ(it.Type, 9);
    EXPECT_EQ(platform::HexEncode(it.Value), c.hex);
    // An empty optional never equals a number, so this also fails if ReadUint refuses the length
    // that Uint chose.
    EXPECT_EQ(ReadUint(it.Value), c.v);
  }
}

TEST(ReadUint, RefusesOtherLengths) {
  for (std::size_t n : {0u, 3u, 5u, 6u, 7u, 9u, 16u}) {
    SCOPED_TRACE(n);
    EXPECT_FALSE(ReadUint(std::vector<std::uint8_t>(n, 1)).has_value());
  }
}

}  // namespace
}  // namespace pellow::tlv8
