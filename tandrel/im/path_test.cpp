#include "tandrel/im/path.h"

#include <gtest/gtest.h>

#include "tandrel/im/testdata/codec.h"
#include "tandrel/tlv/testdata/hex.h"

namespace tandrel::im {
namespace {

using testdata::DecodeHex;
using testing::FromHex;
using testing::ToHex;

TEST(ImAttributePath, StringAndConcrete) {
  struct Case {
    AttributePath p;
    const char* text;
    bool concrete;
  };
  const Case cases[] = {
      {{}, "*/*/*", false},
      {{.Endpoint = 0, .Cluster = 0x1f, .Attribute = 0}, "0x0/0x1f/0x0", true},
      {{.Node = 5, .Cluster = 0x1d}, "*/0x1d/*", false},
      {{.Endpoint = 1, .Cluster = 6, .Attribute = 0}, "0x1/0x6/0x0", true},
      {{.Endpoint = 0, .Cluster = 0x3e, .Attribute = 1, .ListIndex = 2, .ListAppend = true}, "0x0/0x3e/0x1[append]", true},
      {{.Endpoint = 0, .Cluster = 0x3e, .Attribute = 1, .ListIndex = 3}, "0x0/0x3e/0x1[3]", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.p.String(), c.text);
    EXPECT_EQ(c.p.Concrete(), c.concrete);
  }
  EXPECT_EQ((CommandPath{.Endpoint = 1, .Cluster = 6, .Command = 2}.String()), "0x1/0x6/0x2");
  EXPECT_EQ((CommandPath{.Cluster = 3, .Command = 0}.String()), "*/0x3/0x0");
}

TEST(ImAttributePath, Encode) {
  struct Case {
    const char* name;
    AttributePath p;
    const char* hex;
  };
  const Case cases[] = {
      {"empty", {}, "17 18"},
      {"all fields",
       {.EnableTagCompression = false, .Node = 0x1234, .Endpoint = 1, .Cluster = 0x0028, .Attribute = 0xFFFB,
        .ListIndex = 3},
       "17 28 00 25 01 34 12 24 02 01 24 03 28 25 04 fb ff 24 05 03 18"},
      {"append wins over an index", {.Endpoint = 0, .Cluster = 0x3e, .Attribute = 1, .ListIndex = 4, .ListAppend = true},
       "17 24 02 00 24 03 3e 24 04 01 34 05 18"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tlv::Writer w;
    ASSERT_TRUE(c.p.Encode(w, tlv::Tag{}).has_value());
    auto got = std::move(w).Finish();
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    EXPECT_EQ(ToHex(*got), ToHex(FromHex(c.hex)));
    auto n = tlv::Decode(*got);
    ASSERT_TRUE(n.has_value());
    AttributePath back;
    ASSERT_TRUE(back.Decode(*n).has_value());
    AttributePath want = c.p;
    if (want.ListAppend) want.ListIndex.reset();
    EXPECT_EQ(back, want);
  }
}

TEST(ImPaths, Decode) {
  struct Case {
    const char* name;
    const char* hex;
    const char* want;  // the path's text, or the error's
  };
  const Case attr[] = {
      {"empty list", "17 18", "*/*/*"},
      {"null at tag 5 is append", "17 24 02 00 24 03 3e 24 04 01 34 05 18", "0x0/0x3e/0x1[append]"},
      {"index 3 at tag 5", "17 24 02 00 24 03 3e 24 04 01 24 05 03 18", "0x0/0x3e/0x1[3]"},
      {"unknown, anonymous and profile members skipped; first duplicate wins",
       "17 24 09 07 04 05 44 01 00 07 24 02 01 24 02 02 18", "0x1/*/*"},
      {"signed endpoint", "17 20 02 01 18", "im: malformed message: AttributePathIB.Endpoint"},
      {"endpoint above 0xffff", "17 26 02 00 00 01 00 18", "im: malformed message: AttributePathIB.Endpoint"},
      {"boolean compression flag of another type", "17 24 00 01 18",
       "im: malformed message: AttributePathIB.EnableTagCompression"},
      {"list index as a string", "17 2c 05 01 61 18", "im: malformed message: AttributePathIB.ListIndex"},
      {"a structure", "15 18", "im: malformed message: AttributePathIB is a struct, not a list"},
  };
  for (const Case& c : attr) {
    SCOPED_TRACE(c.name);
    auto got = DecodeHex<AttributePath>(c.hex);
    EXPECT_EQ(got ? got->String() : got.error().Text(), c.want);
    if (!got) {
      EXPECT_TRUE(platform::Is(got.error(), ErrMalformed));
    }
  }
  const Case cmd[] = {
      {"full", "17 24 00 01 24 01 06 24 02 02 18", "0x1/0x6/0x2"},
      {"no endpoint", "17 24 01 06 24 02 01 18", "*/0x6/0x1"},
      {"no cluster", "17 24 00 01 24 02 01 18", "im: malformed message: CommandPathIB.Cluster missing"},
      {"no command", "17 24 01 06 18", "im: malformed message: CommandPathIB.Command missing"},
      {"command above 32 bits", "17 24 01 06 27 02 00 00 00 00 01 00 00 00 18",
       "im: malformed message: CommandPathIB.Command"},
      {"an array", "16 18", "im: malformed message: CommandPathIB is a array, not a list"},
  };
  for (const Case& c : cmd) {
    SCOPED_TRACE(c.name);
    auto got = DecodeHex<CommandPath>(c.hex);
    EXPECT_EQ(got ? got->String() : got.error().Text(), c.want);
  }
}

TEST(ImPaths, EventPathAndFilters) {
  auto ev = DecodeHex<EventPath>("17 24 00 05 24 01 01 24 02 28 24 03 00 29 04 18");
  ASSERT_TRUE(ev.has_value()) << ev.error().Text();
  EXPECT_EQ(*ev, (EventPath{.Node = 5, .Endpoint = 1, .Cluster = 0x28, .Event = 0, .IsUrgent = true}));
  EXPECT_EQ(DecodeHex<EventPath>("17 24 04 01 18").error().Text(), "im: malformed message: EventPathIB.IsUrgent");
  EXPECT_EQ(DecodeHex<EventPath>("15 18").error().Text(), "im: malformed message: EventPathIB is a struct, not a list");

  auto f = DecodeHex<DataVersionFilter>("15 37 00 24 01 00 24 02 28 18 26 01 78 56 34 12 18");
  ASSERT_TRUE(f.has_value()) << f.error().Text();
  EXPECT_EQ(*f, (DataVersionFilter{.Path = {.Endpoint = 0, .Cluster = 0x28}, .DataVersion = 0x12345678}));
  struct Case {
    const char* name;
    const char* hex;
    const char* err;
  };
  const Case bad[] = {
      {"path as a structure", "15 35 00 18 24 01 01 18",
       "im: malformed message: DataVersionFilterIB.Path is a struct, not a list"},
      {"no path", "15 24 01 01 18", "im: malformed message: DataVersionFilterIB.Path missing"},
      {"no version", "15 37 00 18 18", "im: malformed message: DataVersionFilterIB.DataVersion missing"},
      {"bad cluster in the path", "15 37 00 20 02 01 18 24 01 01 18", "im: malformed message: ClusterPathIB.Cluster"},
      {"a list", "17 18", "im: malformed message: DataVersionFilterIB is a list, not a structure"},
  };
  for (const Case& c : bad) {
    SCOPED_TRACE(c.name);
    auto got = DecodeHex<DataVersionFilter>(c.hex);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Text(), c.err);
  }
}

}  // namespace
}  // namespace tandrel::im
