/*
 * Runs short write sequences through a Writer and compares the outcome with hex or error text held
 * in tables. Most tables go through Encode, which folds Finish's two outcomes into one string, so
 * good bytes and faults are checked by the same equality. The width table calls Finish itself,
 * because it checks only the leading bytes and the total size. Rows share no Writer, so a sticky
 * fault in one cannot reach the next. The last test checks the names printed for types and tags,
 * which the fault texts partly rely on.
 */
#include "tandrel/tlv/writer.h"

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "tandrel/tlv/testdata/hex.h"

namespace tandrel::tlv {
namespace {

using testing::FromHex;
using testing::ToHex;

// The default Tag is the anonymous one: it adds no tag bytes and leaves the upper three bits of
// the control byte zero, so a bare uint 42 is just 04 2a.
constexpr Tag kAnon{};
// Vendor 0xFFF1, profile number 0xDEED: the test profile of the examples.
constexpr std::uint32_t kTestProfile = 0xFFF1DEED;

// Works on its own copy of w, so a caller can preset the profile settings and f still writes to
// the copy. A fault comes back as "error: " plus its text, which cannot be mistaken for hex bytes.
std::string Encode(const std::function<void(Writer&)>& f, Writer w = {}) {
  f(w);
  // Finish is callable only on an rvalue, hence the move; w must not be written to afterwards.
  auto r = std::move(w).Finish();
  if (!r) return "error: " + r.error().Text();
  return ToHex(*r);
}

// The field hex holds expected bytes in the examples table, but the bare fault text in
// RefusesIllFormedOutput, where the loop adds the "error: " prefix.
struct Case {
  const char* name;
  std::function<void(Writer&)> write;
  const char* hex;
};

// The TLV encoding examples of the Matter core specification, Appendix A.
TEST(TlvWriter, MatterSpecificationExamples) {
  // The first byte of an element joins the tag form (upper three bits) with the type (lower five).
  // Uint 42 is 04 2a when anonymous; under context tag 1 it becomes 0x20 | 0x04 = 24, then the tag
  // 01, then 2a. Values are little-endian two's complement: -170000 is 0xFFFD67F0, written f0 67
  // fd ff.
  const Case cases[] = {
      {"false", [](Writer& w) { w.Bool(kAnon, false); }, "08"},
      {"true", [](Writer& w) { w.Bool(kAnon, true); }, "09"},
      {"int 42", [](Writer& w) { w.Int(kAnon, 42); }, "00 2a"},
      {"int -17", [](Writer& w) { w.Int(kAnon, -17); }, "00 ef"},
      {"uint 42", [](Writer& w) { w.Uint(kAnon, 42); }, "04 2a"},
      {"int -170000", [](Writer& w) { w.Int(kAnon, -170000); }, "02 f0 67 fd ff"},
      {"int 40000000000", [](Writer& w) { w.Int(kAnon, 40000000000); }, "03 00 90 2f 50 09 00 00 00"},
      {"string Hello!", [](Writer& w) { w.String(kAnon, "Hello!"); }, "0c 06 48 65 6c 6c 6f 21"},
      {"string Tschüs", [](Writer& w) { w.String(kAnon, "Tsch\xc3\xbcs"); }, "0c 07 54 73 63 68 c3 bc 73"},
      {"octets", [](Writer& w) { w.OctetString(kAnon, FromHex("0001020304")); }, "10 05 00 01 02 03 04"},
      {"null", [](Writer& w) { w.Null(kAnon); }, "14"},
      {"float32 0", [](Writer& w) { w.Float32(kAnon, 0.0f); }, "0a 00 00 00 00"},
      {"float32 1/3", [](Writer& w) { w.Float32(kAnon, 1.0f / 3.0f); }, "0a ab aa aa 3e"},
      {"float32 17.9", [](Writer& w) { w.Float32(kAnon, 17.9f); }, "0a 33 33 8f 41"},
      {"float32 inf", [](Writer& w) { w.Float32(kAnon, INFINITY); }, "0a 00 00 80 7f"},
      {"float32 -inf", [](Writer& w) { w.Float32(kAnon, -INFINITY); }, "0a 00 00 80 ff"},
      {"float64 0", [](Writer& w) { w.Float64(kAnon, 0.0); }, "0b 00 00 00 00 00 00 00 00"},
      {"float64 1/3", [](Writer& w) { w.Float64(kAnon, 1.0 / 3.0); }, "0b 55 55 55 55 55 55 d5 3f"},
      {"float64 17.9", [](Writer& w) { w.Float64(kAnon, 17.9); }, "0b 66 66 66 66 66 e6 31 40"},
      {"float64 inf", [](Writer& w) { w.Float64(kAnon, INFINITY); }, "0b 00 00 00 00 00 00 f0 7f"},
      {"float64 -inf", [](Writer& w) { w.Float64(kAnon, -INFINITY); }, "0b 00 00 00 00 00 00 f0 ff"},
      {"empty struct", [](Writer& w) { w.StartStruct(kAnon), w.End(); }, "15 18"},
      {"empty array", [](Writer& w) { w.StartArray(kAnon), w.End(); }, "16 18"},
      {"empty list", [](Writer& w) { w.StartList(kAnon), w.End(); }, "17 18"},
      {"struct {0 = 42, 1 = -17}",
       [](Writer& w) {
         w.StartStruct(kAnon);
         // Becomes 20 00 2a: context form with a one-byte int, tag 0, value 42. The tag byte
         // stands between the control byte and the value.
         w.Int(Context(0), 42);
         w.Int(Context(1), -17);
         w.End();
       },
       "15 20 00 2a 20 01 ef 18"},
      {"array [0, 1, 2, 3, 4]",
       [](Writer& w) {
         w.StartArray(kAnon);
         // Array members must be anonymous, so each takes two bytes here, a 00 control byte and
         // the value.
         for (int i = 0; i < 5; ++i) w.Int(kAnon, i);
         w.End();
       },
       "16 00 00 00 01 00 02 00 03 00 04 18"},
      {"list [1, 0 = 42, 2, 3, 0 = -17]",
       [](Writer& w) {
         w.StartList(kAnon);
         w.Int(kAnon, 1);
         // A list takes anonymous and tagged members side by side, and tag 0 may occur twice; the
         // writer keeps the order of the calls and does not look for duplicates.
         w.Int(Context(0), 42);
         w.Int(kAnon, 2);
         w.Int(kAnon, 3);
         w.Int(Context(0), -17);
         w.End();
       },
       "17 00 01 20 00 2a 00 02 00 03 20 00 ef 18"},
      {"array of mixed types",
       [](Writer& w) {
         w.StartArray(kAnon);
         w.Int(kAnon, 42);
         w.Int(kAnon, -170000);
         w.StartStruct(kAnon);
         // Closes only the inner structure, giving 15 18. The array stays open for the two members
         // that follow and needs its own End.
         w.End();
         w.Float64(kAnon, 17.9);
         w.String(kAnon, "Hello!");
         w.End();
       },
       "16 00 2a 02 f0 67 fd ff 15 18 0b 66 66 66 66 66 e6 31 40 0c 06 48 65 6c 6c 6f 21 18"},
      {"context tag 1", [](Writer& w) { w.Uint(Context(1), 42); }, "24 01 2a"},
      {"common profile tag 1", [](Writer& w) { w.Uint(Tag{TagProfile, 0, 1}, 42); }, "44 01 00 2a"},
      {"common profile tag 100000", [](Writer& w) { w.Uint(Tag{TagProfile, 0, 100000}, 42); },
       "64 a0 86 01 00 2a"},
      {"fully qualified 2-byte tag", [](Writer& w) { w.Uint(Tag{TagProfile, kTestProfile, 1}, 42); },
       "c4 f1 ff ed de 01 00 2a"},
      {"fully qualified 4-byte tag", [](Writer& w) { w.Uint(Tag{TagProfile, kTestProfile, 0xAA55FEED}, 42); },
       "e4 f1 ff ed de ed fe 55 aa 2a"},
      {"structure under fully qualified tags",
       [](Writer& w) {
         // The control byte is 0xc0 | 0x15 = d5. The profile 0xFFF1DEED goes out as two
         // little-endian halves, vendor first: f1 ff, then ed de. The tag number 1 follows as 01
         // 00. The closing 18 carries no tag.
         w.StartStruct(Tag{TagProfile, kTestProfile, 1});
         w.Uint(Tag{TagProfile, kTestProfile, 0xAA55}, 42);
         w.End();
       },
       "d5 f1 ff ed de 01 00 c4 f1 ff ed de 55 aa 2a 18"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Passing the expected text through FromHex and ToHex drops the spacing used in the table, so
    // only the bytes count.
    EXPECT_EQ(Encode(c.write), ToHex(FromHex(c.hex)));
  }
}

TEST(TlvWriter, SmallestWidths) {
  // Lengths on both sides of a width limit: 255 fits a one-byte length, 256 needs two, 65535 still
  // fits two and 65536 takes four.
  const std::string s255(255, 'a'), s256(256, 'a');
  const std::vector<std::uint8_t> o65535(65535), o65536(65536);
  struct Width {
    const char* name;
    std::function<void(Writer&)> write;
    const char* head;  // the first bytes of the encoding
    std::size_t size;  // the whole encoding's length
  };
  // Signed and unsigned limits differ: 128 needs two bytes as an int (01 80 00), since one signed
  // byte ends at 127, while 255 still fits one byte as a uint. Sizes add the control byte, the
  // length field and the data: 1 + 2 + 256 = 259 for the string of 256, and 1 + 4 + 65536 = 65541
  // for the longest octets.
  const Width cases[] = {
      {"int -129", [](Writer& w) { w.Int(kAnon, -129); }, "01 7f ff", 3},
      {"int 127", [](Writer& w) { w.Int(kAnon, 127); }, "00 7f", 2},
      {"int -128", [](Writer& w) { w.Int(kAnon, -128); }, "00 80", 2},
      {"int 128", [](Writer& w) { w.Int(kAnon, 128); }, "01 80 00", 3},
      {"int 32767", [](Writer& w) { w.Int(kAnon, 32767); }, "01 ff 7f", 3},
      {"int -32769", [](Writer& w) { w.Int(kAnon, -32769); }, "02 ff 7f ff ff", 5},
      {"int 2^31", [](Writer& w) { w.Int(kAnon, std::int64_t{1} << 31); }, "03 00 00 00 80 00 00 00 00", 9},
      {"int min", [](Writer& w) { w.Int(kAnon, INT64_MIN); }, "03 00 00 00 00 00 00 00 80", 9},
      {"uint 255", [](Writer& w) { w.Uint(kAnon, 255); }, "04 ff", 2},
      {"uint 256", [](Writer& w) { w.Uint(kAnon, 256); }, "05 00 01", 3},
      {"uint 0xFFFF", [](Writer& w) { w.Uint(kAnon, 0xFFFF); }, "05 ff ff", 3},
      {"uint 0x10000", [](Writer& w) { w.Uint(kAnon, 0x10000); }, "06 00 00 01 00", 5},
      {"uint 2^32", [](Writer& w) { w.Uint(kAnon, 0x100000000); }, "07 00 00 00 00 01 00 00 00", 9},
      {"uint max", [](Writer& w) { w.Uint(kAnon, UINT64_MAX); }, "07 ff ff ff ff ff ff ff ff", 9},
      {"string of 255", [&](Writer& w) { w.String(kAnon, s255); }, "0c ff 61", 257},
      {"string of 256", [&](Writer& w) { w.String(kAnon, s256); }, "0d 00 01 61", 259},
      {"empty string", [](Writer& w) { w.String(kAnon, ""); }, "0c 00", 2},
      {"octets of 65535", [&](Writer& w) { w.OctetString(kAnon, o65535); }, "11 ff ff 00", 65538},
      {"octets of 65536", [&](Writer& w) { w.OctetString(kAnon, o65536); }, "12 00 00 01 00 00", 65541},
  };
  for (const Width& c : cases) {
    SCOPED_TRACE(c.name);
    Writer w;
    c.write(w);
    auto got = std::move(w).Finish();
    // Must be fatal: the lines below read the value, which does not exist after a fault.
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    const auto head = FromHex(c.head);
    EXPECT_EQ(got->size(), c.size);
    // Guards the iterator arithmetic below; with fewer bytes than head, begin() + head.size()
    // would run past the end.
    ASSERT_GE(got->size(), head.size());
    EXPECT_EQ(ToHex(std::vector<std::uint8_t>(got->begin(), got->begin() + head.size())), ToHex(head));
  }
}

TEST(TlvWriter, ProfileTagForms) {
  const Tag vendor_profile{TagProfile, 0xFFF10001, 5};
  struct Form {
    const char* name;
    Tag tag;
    bool implicit;
    std::uint32_t implicit_profile;
    const char* hex;
  };
  // Rows are told apart by the top bits of the first byte: 44 and 64 are common, 84 and a4
  // implicit, c4 fully qualified, the higher of a pair having a four-byte tag number. In the
  // second row ImplicitProfile is also 0 and thus equal to the tag's profile, yet the common form
  // wins.
  const Form cases[] = {
      {"profile 0, number 0x10000: common long", Tag{TagProfile, 0, 0x10000}, false, 0, "64 00 00 01 00 2a"},
      {"profile 0 stays common even when implicit is on", Tag{TagProfile, 0, 7}, true, 0, "44 07 00 2a"},
      {"vendor profile, implicit off: fully qualified", vendor_profile, false, 0, "c4 f1 ff 01 00 05 00 2a"},
      {"vendor profile, implicit on and equal: implicit", vendor_profile, true, 0xFFF10001, "84 05 00 2a"},
      {"implicit long", Tag{TagProfile, 0xFFF10001, 0x12345}, true, 0xFFF10001, "a4 45 23 01 00 2a"},
      {"implicit on but another profile: fully qualified", vendor_profile, true, 0xFFF10002,
       "c4 f1 ff 01 00 05 00 2a"},
  };
  for (const Form& c : cases) {
    SCOPED_TRACE(c.name);
    Writer w;
    w.UseImplicitProfile = c.implicit;
    w.ImplicitProfile = c.implicit_profile;
    // The settings travel in the copy of w handed to Encode. The lambda must write to its
    // parameter x, since w itself is never finished.
    EXPECT_EQ(Encode([&](Writer& x) { x.Uint(c.tag, 42); }, w), ToHex(FromHex(c.hex)));
  }
}

TEST(TlvWriter, RefusesIllFormedOutput) {
  const Case cases[] = {
      {"anonymous structure member",
       [](Writer& w) {
         w.StartStruct(kAnon);
         // This is the fault. The End after it is ignored, so Finish reports the tag and not a
         // container error.
         w.Uint(kAnon, 1);
         w.End();
       },
       "tlv: tag not allowed here: anonymous structure member"},
      {"tagged array member",
       [](Writer& w) {
         w.StartArray(kAnon);
         w.Uint(Context(3), 1);
         w.End();
       },
       "tlv: tag not allowed here: array member tagged 3"},
      {"profile-tagged array member",
       [](Writer& w) {
         w.StartArray(kAnon);
         // The array is never closed here, yet the tag fault is expected: a fault already recorded
         // comes before the check for open containers.
         w.StartStruct(Tag{TagProfile, 0xFFF1DEED, 9});
       },
       "tlv: tag not allowed here: array member tagged 0xFFF1DEED::9"},
      {"context tag 256", [](Writer& w) { w.Uint(Tag{TagContext, 0, 256}, 1); },
       "tlv: tag not allowed here: context tag 256"},
      {"unknown tag kind", [](Writer& w) { w.Null(Tag{static_cast<TagKind>(3), 0, 1}); },
       "tlv: tag not allowed here: unknown tag kind 3"},
      {"Put of an unknown type", [](Writer& w) { w.Put(Element{.Type = static_cast<Type>(12)}); },
       "tlv: cannot write Type(12)"},
      {"End with nothing open", [](Writer& w) { w.End(); }, "tlv: unbalanced container"},
      {"Put of TypeEnd with nothing open", [](Writer& w) { w.Put(Element{.Type = TypeEnd}); },
       "tlv: unbalanced container"},
      {"Finish with a structure open", [](Writer& w) { w.StartStruct(kAnon); }, "tlv: unbalanced container"},
      {"the first fault sticks",
       [](Writer& w) {
         w.StartArray(kAnon);
         // The calls after this one would bring two further faults of their own, an End too many
         // and an unknown type. Neither may replace the text recorded here.
         w.Uint(Context(1), 1);
         w.End();
         w.End();
         w.Put(Element{.Type = static_cast<Type>(99)});
       },
       "tlv: tag not allowed here: array member tagged 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Encode(c.write), std::string("error: ") + c.hex);
  }
}

// The text of a fault carries details such as the tag, so code that must tell faults apart matches
// them with platform::Is instead of comparing strings.
TEST(TlvWriter, FaultsKeepTheirIdentity) {
  Writer w;
  w.StartStruct(kAnon);
  w.Bool(kAnon, true);
  auto got = std::move(w).Finish();
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(platform::Is(got.error(), ErrTagNotAllowed));
}

TEST(TlvWriter, PutWritesEachType) {
  const std::vector<std::uint8_t> data = FromHex("6869");
  // The outer container is a list because it accepts the context tags of its members. The first
  // TypeEnd closes the structure tagged 9, the next the array tagged 10 and the last the list,
  // which gives 35 09 18, 36 0a 18 and the final 18.
  const Element elems[] = {
      {.Tag = kAnon, .Type = TypeList},
      {.Tag = Context(1), .Type = TypeInt, .Int = -2},
      {.Tag = Context(2), .Type = TypeUint, .Uint = 300},
      {.Tag = Context(3), .Type = TypeBool, .Bool = true},
      {.Tag = Context(4), .Type = TypeFloat32, .Float = 17.9},
      {.Tag = Context(5), .Type = TypeFloat64, .Float = 0},
      {.Tag = Context(6), .Type = TypeString, .Data = data},
      {.Tag = Context(7), .Type = TypeOctets, .Data = data},
      {.Tag = Context(8), .Type = TypeNull},
      {.Tag = Context(9), .Type = TypeStruct},
      {.Type = TypeEnd},
      {.Tag = Context(10), .Type = TypeArray},
      {.Type = TypeEnd},
      {.Type = TypeEnd},
  };
  // Each element shows its narrowest form: -2 is fe, and 300 is 0x012c, so 25 02 2c 01. The Float
  // 17.9 is a double narrowed by TypeFloat32 and yields the same four bytes as the float32 row in
  // the examples, 33 33 8f 41.
  EXPECT_EQ(Encode([&](Writer& w) {
              for (const Element& e : elems) w.Put(e);
            }),
            ToHex(FromHex("17 20 01 fe 25 02 2c 01 29 03 2a 04 33 33 8f 41 2b 05 00 00 00 00 00 00 00 00"
                          " 2c 06 02 68 69 30 07 02 68 69 34 08 35 09 18 36 0a 18 18")));
}

TEST(TlvTypes, Strings) {
  EXPECT_EQ(String(TypeInt), "int");
  EXPECT_EQ(String(TypeFloat32), "float32");
  EXPECT_EQ(String(TypeOctets), "octets");
  EXPECT_EQ(String(TypeEnd), "end");
  // A value outside the known types prints its number; the fault of Put quotes the same form.
  EXPECT_EQ(String(static_cast<Type>(12)), "Type(12)");
  EXPECT_TRUE(IsContainer(TypeList));
  // TypeEnd closes a container but does not count as one.
  EXPECT_FALSE(IsContainer(TypeEnd));
  EXPECT_EQ(Tag{}.String(), "anonymous");
  EXPECT_EQ(Context(7).String(), "7");
  // The profile is padded to eight hex digits and the tag number is decimal. The extra parentheses
  // keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ((Tag{TagProfile, 0xFFF1, 3}.String()), "0x0000FFF1::3");
}

}  // namespace
}  // namespace tandrel::tlv
