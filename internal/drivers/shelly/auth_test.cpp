#include "internal/drivers/shelly/auth.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace brivanta::drivers::shelly {
namespace {

// The example of RFC 7616, section 3.9.1. The expected responses were
// checked with openssl from the formula:
//   HA1 = H("Mufasa:http-auth@example.org:Circle of Life")
//   HA2 = H("GET:/dir/index.html")
//   H("<HA1>:<nonce>:00000001:<cnonce>:auth:<HA2>")
// with `printf '%s' ... | openssl dgst -md5` (and -sha256).
constexpr const char* kNonce = "7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v";
constexpr const char* kOpaque = "FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS";
constexpr const char* kCNonce = "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ";

TEST(ShellyDigest, RFC7616Vectors) {
  struct Case {
    const char* algorithm;
    const char* response;
  };
  const Case cases[] = {
      {"MD5", "8ca523f5e9506fed4657c9700eebdbec"},
      {"SHA-256", "753927fa0e85d155564e2e272a28d1802ca10daf4496794697cf8db5856cb6c1"},
  };
  const Credentials mufasa{.Gen = 1, .User = "Mufasa", .Password = "Circle of Life"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.algorithm);
    const std::string challenge = std::string(R"(Digest realm="http-auth@example.org", qop="auth, auth-int", algorithm=)") +
                                  c.algorithm + R"(, nonce=")" + kNonce + R"(", opaque=")" + kOpaque + R"(")";
    auto got = answer(challenge, "/dir/index.html", mufasa, kCNonce);
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(*got, std::string(R"(Digest username="Mufasa", realm="http-auth@example.org", nonce=")") + kNonce +
                        R"(", uri="/dir/index.html", algorithm=)" + c.algorithm + R"(, response=")" + c.response +
                        R"(", qop=auth, nc=00000001, cnonce=")" + kCNonce + R"(", opaque=")" + kOpaque + R"(")");
  }
}

TEST(ShellyDigest, AnswerForms) {
  const Credentials gen2{.Gen = 2, .User = "ignored", .Password = "pw"};
  struct Case {
    const char* name;
    const char* challenge;
    Credentials who;
    const char* want;  // the whole answer, or "ERR:<text>"
  };
  // The short formula without qop: H(HA1:nonce:HA2) with HA1 = H("admin:r:pw")
  // and HA2 = H("GET:/x"), from openssl as above (MD5, then SHA-256).
  const Case cases[] = {
      {"no qop, no opaque field for an empty one, algorithm absent", R"(Digest realm="r", nonce="n", opaque="")", gen2,
       R"(Digest username="admin", realm="r", nonce="n", uri="/x", algorithm=MD5, response="14292a081c509861a1bd6ff5ae5a3e6d")"},
      {"the device's own spelling of the algorithm is repeated", R"(digest realm="r", nonce="n", algorithm=sha-256)",
       gen2, R"(Digest username="admin", realm="r", nonce="n", uri="/x", algorithm=sha-256, response="23f145f8988966d727602685209bb2ca7a6d0e82dfc5108208742236e991bd11")"},
      {"unsupported algorithm", R"(Digest realm="r", nonce="n", algorithm=SHA-512-256)", gen2,
       R"(ERR:shelly: digest algorithm "SHA-512-256" isn't supported)"},
      {"a first-generation device takes Basic with its user", "Basic realm=\"shelly\"",
       {.Gen = 1, .User = "bob", .Password = "pw"}, "Basic Ym9iOnB3"},
      {"unknown generation, no user: admin", "basic realm=x", {.Gen = 0, .User = "", .Password = "pw"},
       "Basic YWRtaW46cHc="},
      {"a digest device is never given the password in Basic", "Basic realm=\"shelly\"", gen2,
       "ERR:shelly: the device wants its password, or refused the one saved"},
      {"empty challenge", "", gen2, "ERR:shelly: the device wants its password, or refused the one saved"},
      {"unknown scheme", "Bearer realm=x", gen2, "ERR:shelly: the device wants its password, or refused the one saved"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = answer(c.challenge, "/x", c.who, "0123456789abcdef");
    const std::string want = c.want;
    if (want.starts_with("ERR:")) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Text(), want.substr(4));
    } else {
      ASSERT_TRUE(got) << got.error().Text();
      EXPECT_EQ(*got, want);
    }
  }
  auto refused = answer("Basic realm=x", "/x", gen2, "c");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(platform::Is(refused.error(), ErrPassword));
}

TEST(ShellyDigest, Params) {
  struct Case {
    const char* text;
    std::map<std::string, std::string> want;
  };
  const Case cases[] = {
      {R"(realm="a, b", nonce=xyz , qop="auth")", {{"realm", "a, b"}, {"nonce", "xyz"}, {"qop", "auth"}}},
      {R"(, ,Realm ="r" ,NONCE="n", stale = true)", {{"realm", "r"}, {"nonce", "n"}, {"stale", "true"}}},
      {R"(realm="one", realm="two")", {{"realm", "two"}}},
      {R"(realm="unclosed, nonce=n)", {{"realm", "unclosed, nonce=n"}}},
      {R"(realm="r", novalue)", {{"realm", "r"}}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(params(c.text), c.want);
  }
}

}  // namespace
}  // namespace brivanta::drivers::shelly
