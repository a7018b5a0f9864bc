/*
 * Drives appendValue and Unmarshal with literal wire bytes, so both directions of the format are
 * pinned independently and a matching mistake in the two can't hide. Most tests walk a table of
 * rows, with H turning hex into input and Hex turning output back into text for comparison.
 * Separate tests probe nesting depth, sharing of referenced values and the decoder's size limits,
 * with inputs built by helpers. The last test sends one message through both functions. No state
 * passes from one test to another.
 */
#include "pellow/hds/value.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "platform/hex.h"

namespace pellow::hds {
namespace {

Bytes H(std::string_view hex) { return platform::HexDecode(hex).value(); }

std::string Hex(const Bytes& b) { return platform::HexEncode(b); }

// n entries "k00", "k01", ... each holding its index.
Dict Entries(int n) {
  // Two-digit padding makes the map's byte order equal to numeric order for n up to 100, which
  // EntriesHex relies on. Without it "k10" would sort before "k2" and the expected bytes would be
  // in the wrong order.
  Dict d;
  for (int i = 0; i < n; ++i) d[fmt::format("k{:02}", i)] = i;
  return d;
}

// The counted dictionary of Entries(n) without its tag.
std::string EntriesHex(int n) {
  std::string out;
  // An entry is tag 43 (a text of three bytes), 6b for 'k', two ASCII digits, then the integer
  // packed into one tag as 8 + i. For i = 14 that is 43 6b 31 34 16. The one-byte integer form
  // ends at 39 (2f), so n must not pass 40.
  for (int i = 0; i < n; ++i) out += Hex(H(fmt::format("436b{:02x}{:02x}{:02x}", '0' + i / 10, '0' + i % 10, 8 + i)));
  return out;
}

TEST(AppendValue, Table) {
  // Lengths sit on both sides of a change of form. 32 still fits in the tag (40 + 20 hex = 60), 33
  // needs a length byte (61 21), 256 needs two, low byte first (62 00 01), and 65536 needs four
  // (63 00 00 01 00).
  const std::string t32(32, 'x'), t33(33, 'x'), t255(255, 'x'), t256(256, 'x'), t65535(65535, 'x'), t65536(65536, 'x');
  // The integer rows show that the value picks the form, not its C++ type: int16 5 shrinks to 0d,
  // while uint8 200 doesn't fit a signed byte and grows to 31 c8 00. Int64 is the exception, with
  // 8 bytes even for zero. Lists carry their count in the tag up to 12 and dictionaries up to 14;
  // beyond that they are open (df, ef) and end with 03. Text is written without a UTF-8 check,
  // though Unmarshal refuses the same 41 ff.
  const struct {
    const char* name;
    Value v;
    std::string hex;
  } cases[] = {
      {"none", Value(), "04"},
      {"true", true, "01"},
      {"false", false, "02"},
      {"minus one", -1, "07"},
      {"minus two", -2, "30fe"},
      {"zero", 0, "08"},
      {"39", 39, "2f"},
      {"40", 40, "3028"},
      {"127", 127, "307f"},
      {"-128", -128, "3080"},
      {"128", 128, "318000"},
      {"-129", -129, "317fff"},
      {"32767", 32767, "31ff7f"},
      {"-32768", -32768, "310080"},
      {"-32769", -32769, "32ff7fffff"},
      {"32768", 32768, "3200800000"},
      {"int32 max", std::numeric_limits<std::int32_t>::max(), "32ffffff7f"},
      {"int32 min", std::numeric_limits<std::int32_t>::min(), "3200000080"},
      {"2^31", std::int64_t{1} << 31, "330000008000000000"},
      {"int64 min", std::numeric_limits<std::int64_t>::min(), "330000000000000080"},
      {"int8 -2", std::int8_t{-2}, "30fe"},
      {"int16 5", std::int16_t{5}, "0d"},
      {"uint8 39", std::uint8_t{39}, "2f"},
      {"uint8 40", std::uint8_t{40}, "3028"},
      {"uint8 200", std::uint8_t{200}, "31c800"},
      {"uint16 40000", std::uint16_t{40000}, "32409c0000"},
      {"uint32 2^31", std::uint32_t{1} << 31, "330000008000000000"},
      {"uint64 2^63-1", std::uint64_t{std::numeric_limits<std::int64_t>::max()}, "33ffffffffffffff7f"},
      {"Int64 zero", Int64{0}, "330000000000000000"},
      {"Int64 -1", Int64{-1}, "33ffffffffffffffff"},
      {"float 1.5", 1.5F, "350000c03f"},
      {"double 1.5", 1.5, "36000000000000f83f"},
      {"empty text", "", "40"},
      {"text", "ab", "426162"},
      {"text of 32", t32, "60" + Hex(Bytes(t32.begin(), t32.end()))},
      {"text of 33", t33, "6121" + Hex(Bytes(t33.begin(), t33.end()))},
      {"text of 255", t255, "61ff" + Hex(Bytes(t255.begin(), t255.end()))},
      {"text of 256", t256, "620001" + Hex(Bytes(t256.begin(), t256.end()))},
      {"text of 65535", t65535, "62ffff" + Hex(Bytes(t65535.begin(), t65535.end()))},
      {"text of 65536", t65536, "6300000100" + Hex(Bytes(t65536.begin(), t65536.end()))},
      {"text unchecked", std::string("\xff"), "41ff"},
      {"empty data", Bytes{}, "70"},
      {"data", Bytes{1, 2}, "720102"},
      {"data of 33", Bytes(33, 7), "9121" + Hex(Bytes(33, 7))},
      {"data of 255", Bytes(255, 0), "91ff" + Hex(Bytes(255, 0))},
      {"data of 256", Bytes(256, 0), "920001" + Hex(Bytes(256, 0))},
      {"data of 65536", Bytes(65536, 0), "9300000100" + Hex(Bytes(65536, 0))},
      {"empty list", List{}, "d0"},
      {"list", List{1, "a"}, "d2094161"},
      {"list of 12", List(12, Value(0)), "dc080808080808080808080808"},
      {"list of 13", List(13, Value(0)), "df" + std::string("08080808080808080808080808") + "03"},
      {"id 5", Dict{{"id", 5}}, "e14269640d"},
      {"keys sorted by byte", Dict{{"b", 1}, {"a", 0}, {"\xff", 2}}, "e341610841620941ff0a"},
      {"dictionary of 14", Entries(14), "ee" + EntriesHex(14)},
      {"dictionary of 15", Entries(15), "ef" + EntriesHex(15) + "03"},
      {"nested", Dict{{"l", List{Dict{}}}}, "e1416cd1e0"},
  };
  for (const auto& c : cases) {
    auto b = appendValue({}, c.v);
    // Stops the test at the first refused row, because the next line dereferences the result. A
    // mere mismatch of bytes lets the remaining rows run.
    ASSERT_TRUE(b) << c.name << ": " << b.error().Text();
    EXPECT_EQ(Hex(*b), c.hex) << c.name;
  }
}

TEST(AppendValue, AppendsToWhatIsThere) {
  // The byte already in dst must stay in front; 5 follows as 8 + 5 = 0d.
  auto b = appendValue({0xAA}, 5);
  ASSERT_TRUE(b);
  EXPECT_EQ(Hex(*b), "aa0d");
}

TEST(AppendValue, Refusals) {
  // 2^63 is the first unsigned value past the signed range; the table above encodes 2^63-1. Nested
  // dictionaries prefix their keys from the outside in, giving "a: b: ", whereas a list adds
  // nothing to the text.
  const struct {
    Value v;
    std::string text;
  } cases[] = {
      {std::uint64_t{1} << 63, "hds: 9223372036854775808 is out of range"},
      {UUID{}, "hds: can't encode hds.UUID"},
      {Date{1}, "hds: can't encode hds.Date"},
      {List{1, UUID{}}, "hds: can't encode hds.UUID"},
      {Dict{{"a", Dict{{"b", std::numeric_limits<std::uint64_t>::max()}}}},
       "a: b: hds: 18446744073709551615 is out of range"},
  };
  for (const auto& c : cases) {
    auto b = appendValue({1, 2}, c.v);
    ASSERT_FALSE(b) << c.text;
    EXPECT_EQ(b.error().Text(), c.text);
  }
}

TEST(Unmarshal, Table) {
  UUID u;
  // Distinct bytes 00 to 0f, so a swapped or reversed order would show.
  for (int i = 0; i < 16; ++i) u.B[i] = static_cast<std::uint8_t>(i);
  // Expected integers are spelled std::int64_t because equality also compares the alternative
  // held: a plain 0 would be stored as int32 and differ from the decoded value. Lengths longer
  // than needed are accepted, as in 61 01 61 for "a". Back-references count recorded values from
  // zero, with the index in the tag (a0, a1) or in one to four bytes after c1 to c4. In the row
  // mixing 40 and a date, 40 is entry 0 in both its forms, so a1 names the date.
  const struct {
    const char* hex;
    Value want;
  } cases[] = {
      {"01", true},
      {"02", false},
      {"04", Value()},
      {"07", std::int64_t{-1}},
      {"08", std::int64_t{0}},
      {"2f", std::int64_t{39}},
      {"30ff", std::int64_t{-1}},
      {"3028", std::int64_t{40}},
      {"31ff7f", std::int64_t{32767}},
      {"310080", std::int64_t{-32768}},
      {"3200000080", std::int64_t{std::numeric_limits<std::int32_t>::min()}},
      {"33ffffffffffffff7f", std::numeric_limits<std::int64_t>::max()},
      {"350000c03f", 1.5},
      {"36000000000000f83f", 1.5},
      {"05000102030405060708090a0b0c0d0e0f", u},
      {"06000000000000f83f", Date{1.5}},
      {"40", ""},
      {"426162", "ab"},
      {"610161", "a"},
      {"62010061", "a"},
      {"630100000061", "a"},
      {"64010000000000000061", "a"},
      {"6f616200", "ab"},
      {"6fff00", std::string("\xff")},  // the zero-ended form is not checked
      {"70", Bytes{}},
      {"7201ff", Bytes{1, 0xff}},
      {"9101ff", Bytes{0xff}},
      {"920100ff", Bytes{0xff}},
      {"9301000000ff", Bytes{0xff}},
      {"940100000000000000ff", Bytes{0xff}},
      {"d0", List{}},
      {"df080903", List{std::int64_t{0}, std::int64_t{1}}},
      {"e0", Dict{}},
      {"ef416108416209" "03", Dict{{"a", std::int64_t{0}}, {"b", std::int64_t{1}}}},
      {"e2416108416109", Dict{{"a", std::int64_t{1}}}},  // the later value of a repeated key
      {"e142696433" "0500000000000000", Dict{{"id", std::int64_t{5}}}},
      // A repeated text takes no second index, so A1 is b.
      {"d4416141614162a1", List{"a", "a", "b", "b"}},
      // A referenced text serves as a key.
      {"d2416be1a009", List{"k", Dict{{"k", std::int64_t{1}}}}},
      {"d24161c100", List{"a", "a"}},
      {"d24161c2" "0000", List{"a", "a"}},
      {"d24161c3" "000000", List{"a", "a"}},
      {"d24161c4" "00000000", List{"a", "a"}},
      // Floats are recorded, and both widths are the same value.
      {"d3350000c03f36000000000000f83fa0", List{1.5, 1.5, 1.5}},
      // An integer in two forms is one entry; a date is not a float.
      {"d4302833280000000000000006000000000000f83fa1", List{std::int64_t{40}, std::int64_t{40}, Date{1.5}, Date{1.5}}},
      {"d27101a0", List{Bytes{1}, Bytes{1}}},
      // Every recorded form takes an index, and equal values share one.
      {"d205000102030405060708090a0b0c0d0e0fa0", List{u, u}},
      {"d26f6100a0", List{"a", "a"}},
      {"d2350000c03fa0", List{1.5, 1.5}},
      {"d236000000000000f83fa0", List{1.5, 1.5}},
      {"d4350000c03f36000000000000f83f4162a1", List{1.5, 1.5, "b", "b"}},
      {"d4710171014162a1", List{Bytes{1}, Bytes{1}, "b", "b"}},
      {"d341617161a1", List{"a", Bytes{0x61}, Bytes{0x61}}},  // a text is not data
  };
  for (const auto& c : cases) {
    auto v = Unmarshal(H(c.hex));
    ASSERT_TRUE(v) << c.hex << ": " << v.error().Text();
    EXPECT_EQ(*v, c.want) << c.hex;
  }
}

TEST(Unmarshal, Refusals) {
  // The rows with eight ff bytes claim 2^64-1 bytes with one left. Adding that length to the
  // offset 9 would wrap to 8 and seem to fit, so the bound has to hold without such a sum. An
  // index must be below the number of recorded values, hence "reference 1 to 1 values". A stray 03
  // is reported by position: where a key is due (e1 03) the counted dictionary is named, where its
  // value is due (e1 41 61 03) it is merely out of place.
  const struct {
    std::string hex;
    std::string text;
  } cases[] = {
      {"", "hds: value cut short"},
      {"30", "hds: value cut short"},
      {"33010203", "hds: value cut short"},
      {"05000102030405060708090a0b0c0d0e", "hds: value cut short"},
      {"4261", "hds: value cut short"},
      {"64ffffffffffffffff61", "hds: value cut short"},
      {"94ffffffffffffffff61", "hds: value cut short"},
      {"6f6162", "hds: value cut short"},
      {"d2", "hds: value cut short"},
      {"c3", "hds: value cut short"},
      {"03", "hds: terminator out of place"},
      {"e14161" "03", "hds: terminator out of place"},
      {"d20803", "hds: terminator in a counted array"},
      {"e103", "hds: terminator in a counted dictionary"},
      {"e10808", "hds: dictionary key int64"},
      {"e17101" "08", "hds: dictionary key []uint8"},
      {"a0", "hds: reference 0 to 0 values"},
      {"d208a0", "hds: reference 0 to 0 values"},  // small integers are not recorded
      {"d33028332800000000000000a1", "hds: reference 1 to 1 values"},
      {"c4ffffffff", "hds: reference 4294967295 to 0 values"},
      {"41ff", "hds: text isn't UTF-8"},
      {"6101ff", "hds: text isn't UTF-8"},
      {"0808", "hds: 1 bytes left over"},
      {"00", "hds: unknown tag 0x0"},
      {"34", "hds: unknown tag 0x34"},
      {"37", "hds: unknown tag 0x37"},
      {"65", "hds: unknown tag 0x65"},
      {"95", "hds: unknown tag 0x95"},
      {"c5", "hds: unknown tag 0xc5"},
      {"f0", "hds: unknown tag 0xf0"},
      {"ff", "hds: unknown tag 0xff"},
  };
  for (const auto& c : cases) {
    auto v = Unmarshal(H(c.hex));
    ASSERT_FALSE(v) << c.hex;
    EXPECT_EQ(v.error().Text(), c.text) << c.hex;
  }
  // Callers can recognise a truncated input by the error value itself, without matching its text.
  EXPECT_TRUE(platform::Is(Unmarshal(H("33")).error(), ErrCutShort));
}

TEST(Unmarshal, NestingLimit) {
  const auto nested = [](int levels) {
    // One-element arrays, one inside the next, around the integer 0. The innermost integer opens
    // no level, so 64 levels pass and 65 fail.
    Bytes b(levels, 0xD1);
    b.push_back(0x08);
    return b;
  };
  EXPECT_TRUE(Unmarshal(nested(64)));
  auto deep = Unmarshal(nested(65));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().Text(), "hds: nested too deep");
  // Dictionaries count as much as arrays.
  const auto dicts = [](int levels) {
    Bytes b;
    // A one-entry dictionary with key "a", whose value is whatever follows: the next level or the
    // final 08.
    for (int i = 0; i < levels; ++i) b.insert(b.end(), {0xE1, 0x41, 0x61});
    b.push_back(0x08);
    return b;
  };
  EXPECT_TRUE(Unmarshal(dicts(64)));
  deep = Unmarshal(dicts(65));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().Text(), "hds: nested too deep");
  // Depth is what is open at once, not how many containers were read.
  Bytes wide = {0xDF};
  // D1 D0 is an empty array inside another. In total 201 containers are read, yet at most three
  // are open together, so a decoder that failed to lower its depth on leaving one would refuse
  // this.
  for (int i = 0; i < 100; ++i) wide.insert(wide.end(), {0xD1, 0xD0});
  wide.push_back(0x03);
  EXPECT_TRUE(Unmarshal(wide));
}

