/*
 * Tests the TLV tree through hand-written encodings: what Decode and DecodeStruct accept, how the
 * tree and its Raw views look, what the typed getters return, and what Write produces. Inputs are
 * hex strings, and failures are compared by their full text. In a control byte the low five bits
 * give the type and the high three the tag form, so 15, 16 and 18 are an anonymous structure, an
 * anonymous array and the end of a container.
 */
#include "tandrel/tlv/node.h"

#include <string>

#include <gtest/gtest.h>

#include "tandrel/tlv/testdata/hex.h"

namespace tandrel::tlv {
namespace {

using testing::FromHex;
using testing::ToHex;

// Opens depth anonymous arrays and closes them all: Nested(2) gives "16 16 18 18 ".
std::string Nested(int depth) {
  std::string hex;
  for (int i = 0; i < depth; ++i) hex += "16 ";
  for (int i = 0; i < depth; ++i) hex += "18 ";
  return hex;
}

TEST(TlvDecode, Table) {
  struct Case {
    const char* name;
    std::string hex;
    const char* err;  // nullptr: decodes
  };
  // The expected texts also show which layer refused the input: a second "tlv:" marks a message
  // taken over from the reader. In "reserved type inside", 3a is a context tag with type 0x1A; in
  // "string past the end", the length ff asks for 255 bytes where two remain. The last three cases
  // sit on both sides of the depth limit, which counts containers and not the scalar inside them.
  const Case cases[] = {
      {"empty input", "", "tlv: malformed message: unexpected EOF"},
      {"lone end", "18", "tlv: malformed message: tlv: unbalanced container"},
      {"two elements", "04 01 04 02", "tlv: malformed message: data after the element"},
      {"an end after the element", "15 18 18", "tlv: malformed message: data after the element"},
      {"junk after the element", "15 18 1f", "tlv: malformed message: data after the element"},
      {"empty structure", "15 18", nullptr},
      {"scalar", "24 01 2a", nullptr},
      {"structure left open", "15 24 01 05", "tlv: malformed message: unexpected EOF"},
      {"reserved type inside", "15 3a 01 18", "tlv: malformed message: tlv: reserved element type 0x1A"},
      {"tagged end inside", "16 38 01", "tlv: malformed message: tlv: tag not allowed here: tagged end of container"},
      {"string past the end", "15 2c 01 ff 41 18", "tlv: malformed message: unexpected EOF"},
      {"16 nested arrays", Nested(16), nullptr},
      {"17 nested arrays", Nested(17), "tlv: malformed message: nested too deeply"},
      {"scalar inside the 16th level", "16 16 16 16 16 16 16 16 16 16 16 16 16 16 16 16 04 01"
                                       " 18 18 18 18 18 18 18 18 18 18 18 18 18 18 18 18", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Kept in a variable because the decoded node holds views into these bytes.
    const auto in = FromHex(c.hex);
    auto got = Decode(in);
    if (c.err == nullptr) {
      ASSERT_TRUE(got.has_value()) << got.error().Text();
      // Nothing may follow the element, so the outermost Raw has to span the entire input.
      EXPECT_EQ(got->Raw.size(), in.size());
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().Text(), c.err);
      EXPECT_TRUE(platform::Is(got.error(), ErrMalformed));
    }
  }
}

TEST(TlvDecode, TreeAndRaw) {
  // {1 = 5, 2 = [ "a", {} ], 3 = null}
  const auto in = FromHex("15 24 01 05 36 02 0c 01 61 15 18 18 34 03 18");
  auto n = Decode(in);
  ASSERT_TRUE(n.has_value()) << n.error().Text();
  EXPECT_EQ(n->Type, TypeStruct);
  // The structure's own end byte is not counted as a member.
  ASSERT_EQ(n->Kids.size(), 3u);
  // Needs the Element:: prefix, since plain Uint names the getter in Node.
  EXPECT_EQ(n->Kids[0].Element::Uint, 5u);
  EXPECT_EQ(ToHex(n->Kids[0].Raw), "24 01 05");
  const Node& arr = n->Kids[1];
  EXPECT_EQ(arr.Tag, Context(2));
  ASSERT_EQ(arr.Kids.size(), 2u);
  // Raw of a container runs from its control byte through its own end byte, here the last 18; the
  // 18 before it closes the empty structure inside.
  EXPECT_EQ(ToHex(arr.Raw), "36 02 0c 01 61 15 18 18");
  EXPECT_EQ(std::string(arr.Kids[0].Data.begin(), arr.Kids[0].Data.end()), "a");
  EXPECT_TRUE(arr.Kids[1].Kids.empty());
  EXPECT_EQ(n->Kids[2].Type, TypeNull);
  EXPECT_EQ(ToHex(n->Raw), ToHex(in));
}

TEST(TlvDecode, Struct) {
  struct Case {
    const char* name;
    const char* hex;
    bool ok;
  };
  // All four inputs are complete elements that Decode accepts, so the refusals come from the extra
  // check in DecodeStruct. The tagged structure has the right type and fails on its tag alone.
  const Case cases[] = {
      {"anonymous structure", "15 18", true},
      {"tagged structure", "35 01 18", false},
      {"anonymous array", "16 18", false},
      {"scalar", "04 01", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = DecodeStruct(FromHex(c.hex));
    EXPECT_EQ(got.has_value(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(got.error().Text(), "tlv: malformed message: not an anonymous structure");
    }
  }
}

// Every proper prefix of a valid encoding is refused, never read past.
TEST(TlvDecode, EveryTruncationIsRefused) {
  // The last byte closes the outer structure, so each shorter prefix leaves at least that
  // container open. The members vary in type, width and tag form, which puts cuts inside tags,
  // lengths and values as well as between elements.
  const auto in = FromHex(
      "15 24 01 05 25 02 00 01 36 03 0c 02 68 69 10 01 00 15 18 18 37 04 20 00 2a 09 18"
      " 2a 05 33 33 8f 41 2b 06 66 66 66 66 66 e6 31 40 d4 f1 ff ed de 01 00 14 18");
  ASSERT_TRUE(Decode(in).has_value());
  for (std::size_t n = 0; n < in.size(); ++n) {
    SCOPED_TRACE(n);
    // A copy of just the prefix, so ASan sees any read past it.
    const std::vector<std::uint8_t> cut(in.begin(), in.begin() + n);
    auto got = Decode(cut);
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(platform::Is(got.error(), ErrMalformed));
  }
}

TEST(TlvNode, Getters) {
  // {0 = 5U, 1 = -3, 2 = 2^63 U, 3 = true, 4 = h'0102', 5 = "hey", 6 = null, 0 = 9U (a duplicate)}
  const auto in = FromHex(
      "15 24 00 05 20 01 fd 27 02 00 00 00 00 00 00 00 80 29 03 30 04 02 01 02 2c 05 03 68 65 79 34 06 24 00 09 18");
  auto n = DecodeStruct(in);
  ASSERT_TRUE(n.has_value()) << n.error().Text();

  struct Case {
    const char* name;
    platform::Result<std::string> got;
    const char* want;  // "-" absent; "error" the field error
  };
  // Brings getters of different result types to one printable form so that they fit a single
  // table. The outer dereference of **r opens the optional and the inner one the Result; byte
  // views are printed as hex.
  auto show = [](auto r) -> platform::Result<std::string> {
    if (!r) return platform::Fail(r.error());
    if (!r->has_value()) return std::string("-");
    if constexpr (std::is_same_v<std::decay_t<decltype(**r)>, ByteView>) {
      return ToHex(**r);
    } else {
      return fmt::format("{}", **r);
    }
  };
  // Limits are tested at and just past the edge: 5 passes with maximum 5 and fails with 4, and two
  // octets pass for 2 to 2 but fail for 3 to 8 and for 0 to 1. An unsigned 2^63 is one more than a
  // signed 64-bit integer can hold.
  const Case cases[] = {
      {"uint first of duplicates", show(n->Uint(0, 0xFF)), "5"},
      {"uint at its maximum", show(n->Uint(0, 5)), "5"},
      {"uint above its maximum", show(n->Uint(0, 4)), "error 0"},
      {"uint of a signed member", show(n->Uint(1, UINT64_MAX)), "error 1"},
      {"uint absent", show(n->Uint(9, 10)), "-"},
      {"int of a signed member", show(n->Int(1)), "-3"},
      {"int of unsigned 5", show(n->Int(0)), "5"},
      {"int of unsigned 2^63", show(n->Int(2)), "error 2"},
      {"int of a boolean", show(n->Int(3)), "error 3"},
      {"bool", show(n->Bool(3)), "true"},
      {"bool of null", show(n->Bool(6)), "error 6"},
      {"bytes in range", show(n->Bytes(4, 2, 2)), "01 02"},
      {"bytes too short", show(n->Bytes(4, 3, 8)), "error 4"},
      {"bytes too long", show(n->Bytes(4, 0, 1)), "error 4"},
      {"bytes of a string", show(n->Bytes(5, 0, 10)), "error 5"},
      {"str", show(n->Str(5, 3)), "hey"},
      {"str too long", show(n->Str(5, 2)), "error 5"},
      {"str of octets", show(n->Str(4, 10)), "error 4"},
      {"str absent", show(n->Str(7, 10)), "-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string want = c.want;
    if (want.starts_with("error")) {
      ASSERT_FALSE(c.got.has_value()) << *c.got;
      // Skips the six characters of "error ", so "error 4" expects a message ending in "field 4".
      EXPECT_EQ(c.got.error().Text(), "tlv: malformed message: field " + want.substr(6));
      EXPECT_TRUE(platform::Is(c.got.error(), ErrMalformed));
    } else {
      ASSERT_TRUE(c.got.has_value()) << c.got.error().Text();
      EXPECT_EQ(*c.got, want);
    }
  }
  // A null member is found by Field although Bool refuses it, so a caller can tell null from
  // absent, which gives nullptr.
  EXPECT_EQ(n->Field(6)->Type, TypeNull);
  EXPECT_EQ(n->Field(8), nullptr);
}

TEST(TlvNode, WriteReproducesTheInput) {
  struct Case {
    const char* name;
    const char* in;
    Tag tag;
    const char* want;
  };
  // The tag passed in replaces the outermost one, while members keep theirs: 15 becomes 35 07
  // under context tag 7. Equality with the input is not promised in general. In the last case 42
  // arrives as the two bytes 2a 00 and leaves as the single byte 2a, with its control byte going
  // from 01 to 00.
  const Case cases[] = {
      {"structure under a new context tag", "15 24 01 05 36 02 0c 01 61 15 18 18 34 03 18", Context(7),
       "35 07 24 01 05 36 02 0c 01 61 15 18 18 34 03 18"},
      {"scalar re-tagged anonymous", "24 01 2a", Tag{}, "04 2a"},
      {"fully qualified tags kept", "d5 f1 ff ed de 01 00 c4 f1 ff ed de 55 aa 2a 18", Tag{},
       "15 c4 f1 ff ed de 55 aa 2a 18"},
      {"implicit profile comes back common", "15 84 05 00 2a 18", Tag{}, "15 44 05 00 2a 18"},
      {"float32 stays single", "0a 33 33 8f 41", Context(1), "2a 01 33 33 8f 41"},
      {"non-minimal widths shrink", "17 01 2a 00 18", Tag{}, "17 00 2a 18"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto in = FromHex(c.in);
    auto n = Decode(in);
    ASSERT_TRUE(n.has_value()) << n.error().Text();
    Writer w;
    n->Write(w, c.tag);
    auto out = std::move(w).Finish();
    // Write returns nothing, so an element that could not be encoded is noticed here, in the
    // result of Finish.
    ASSERT_TRUE(out.has_value()) << out.error().Text();
    // Passing the expected text through FromHex and ToHex gives both sides the same spacing.
    EXPECT_EQ(ToHex(*out), ToHex(FromHex(c.want)));
  }
}

}  // namespace
}  // namespace tandrel::tlv
