/*
 * Table-driven tests for the Args getters, the attribute write checks, Struct, nullableUint and
 * optNullUint32. Input is mostly hand-written TLV in hex, decoded first and then passed to the
 * helper under test. Results and failures are both reduced to text or a status, so one table can
 * hold passing and failing cases.
 */
#include "tandrel/cluster/args.h"

#include <gtest/gtest.h>

#include "tandrel/tlv/testdata/hex.h"

namespace tandrel::cluster {
namespace {

using testing::FromHex;
using testing::ToHex;

// {0 = 0x10000U, 1 = 5 (signed), 2 = 7U, 3 = -11, 4 = h'0102', 5 = "hey", 6 = true, 7 = null}
const std::vector<std::uint8_t> kFields = FromHex(
    "15 26 00 00 00 01 00 20 01 05 24 02 07 20 03 f5 30 04 02 01 02 2c 05 03 68 65 79 29 06 34 07 18");

// Maps "no error" to kSuccess, so passing and failing cases can be asserted in the same way.
im::Status StatusOfArgs(const Args& a) {
  return a.Err() ? dm::StatusOf(*a.Err()).Status : im::Status::kSuccess;
}

// The cases sit on the edges of each bound: 0x10000 fails against 0xFFFF and passes against
// 0x10000, and -11 fails against a minimum of -10 and passes against -11. Tag 9 is not in kFields
// and stands for an absent field, which fails a required getter but not an optional one.
TEST(ClusterArgs, Getters) {
  auto n = tlv::DecodeStruct(kFields);
  ASSERT_TRUE(n.has_value());
  struct Case {
    const char* name;
    std::function<std::string(Args&)> get;
    const char* want;  // the value, or "fail"
  };
  const Case cases[] = {
      {"uint above max", [](Args& a) { return std::to_string(a.Uint(0, 0xFFFF)); }, "fail"},
      {"uint at larger max", [](Args& a) { return std::to_string(a.Uint(0, 0x10000)); }, "65536"},
      {"uint of a signed 5", [](Args& a) { return std::to_string(a.Uint(1, 0xFF)); }, "fail"},
      {"uint missing", [](Args& a) { return std::to_string(a.Uint(9, 0xFF)); }, "fail"},
      {"int of unsigned 7", [](Args& a) { return std::to_string(a.Int(2, -10, 10)); }, "7"},
      {"int -11 below -10", [](Args& a) { return std::to_string(a.Int(3, -10, 10)); }, "fail"},
      {"int -11 in range", [](Args& a) { return std::to_string(a.Int(3, -11, 10)); }, "-11"},
      {"int above max", [](Args& a) { return std::to_string(a.Int(2, 0, 6)); }, "fail"},
      {"bytes", [](Args& a) { return ToHex(a.Bytes(4, 1, 2)); }, "01 02"},
      {"bytes too long", [](Args& a) { return ToHex(a.Bytes(4, 0, 1)); }, "fail"},
      {"bytes missing", [](Args& a) { return ToHex(a.Bytes(9, 0, 1)); }, "fail"},
      {"opt bytes absent", [](Args& a) { auto [b, ok] = a.OptBytes(9, 0, 1); return ok ? "present" : "absent"; },
       "absent"},
      {"opt bytes of a string", [](Args& a) { auto [b, ok] = a.OptBytes(5, 0, 10); return ok ? "present" : "absent"; },
       "fail"},
      {"str", [](Args& a) { return a.Str(5, 3); }, "hey"},
      {"str too long", [](Args& a) { return a.Str(5, 2); }, "fail"},
      {"opt bool", [](Args& a) { return a.OptBool(6) ? "true" : "false"; }, "true"},
      {"opt bool absent", [](Args& a) { return a.OptBool(9) ? "true" : "false"; }, "false"},
      {"opt bool of null", [](Args& a) { return a.OptBool(7) ? "true" : "false"; }, "fail"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs a new Args, because a recorded failure is never cleared and would carry over
    // into the next case.
    Args a = NewArgs(*n);
    const std::string got = c.get(a);
    // For a failing case only the status is compared; the text made from the getter's fallback
    // value is ignored. The std::string makes this a comparison of contents rather than of
    // pointers.
    if (std::string(c.want) == "fail") {
      EXPECT_EQ(StatusOfArgs(a), im::Status::kInvalidCommand);
    } else {
      EXPECT_EQ(StatusOfArgs(a), im::Status::kSuccess);
      EXPECT_EQ(got, c.want);
    }
  }
}

TEST(ClusterArgs, FirstFailureStays) {
  auto n = tlv::DecodeStruct(kFields);
  ASSERT_TRUE(n.has_value());
  Args a = NewArgs(*n);
  // Field 1 holds a signed 5, which Uint refuses although the value would fit.
  EXPECT_EQ(a.Uint(1, 0xFF), 0u);
  const platform::Error first = *a.Err();
  // Field 4 is an octet string, so reading it as text is a second failure, made after the first
  // was copied.
  EXPECT_EQ(a.Str(4, 10), "");
  EXPECT_EQ(a.Uint(2, 0xFF), 7u) << "reading goes on";
  EXPECT_TRUE(platform::Is(*a.Err(), first)) << "the first failure is kept";
  EXPECT_EQ(a.Err()->Text(), "im: INVALID_COMMAND");
}

TEST(ClusterWriteChecks, Table) {
  struct Case {
    const char* name;
    const char* hex;
    bool append;
    std::function<platform::Result<std::string>(const dm::WriteValue&)> check;
    const char* want;  // the value, or the status name
  };
  // The limit is captured by value, since the returned check runs long after this call has ended.
  auto u = [](std::uint64_t max) {
    return [max](const dm::WriteValue& v) -> platform::Result<std::string> {
      auto r = WriteUint(v, max);
      if (!r) return platform::Fail(r.error());
      return std::to_string(*r);
    };
  };
  // With a maximum of 254, the byte fe passes and ff gives CONSTRAINT_ERROR although 255 fits a
  // uint8_t. This shows that the limit, not the width of the type, decides.
  auto nu = [](const dm::WriteValue& v) -> platform::Result<std::string> {
    auto r = WriteNullableUint<std::uint8_t>(v, 254);
    if (!r) return platform::Fail(r.error());
    return *r ? std::to_string(**r) : "null";
  };
  auto s = [](std::size_t max) {
    return [max](const dm::WriteValue& v) -> platform::Result<std::string> { return WriteString(v, max); };
  };
  auto b = [](const dm::WriteValue& v) -> platform::Result<std::string> {
    auto r = WriteBool(v);
    if (!r) return platform::Fail(r.error());
    return *r ? "true" : "false";
  };
  const std::string s32(32, 'a'), s33(33, 'a');
  // Integers are little-endian after the control byte, so 06 00 00 01 00 is 0x10000, one above the
  // 0xFFFF limit. The append cases carry otherwise acceptable values, null included, to show that
  // Append alone is enough for INVALID_DATA_TYPE.
  const Case cases[] = {
      {"uint", "05 ff ff", false, u(0xFFFF), "65535"},
      {"uint above max", "06 00 00 01 00", false, u(0xFFFF), "CONSTRAINT_ERROR"},
      {"uint of a signed 5", "00 05", false, u(0xFFFF), "INVALID_DATA_TYPE"},
      {"uint append", "04 01", true, u(0xFFFF), "INVALID_DATA_TYPE"},
      {"nullable uint", "04 fe", false, nu, "254"},
      {"nullable uint null", "14", false, nu, "null"},
      {"nullable uint above max", "04 ff", false, nu, "CONSTRAINT_ERROR"},
      {"nullable uint of a bool", "08", false, nu, "INVALID_DATA_TYPE"},
      {"nullable uint null append", "14", true, nu, "INVALID_DATA_TYPE"},
      {"string", "0c 02 68 69", false, s(32), "hi"},
      {"string of octets", "10 02 68 69", false, s(32), "INVALID_DATA_TYPE"},
      {"string too long", "0c 03 61 62 63", false, s(2), "CONSTRAINT_ERROR"},
      {"bool", "09", false, b, "true"},
      {"bool of uint", "04 01", false, b, "INVALID_DATA_TYPE"},
      {"bool append", "08", true, b, "INVALID_DATA_TYPE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto bytes = FromHex(c.hex);
    auto n = tlv::Decode(bytes);
    ASSERT_TRUE(n.has_value());
    auto got = c.check(dm::WriteValue{*n, c.append});
    // A success yields the value and a failure the status name, so one want column covers both.
    EXPECT_EQ(got ? *got : im::String(dm::StatusOf(got.error()).Status), c.want);
  }
  // 32 bytes pass, 33 do not.
  tlv::Writer w;
  // The long strings are encoded with the Writer instead of being spelled out in hex. Together
  // they pin the limit of 32 as inclusive.
  w.String(tlv::Tag{}, s33);
  auto long_bytes = std::move(w).Finish();
  auto long_node = tlv::Decode(*long_bytes);
  EXPECT_EQ(dm::StatusOf(WriteString(dm::WriteValue{*long_node}, 32)).Status, im::Status::kConstraintError);
  tlv::Writer w2;
  w2.String(tlv::Tag{}, s32);
  auto ok_bytes = std::move(w2).Finish();
  auto ok_node = tlv::Decode(*ok_bytes);
  EXPECT_EQ(*WriteString(dm::WriteValue{*ok_node}, 32), s32);
}

TEST(ClusterStruct, EncodesMembers) {
  tlv::Writer w;
  // The Encoder is called at once with an empty tag, giving 15 for the start of the structure, 24
  // 00 07 for member 0 and 18 for its end.
  Struct([](tlv::Writer& x) { x.Uint(tlv::Context(0), 7); })(w, tlv::Tag{});
  EXPECT_EQ(ToHex(*std::move(w).Finish()), "15 24 00 07 18");

  tlv::Writer n;
  n.StartStruct(tlv::Tag{});
  // The template argument is spelled out because T cannot be deduced from a plain 5 or from
  // nullopt. The value becomes 24 00 05 and the missing one 34 01, so a null member is still
  // written rather than left out.
  nullableUint<std::uint8_t>(n, tlv::Context(0), 5);
  nullableUint<std::uint16_t>(n, tlv::Context(1), std::nullopt);
  n.End();
  EXPECT_EQ(ToHex(*std::move(n).Finish()), "15 24 00 05 34 01 18");
}

TEST(ClusterOptNullUint32, Table) {
  // Field 0 is a signed 5, field 1 a null, field 2 0xFFFFFFFF and field 3 0x100000000 in eight
  // bytes. Fields 2 and 3 lie on either side of the 32-bit limit, and tag 4 is left out for the
  // absent case.
  const auto bytes = FromHex("15 20 00 05 34 01 26 02 ff ff ff ff 27 03 00 00 00 00 01 00 00 00 18");
  auto n = tlv::DecodeStruct(bytes);
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(dm::StatusOf(optNullUint32(*n, 0)).Status, im::Status::kInvalidCommand) << "signed";
  auto null = optNullUint32(*n, 1);
  ASSERT_TRUE(null.has_value());
  EXPECT_TRUE(null->present);
  EXPECT_FALSE(null->value.has_value());
  EXPECT_EQ(optNullUint32(*n, 2)->value, 0xFFFFFFFFu);
  EXPECT_EQ(dm::StatusOf(optNullUint32(*n, 3)).Status, im::Status::kInvalidCommand) << "above 32 bits";
  // Absence is a success with present false, which sets it apart from the null in field 1, where
  // present is true.
  auto absent = optNullUint32(*n, 4);
  ASSERT_TRUE(absent.has_value());
  EXPECT_FALSE(absent->present);
}

}  // namespace
}  // namespace tandrel::cluster