// A long text (or byte list) recorded once, then an open array of n
// one-byte references to it.
Bytes ReferencedMany(std::uint8_t longTag, std::size_t textLen, std::size_t n) {
  // The length goes into two bytes, low byte first, so longTag must be a form with a two-byte
  // length (62 or 92) and textLen must stay below 65536. 6000 becomes 70 17.
  Bytes b = {longTag, static_cast<std::uint8_t>(textLen), static_cast<std::uint8_t>(textLen >> 8)};
  b.insert(b.end(), textLen, 'x');
  // A pair: the long value, which is recorded first and so gets index 0, then the open array whose
  // A0 bytes name it.
  Bytes out = {0xD2};
  out.insert(out.end(), b.begin(), b.end());
  out.push_back(0xDF);
  out.insert(out.end(), n, 0xA0);
  out.push_back(0x03);
  return out;
}

TEST(Unmarshal, ReferencesShareTheRecordedValue) {
  // A copy for each reference would make n one-byte references to a text
  // of m bytes hold n × m.
  for (const std::uint8_t tag : {std::uint8_t{0x62}, std::uint8_t{0x92}}) {
    // Copies would hold 6000 × 1000 = 6,000,000 bytes, from an input of about 7 KB.
    auto v = Unmarshal(ReferencedMany(tag, 6000, 1000));
    ASSERT_TRUE(v) << v.error().Text();
    const List& top = *v->If<List>();
    const List& refs = *top.at(1).If<List>();
    ASSERT_EQ(refs.size(), 1000U);
    // Compares addresses, since equality of contents would hold for copies as well. The pointers
    // reach into v, which has to outlive them.
    const auto bytesOf = [tag](const Value& e) -> const void* {
      if (tag == 0x62) return e.If<std::string>()->data();
      return e.If<Bytes>()->data();
    };
    for (const Value& e : refs) ASSERT_EQ(bytesOf(e), bytesOf(top.at(0))) << std::hex << int{tag};
  }
}

