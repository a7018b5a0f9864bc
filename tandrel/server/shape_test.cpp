#include <gtest/gtest.h>

#include "tandrel/server/server.h"
#include "tandrel/tlv/node.h"

namespace tandrel::server {
namespace {

struct ShapeCase {
  const char* name;
  std::vector<std::uint8_t> tlv;
  const char* want;
};

TEST(ShapeTest, Renderings) {
  const ShapeCase cases[] = {
      // {1: uint 5, 2: 8 octets}
      {"struct", {0x15, 0x24, 0x01, 0x05, 0x30, 0x02, 0x08, 1, 2, 3, 4, 5, 6, 7, 8, 0x18},
       "{1:uint(0x5) 2:octets[8]}"},
      {"empty anonymous list", {0x17, 0x18}, "()"},
      // The contents of a string never show, only its length.
      {"string at tag 4", {0x2C, 0x04, 0x05, 's', 'e', 'c', 'r', 't'}, "4:string[5]"},
      {"negative int", {0x00, 0xFE}, "int(-2)"},
      {"bools in an array", {0x16, 0x09, 0x08, 0x18}, "[bool(true) bool(false)]"},
      {"null, floats", {0x15, 0x34, 0x01, 0x2A, 0x02, 0, 0, 0x80, 0x3F, 0x2B, 0x03, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F, 0x18},
       "{1:null 2:float32 3:float64}"},
      // A fully-qualified profile tag: vendor 0xFFF1, profile 0xDEED, tag 1.
      {"profile tag", {0xD5, 0xF1, 0xFF, 0xED, 0xDE, 0x01, 0x00, 0x18}, "0xFFF1DEED::1:{}"},
      // The common-profile form (2-byte tag 7).
      {"common profile tag", {0x44, 0x07, 0x00, 0x01}, "0x00000000::7:uint(0x1)"},
  };
  for (const auto& c : cases) {
    auto n = tlv::Decode(c.tlv);
    ASSERT_TRUE(n) << c.name << ": " << n.error().Text();
    EXPECT_EQ(Shape(*n), c.want) << c.name;
  }
}

}  // namespace
}  // namespace tandrel::server
