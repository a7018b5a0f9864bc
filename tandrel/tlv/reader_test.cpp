/*
 * Checks the reader against short byte strings written as hex. ReadAll drains a Reader into one
 * line of text, which the table test and the implicit profile test compare with the expected line.
 * Elements decoded before an error stay in that line, so the error rows also fix how far reading
 * got. The last test calls Next by hand, because Depth and Offset between elements do not show in
 * the text.
 */
#include "tandrel/tlv/reader.h"

#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "tandrel/tlv/testdata/hex.h"

namespace tandrel::tlv {
namespace {

using testing::FromHex;

// Renders every element the reader gives, until EOF or an error, as text.
std::string ReadAll(const std::vector<std::uint8_t>& in, std::uint32_t implicit = 0) {
  // The Reader holds only a view of in. A temporary passed by the caller still works, since it
  // lives until the full expression with the call ends.
  Reader r = NewReader(in);
  // Must be set before the first Next, which copies it into each implicit tag as it is decoded.
  r.ImplicitProfile = implicit;
  std::string out;
  for (;;) {
    auto e = r.Next();
    if (!e) {
      // ErrEOF is the normal end and adds nothing, so empty input gives an empty string. Other
      // errors are appended after the elements read so far.
      if (platform::Is(e.error(), ErrEOF)) return out;
      return out + "error: " + e.error().Text();
    }
    out += e->Tag.String() + "=";
    switch (e->Type) {
      case TypeInt:
        out += fmt::format("int({})", e->Int);
        break;
      case TypeUint:
        out += fmt::format("uint({})", e->Uint);
        break;
      case TypeBool:
        out += fmt::format("bool({})", e->Bool);
        break;
      case TypeFloat32:
      case TypeFloat64:
        // Float is a double even for float32, so 17.9 prints with the digits of its widened value,
        // 17.899999618530273.
        out += fmt::format("{}({})", String(e->Type), e->Float);
        break;
      case TypeString:
      case TypeOctets:
        out += fmt::format("{}({})", String(e->Type), std::string(e->Data.begin(), e->Data.end()));
        break;
      default:
        // Null, the three containers and end carry no value, so the type name is enough.
        out += String(e->Type);
    }
    // Follows each element, the last one included, which is why expected strings without an error
    // end in a blank.
    out += " ";
  }
}

TEST(TlvReader, Elements) {
  struct Case {
    const char* name;
    const char* hex;
    const char* want;
  };
  // Worked row: in 15 24 01 05, 0x15 opens a structure, 0x24 announces a context tag with a
  // one-byte unsigned value, 01 is the tag and 05 the value. The input then ends at depth 1, so
  // the text closes with the unexpected EOF error.
  const Case cases[] = {
      // From the Matter core specification's TLV examples (Appendix A).
      {"booleans", "08 09", "anonymous=bool(false) anonymous=bool(true) "},
      {"int -17", "00 ef", "anonymous=int(-17) "},
      {"int -170000", "02 f0 67 fd ff", "anonymous=int(-170000) "},
      {"int 40000000000", "03 00 90 2f 50 09 00 00 00", "anonymous=int(40000000000) "},
      {"string", "0c 06 48 65 6c 6c 6f 21", "anonymous=string(Hello!) "},
      {"float32 17.9 widened", "0a 33 33 8f 41", "anonymous=float32(17.899999618530273) "},
      {"float64 -inf", "0b 00 00 00 00 00 00 f0 ff", "anonymous=float64(-inf) "},
      {"null", "14", "anonymous=null "},
      {"list with mixed tags", "17 00 01 20 00 2a 00 02 00 03 20 00 ef 18",
       "anonymous=list anonymous=int(1) 0=int(42) anonymous=int(2) anonymous=int(3) 0=int(-17) anonymous=end "},
      {"common profile tags", "44 01 00 2a 64 a0 86 01 00 2a", "0x00000000::1=uint(42) 0x00000000::100000=uint(42) "},
      {"fully qualified tags", "c4 f1 ff ed de 01 00 2a e4 f1 ff ed de ed fe 55 aa 2a",
       "0xFFF1DEED::1=uint(42) 0xFFF1DEED::2857762541=uint(42) "},
      // Widths the writer never chooses are still read.
      {"non-minimal int", "01 2a 00", "anonymous=int(42) "},
      {"non-minimal negative int", "02 ff ff ff ff", "anonymous=int(-1) "},
      {"non-minimal uint", "07 2a 00 00 00 00 00 00 00", "anonymous=uint(42) "},
      {"int16 sign", "01 00 80", "anonymous=int(-32768) "},
      {"int64 min", "03 00 00 00 00 00 00 00 80", "anonymous=int(-9223372036854775808) "},
      {"uint64 max", "07 ff ff ff ff ff ff ff ff", "anonymous=uint(18446744073709551615) "},
      {"string with 8-byte length", "0f 02 00 00 00 00 00 00 00 68 69", "anonymous=string(hi) "},
      {"octets with 4-byte length", "12 01 00 00 00 41", "anonymous=octets(A) "},
      {"implicit profile tags read with profile 0", "84 05 00 2a a4 45 23 01 00 2a",
       "0x00000000::5=uint(42) 0x00000000::74565=uint(42) "},
      // Errors.
      {"empty input", "", ""},
      {"tag cut short", "c4 f1 ff ed", "error: unexpected EOF"},
      {"value cut short", "02 f0 67", "error: unexpected EOF"},
      {"string runs past the end", "0c 07 48 65", "error: unexpected EOF"},
      {"string with every length bit set", "0f ff ff ff ff ff ff ff ff 00", "error: unexpected EOF"},
      {"octets with a huge 4-byte length", "12 ff ff ff ff", "error: unexpected EOF"},
      {"container left open", "15 24 01 05", "anonymous=struct 1=uint(5) error: unexpected EOF"},
      {"lone end", "18", "error: tlv: unbalanced container"},
      {"tagged end", "15 38 01", "anonymous=struct error: tlv: tag not allowed here: tagged end of container"},
      {"reserved type 0x19", "19", "error: tlv: reserved element type 0x19"},
      {"reserved type 0x1F with a tag", "3f 01", "error: tlv: reserved element type 0x1F"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // EXPECT lets the remaining rows run after a mismatch, and the trace above tells which row
    // failed.
    EXPECT_EQ(ReadAll(FromHex(c.hex)), c.want);
  }
}

TEST(TlvReader, ImplicitProfile) {
  // 0x84 is a short implicit tag: only the number 5 is in the input, so the profile printed can
  // come only from the second argument.
  EXPECT_EQ(ReadAll(FromHex("84 05 00 2a"), 0xFFF10001), "0xFFF10001::5=uint(42) ");
}

TEST(TlvReader, EndsInsideAndOutsideContainers) {
  // Kept in a named variable because the Reader views these bytes across several calls.
  const auto in = FromHex("15 18");
  Reader r = NewReader(in);
  ASSERT_TRUE(r.Next().has_value());
  EXPECT_EQ(r.Depth(), 1u);
  auto end = r.Next();
  // ASSERT, because the next line dereferences the result.
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(end->Type, TypeEnd);
  EXPECT_EQ(r.Depth(), 0u);
  EXPECT_EQ(r.Offset(), 2u);
  auto eof = r.Next();
  ASSERT_FALSE(eof.has_value());
  EXPECT_TRUE(platform::Is(eof.error(), ErrEOF));

  // 0x16 opens an array and nothing follows. The input is used up as in the case above, but at
  // depth 1, so the error differs.
  const auto open = FromHex("16");
  Reader r2 = NewReader(open);
  ASSERT_TRUE(r2.Next().has_value());
  auto cut = r2.Next();
  ASSERT_FALSE(cut.has_value());
  EXPECT_TRUE(platform::Is(cut.error(), ErrUnexpectedEOF));
}

}  // namespace
}  // namespace tandrel::tlv