TEST(Unmarshal, DecodedSizeLimits) {
  // Success is reported as a text too, so one comparison covers both outcomes.
  const auto refusal = [](const Bytes& in) {
    auto v = Unmarshal(in);
    return v ? std::string("decoded") : v.error().Text();
  };
  // Values: every one counts, containers and references too.
  const auto ints = [](std::size_t n) {
    Bytes b = {0xDF};
    b.insert(b.end(), n, 0x08);
    b.push_back(0x03);
    return b;
  };
  // The open array counts as a value itself: 65535 integers plus the array make exactly 65536, and
  // the terminator adds nothing. One more integer goes over.
  EXPECT_EQ(refusal(ints(kMaxValues - 1)), "decoded");
  EXPECT_EQ(refusal(ints(kMaxValues)), "hds: too many values");
  // Were references not counted, this input would hold just three values: the outer array, the
  // text and the inner array.
  EXPECT_EQ(refusal(ReferencedMany(0x62, 40, kMaxValues)), "hds: too many values");

  // Keys: a dictionary copies its key, so 4 bytes that name a 60 KB key
  // cost 60 KB each.
  const auto keyed = [](std::size_t dicts) {
    // 60 EA is 60000, low byte first; the key text becomes entry 0.
    Bytes b = {0xD2, 0x62, 0x60, 0xEA};
    b.insert(b.end(), 60000, 'k');
    b.push_back(0xDF);
    // An open dictionary with the key named by A0, the value 0 and the terminator.
    for (std::size_t i = 0; i < dicts; ++i) b.insert(b.end(), {0xEF, 0xA0, 0x08, 0x03});
    b.push_back(0x03);
    return b;
  };
  // 1048576 / 60000 rounds down to 17. Seventeen keys take 1,020,000 bytes and an eighteenth makes
  // 1,080,000, past the limit. So few dictionaries stay far below kMaxValues, so the other limit
  // can't answer first.
  const std::size_t fit = kMaxKeyBytes / 60000;
  EXPECT_EQ(refusal(keyed(fit)), "decoded");
  EXPECT_EQ(refusal(keyed(fit + 1)), "hds: dictionary keys too long");
  // Keys read in place count as well.
  Bytes oneKey = {0xE1, 0x64};
  // Eight length bytes, low byte first: 1048577 gives 01 00 10 and five zeros.
  for (int i = 0; i < 8; ++i) oneKey.push_back(static_cast<std::uint8_t>((kMaxKeyBytes + 1) >> (8 * i)));
  // The whole key is present, so the refusal comes from its size, one byte over, and not from a
  // short input.
  oneKey.insert(oneKey.end(), kMaxKeyBytes + 1, 'k');
  oneKey.push_back(0x08);
  EXPECT_EQ(refusal(oneKey), "hds: dictionary keys too long");
}

