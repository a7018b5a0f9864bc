#pragma once
// Test helpers for the interaction-model codecs: records and messages read
// from hex, and a check for tables of inputs that must fail as malformed.
#include <gtest/gtest.h>

#include <span>
#include <string_view>

#include "platform/error.h"
#include "tandrel/im/path.h"
#include "tandrel/tlv/node.h"
#include "tandrel/tlv/testdata/hex.h"

namespace tandrel::im::testdata {

// Decodes hex as one element and runs the record's decoder on it.
template <typename T>
platform::Result<T> DecodeHex(std::string_view hex) {
  const auto bytes = tandrel::testing::FromHex(hex);
  auto n = tlv::Decode(bytes);
  if (!n) return platform::Fail(n.error());
  T out;
  if (auto ok = out.Decode(*n); !ok) return platform::Fail(ok.error());
  return out;
}

// Runs the message's Unmarshal on the bytes written as hex.
template <typename M>
platform::Result<M> UnmarshalHex(std::string_view hex) {
  const auto bytes = tandrel::testing::FromHex(hex);
  M m;
  if (auto ok = m.Unmarshal(bytes); !ok) return platform::Fail(ok.error());
  return m;
}

// r without its value, so that results of different types fit one table.
template <typename R>
platform::Result<void> ErrorOf(const R& r) {
  if (!r) return platform::Fail(r.error());
  return {};
}

// An input that must not decode: what it gave and the error text wanted.
struct MalformedCase {
  const char* name;
  platform::Result<void> got;
  const char* err;
};

// Each case failed with its own text, as ErrMalformed.
inline void ExpectMalformed(std::span<const MalformedCase> cases) {
  for (const MalformedCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.got.has_value());
    EXPECT_EQ(c.got.error().Text(), c.err);
    EXPECT_TRUE(platform::Is(c.got.error(), ErrMalformed));
  }
}

}  // namespace tandrel::im::testdata
