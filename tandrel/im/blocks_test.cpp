#include "tandrel/im/blocks.h"

#include <gtest/gtest.h>

#include "tandrel/im/testdata/codec.h"
#include "tandrel/tlv/testdata/hex.h"

namespace tandrel::im {
namespace {

using testdata::DecodeHex;
using testdata::ErrorOf;
using testing::FromHex;
using testing::ToHex;

// Encodes a block under the anonymous tag; "error: ..." on failure.
template <typename T>
std::string EncodeHex(const T& b) {
  tlv::Writer w;
  if (auto ok = b.Encode(w, tlv::Tag{}); !ok) return "error: " + ok.error().Text();
  auto out = std::move(w).Finish();
  if (!out) return "error: " + out.error().Text();
  return ToHex(*out);
}

constexpr const char* kPath = "37 01 24 02 01 24 03 06 24 04 00 18";  // tag 1: 0x1/0x6/0x0

TEST(ImBlocks, AttributeDataKeepsAnyValue) {
  // Each value as written under tag 2 of the block, and as kept anonymously.
  struct Case {
    const char* tagged;
    const char* value;
  };
  const Case cases[] = {
      {"35 02 24 00 07 18", "15 24 00 07 18"},
      {"36 02 04 01 04 02 18", "16 04 01 04 02 18"},
      {"2c 02 02 68 69", "0c 02 68 69"},
      {"34 02", "14"},
      {"29 02", "09"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const std::string in = std::string("15 24 00 05 ") + kPath + " " + c.tagged + " 18";
    auto d = DecodeHex<AttributeData>(in);
    ASSERT_TRUE(d.has_value()) << d.error().Text();
    EXPECT_EQ(d->DataVersion, 5u);
    EXPECT_EQ(d->Path.String(), "0x1/0x6/0x0");
    EXPECT_EQ(ToHex(d->Data), ToHex(FromHex(c.value)));
    EXPECT_EQ(EncodeHex(*d), ToHex(FromHex(in)));
  }
}

TEST(ImBlocks, DecodeErrors) {
  const testdata::MalformedCase cases[] = {
      {"attribute data without data", ErrorOf(DecodeHex<AttributeData>(std::string("15 ") + kPath + " 18")),
       "im: malformed message: AttributeDataIB.Data missing"},
      {"attribute data without path", ErrorOf(DecodeHex<AttributeData>("15 24 02 01 18")),
       "im: malformed message: AttributeDataIB.Path missing"},
      {"attribute data path as a structure", ErrorOf(DecodeHex<AttributeData>("15 35 01 18 24 02 01 18")),
       "im: malformed message: AttributeDataIB.Path is a struct, not a list"},
      {"attribute data as a list", ErrorOf(DecodeHex<AttributeData>("17 18")),
       "im: malformed message: AttributeDataIB is a list, not a structure"},
      {"report with both", ErrorOf(DecodeHex<AttributeReport>("15 35 00 18 35 01 18 18")),
       "im: malformed message: AttributeReportIB needs exactly one of status and data"},
      {"report with neither", ErrorOf(DecodeHex<AttributeReport>("15 18")),
       "im: malformed message: AttributeReportIB needs exactly one of status and data"},
      {"report status as a list", ErrorOf(DecodeHex<AttributeReport>("15 37 00 18 18")),
       "im: malformed message: AttributeReportIB.AttributeStatus is a list, not a struct"},
      {"report inner error", ErrorOf(DecodeHex<AttributeReport>("15 35 00 18 18")),
       "im: malformed message: AttributeStatusIB.Path missing"},
      {"invoke response with both", ErrorOf(DecodeHex<InvokeResponse>("15 35 00 18 35 01 18 18")),
       "im: malformed message: InvokeResponseIB needs exactly one of command and status"},
      {"invoke response with neither", ErrorOf(DecodeHex<InvokeResponse>("15 18")),
       "im: malformed message: InvokeResponseIB needs exactly one of command and status"},
      {"event report with neither", ErrorOf(DecodeHex<EventReport>("15 18")),
       "im: malformed message: EventReportIB needs exactly one of status and data"},
      {"command fields as an array", ErrorOf(DecodeHex<CommandData>("15 37 00 24 01 06 24 02 01 18 36 01 18 18")),
       "im: malformed message: CommandDataIB.Fields is a array, not a struct"},
      {"command ref above 16 bits",
       ErrorOf(DecodeHex<CommandData>("15 37 00 24 01 06 24 02 01 18 26 02 00 00 01 00 18")),
       "im: malformed message: CommandDataIB.Ref"},
      {"event data with a signed timestamp",
       ErrorOf(DecodeHex<EventData>("15 37 00 18 24 01 01 24 02 01 24 03 01 24 04 01 20 05 01 24 07 01 18")),
       "im: malformed message: EventDataIB timestamp"},
      {"event data without data", ErrorOf(DecodeHex<EventData>("15 37 00 18 24 01 01 24 02 01 18")),
       "im: malformed message: EventDataIB.Data missing"},
      {"event data priority above 8 bits",
       ErrorOf(DecodeHex<EventData>("15 37 00 18 24 01 01 25 02 00 01 24 07 01 18")),
       "im: malformed message: EventDataIB.Priority"},
      {"status with cluster status 0x100", ErrorOf(DecodeHex<StatusIB>("15 24 00 01 25 01 00 01 18")),
       "im: malformed message: StatusIB.ClusterStatus"},
      {"status without status", ErrorOf(DecodeHex<StatusIB>("15 24 01 01 18")),
       "im: malformed message: StatusIB.Status missing"},
      {"attribute status with status as a list", ErrorOf(DecodeHex<AttributeStatus>("15 37 00 18 37 01 18 18")),
       "im: malformed message: AttributeStatusIB.ErrorStatus is a list, not a struct"},
      {"command status without status", ErrorOf(DecodeHex<CommandStatus>("15 37 00 24 01 06 24 02 01 18 18")),
       "im: malformed message: CommandStatusIB.ErrorStatus missing"},
      {"event filter without minimum", ErrorOf(DecodeHex<EventFilter>("15 24 00 01 18")),
       "im: malformed message: EventFilterIB.EventMin missing"},
  };
  testdata::ExpectMalformed(cases);
}

TEST(ImBlocks, RoundTrips) {
  struct Case {
    const char* name;
    const char* hex;
  };
  // Each decodes and encodes back to the same bytes.
  const Case reports[] = {
      {"attribute status with cluster status",
       "15 35 00 37 00 24 02 01 24 03 06 24 04 00 18 35 01 24 00 01 24 01 02 18 18 18"},
      {"attribute data", "15 35 01 24 00 01 37 01 24 02 00 24 03 28 24 04 05 18 2c 02 02 68 69 18 18"},
  };
  for (const Case& c : reports) {
    SCOPED_TRACE(c.name);
    auto r = DecodeHex<AttributeReport>(c.hex);
    ASSERT_TRUE(r.has_value()) << r.error().Text();
    EXPECT_EQ(EncodeHex(*r), ToHex(FromHex(c.hex)));
  }
  const Case events[] = {
      {"event data, all timestamps",
       "15 35 01 37 00 24 01 00 24 02 28 24 03 00 18 24 01 09 24 02 02 24 03 01 24 04 02 24 05 03 24 06 04"
       " 35 07 24 00 01 18 18 18"},
      {"event status", "15 35 00 37 00 24 01 00 18 35 01 24 00 c7 18 18 18"},
  };
  for (const Case& c : events) {
    SCOPED_TRACE(c.name);
    auto r = DecodeHex<EventReport>(c.hex);
    ASSERT_TRUE(r.has_value()) << r.error().Text();
    EXPECT_EQ(EncodeHex(*r), ToHex(FromHex(c.hex)));
  }
}

TEST(ImBlocks, CommandDataFields) {
  auto without = DecodeHex<CommandData>("15 37 00 24 01 06 24 02 01 18 18");
  ASSERT_TRUE(without.has_value()) << without.error().Text();
  EXPECT_TRUE(without->Fields.empty());
  auto with = DecodeHex<CommandData>("15 37 00 24 01 06 24 02 01 18 35 01 24 00 05 18 25 02 34 12 18");
  ASSERT_TRUE(with.has_value()) << with.error().Text();
  EXPECT_EQ(ToHex(with->Fields), "15 24 00 05 18");
  EXPECT_EQ(with->Ref, 0x1234);
}

TEST(ImBlocks, ValuesThatCannotBeWritten) {
  const std::vector<std::uint8_t> bad[] = {{}, FromHex("04 01 04 02"), FromHex("15 24 00")};
  for (const auto& v : bad) {
    SCOPED_TRACE(ToHex(v));
    AttributeData d{.Path = {.Endpoint = 1, .Cluster = 6, .Attribute = 0}, .Data = v};
    const std::string got = EncodeHex(d);
    EXPECT_TRUE(got.starts_with("error: im: value: tlv: malformed message")) << got;
  }
  // An EventReport with an undecodable value keeps the error, not the bytes.
  EventReport r{.Data = EventData{.Path = {.Endpoint = 0}, .EventNumber = 1}};
  EXPECT_TRUE(EncodeHex(r).starts_with("error: im: value: ")) << EncodeHex(r);
}

}  // namespace
}  // namespace tandrel::im