TEST(Unmarshal, RoundTrip) {
  const Value sent = Dict{
      {"protocol", "dataSend"},
      {"id", Int64{-7}},
      {"small", std::uint8_t{200}},
      {"big", std::uint64_t{1} << 40},
      {"f", 0.25F},
      {"packets", List{Dict{{"data", Bytes(300, 9)}, {"metadata", Dict{{"isLastDataChunk", true}}}}}},
      {"many", List(20, Value("same"))},
      {"none", nullptr},
  };
  // Differs from what was sent where the wire drops the C++ type: Int64, uint8 and uint64 come
  // back as std::int64_t, float as double. 0.25 is exact in binary, so widening leaves it equal.
  // The list of 20 is past the counted form and so also exercises the terminator.
  const Value want = Dict{
      {"protocol", "dataSend"},
      {"id", std::int64_t{-7}},
      {"small", std::int64_t{200}},
      {"big", std::int64_t{1} << 40},
      {"f", 0.25},
      {"packets", List{Dict{{"data", Bytes(300, 9)}, {"metadata", Dict{{"isLastDataChunk", true}}}}}},
      {"many", List(20, Value("same"))},
      {"none", nullptr},
  };
  auto b = appendValue({}, sent);
  ASSERT_TRUE(b);
  auto v = Unmarshal(*b);
  ASSERT_TRUE(v) << v.error().Text();
  EXPECT_EQ(*v, want);
}

}  // namespace
}  // namespace pellow::hds
