#include "platform/error.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

const Error ErrTest = Error::Sentinel("test: sentinel");

TEST(Error, WrapKeepsIdentityAndPrefixesText) {
  Error e = Wrap(Wrap(ErrTest, "inner"), "outer");
  EXPECT_EQ(e.Text(), "outer: inner: test: sentinel");
  EXPECT_TRUE(Is(e, ErrTest));
  EXPECT_FALSE(Is(Error("test: sentinel"), ErrTest)) << "same text is not the same error";
}

TEST(Error, WrapfAndJoin) {
  Error w = Wrapf(ErrTest, "{}: 10.0.0.2 is {}", "light", "x");
  EXPECT_EQ(w.Text(), "light: 10.0.0.2 is x");
  EXPECT_TRUE(Is(w, ErrTest));
  Error j = Error::Join({Error("a"), w});
  EXPECT_EQ(j.Text(), "a\nlight: 10.0.0.2 is x");
  EXPECT_TRUE(Is(j, ErrTest));
  EXPECT_EQ(fmt::format("{}", j), j.Text());
}

TEST(Error, ResultCarriesEitherSide) {
  auto f = [](bool ok) -> Result<int> {
    if (!ok) return Fail("nope");
    return 7;
  };
  EXPECT_EQ(*f(true), 7);
  EXPECT_EQ(f(false).error().Text(), "nope");
}

TEST(Error, AsFindsTheValueThroughWrapping) {
  struct Code {
    int n;
  };
  Error coded = Error::WithValue("proto: code 7", Code{7});
  Error e = Wrapf(Wrap(coded, "layer"), "outer: {}", "x");
  ASSERT_NE(As<Code>(e), nullptr);
  EXPECT_EQ(As<Code>(e)->n, 7);
  EXPECT_EQ(As<int>(e), nullptr) << "another type is not found";
  EXPECT_EQ(As<Code>(Error("plain")), nullptr);
  Error on_cause = Error::WithValue("proto: code 9", Code{9}, ErrTest);
  EXPECT_TRUE(Is(on_cause, ErrTest));
  EXPECT_EQ(As<Code>(on_cause)->n, 9);
  EXPECT_EQ(As<Code>(Error::Join({Error("a"), on_cause, coded}))->n, 9) << "the first in order";
}

}  // namespace
}  // namespace platform
