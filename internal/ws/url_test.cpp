/*
 * Table tests that run ParseURL on whole URLs and compare both the stored fields and the three
 * derived texts, then the exact error texts. SCOPED_TRACE puts the input into a failure's message,
 * which tells the rows apart.
 */
#include "internal/ws/url.h"

#include <gtest/gtest.h>

namespace brivanta::ws {
namespace {

TEST(ParseURL, Table) {
  struct Case {
    const char* in;
    const char* scheme;
    const char* host;
    const char* hostname;
    const char* port;
    const char* target;
  };
  // Only the scheme is lowered, "Host" keeps its case. "h/p" has neither scheme nor "//", so all
  // of it is path, and its target gets no leading slash.
  const Case cases[] = {
      {"wss://api.example.com/v1/socket?token=abc&x=1", "wss", "api.example.com", "api.example.com", "",
       "/v1/socket?token=abc&x=1"},
      {"ws://192.168.1.20:8080", "ws", "192.168.1.20:8080", "192.168.1.20", "8080", "/"},
      {"WS://Host:3000/a#frag", "ws", "Host:3000", "Host", "3000", "/a"},
      {"ws://[fe80::1]:8001/api", "ws", "[fe80::1]:8001", "fe80::1", "8001", "/api"},
      {"ws://[::1]/", "ws", "[::1]", "::1", "", "/"},
      {"ws://user:pw@h:1/p", "ws", "h:1", "h", "1", "/p"},
      {"ws://h/p?", "ws", "h", "h", "", "/p?"},
      {"http://h/", "http", "h", "h", "", "/"},
      {"h/p", "", "", "", "", "h/p"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    auto u = ParseURL(c.in);
    // Must stop the test here, since the lines below dereference u.
    ASSERT_TRUE(u.has_value()) << u.error().Text();
    EXPECT_EQ(u->Scheme, c.scheme);
    EXPECT_EQ(u->Host, c.host);
    EXPECT_EQ(u->Hostname(), c.hostname);
    EXPECT_EQ(u->Port(), c.port);
    EXPECT_EQ(u->RequestURI(), c.target);
  }
}

TEST(ParseURL, Errors) {
  struct Case {
    const char* in;
    const char* err;
  };
  // One row for each failure text in the parser. The raw strings hold a backslash and an "n" in
  // the last row: the message quotes the newline in escaped form.
  const Case cases[] = {
      {"ws://h:80a/", R"(parse "ws://h:80a/": invalid port ":80a" after host)"},
      {"ws://[::1/", R"(parse "ws://[::1/": missing ']' in host)"},
      {"ws://a b/", R"(parse "ws://a b/": invalid character " " in host name)"},
      {"ws://h/\n", R"(parse "ws://h/\n": net/url: invalid control character in URL)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    auto u = ParseURL(c.in);
    ASSERT_FALSE(u.has_value());
    EXPECT_EQ(u.error().Text(), c.err);
  }
}

}  // namespace
}  // namespace brivanta::ws
