/*
 * Checks how the API reads and limits request bodies, shapes its JSON answers and guards its
 * bearer routes. The plain tests call the area's free functions directly on requests built by one
 * small helper. The fixture tests send whole requests through the app with a token obtained by
 * pairing, so they cover routing and the token check together. Error bodies are compared byte for
 * byte, including the closing newline, so a change of wording shows up here.
 */
#include "internal/ui/api.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "internal/ui/testdata/app.h"
#include "internal/ui/testdata/request.h"
#include "platform/json_raw.h"

namespace brivanta::ui {
namespace {

// The default path serves tests that look only at the body; the limit tests pass their own, since
// the limit is picked by path.
Request Body(std::string body, std::string path = "/v1/home/pairing") {
  return testing::MakeRequest("POST", path, {}, std::move(body));
}

TEST(ReadJSON, Bodies) {
  struct Case {
    const char* name;
    std::string body;
    int status;  // 0: read
    // Compared only when status is 0; what a failed read leaves in the string isn't checked.
    std::string raw;
  };
  // The value comes back as its own source text, without the blanks around it or whatever follows
  // it. The two size cases count the braces too: 2 + (65536 - 2) is exactly the limit and still
  // reads, while one more blank gives 65537 and a 413, though the JSON itself is complete.
  const Case cases[] = {
      {"empty is {}", "", 0, "{}"},
      {"blank is {}", " \r\n\t ", 0, "{}"},
      {"first value only", R"({"all": true} and then {"more")", 0, R"({"all": true})"},
      {"numbers keep their text", R"(  {"n": 1.50, "big": 123456789012345678901234567890}x)", 0,
       R"({"n": 1.50, "big": 123456789012345678901234567890})"},
      {"braces inside strings", R"({"a": "}{\"]"} [)", 0, R"({"a": "}{\"]"})"},
      {"a bare number", "12 13", 0, "12"},
      {"exactly the limit", "{}" + std::string(kAPIBody - 2, ' '), 0, "{}"},
      {"one byte over", "{}" + std::string(kAPIBody - 1, ' '), 413, ""},
      {"not JSON", "{nope}", 400, ""},
      {"cut short", R"({"a": [1, 2)", 400, ""},
      {"a stray closer", "]", 400, ""},
  };
  for (const Case& c : cases) {
    std::string raw;
    // The result is empty on success and holds the error answer on failure.
    const auto bad = readJSON(Body(c.body), raw);
    if (c.status == 0) {
      // The streamed text is evaluated only when the expectation fails, so the result is
      // dereferenced only when it holds an answer.
      EXPECT_FALSE(bad) << c.name << ": " << bad->body;
      EXPECT_EQ(raw, c.raw) << c.name;
    } else {
      // Must be an ASSERT: the lines below dereference the result.
      ASSERT_TRUE(bad) << c.name;
      EXPECT_EQ(bad->status, c.status) << c.name;
      EXPECT_EQ(bad->Header("Content-Type"), "application/json") << c.name;
      EXPECT_EQ(bad->body, c.status == 413 ? "{\"error\":\"over 65536 bytes\"}\n"
                                           : "{\"error\":\"couldn't read the body\"}\n")
          << c.name;
    }
  }
}

TEST(ReadJSON, RawMembersKeepNumbers) {
  std::string raw;
  ASSERT_FALSE(readJSON(Body(R"({"values": {"t": 1e3, "n": 0.10}})"), raw));
  auto top = platform::json::RawMembers(raw);
  ASSERT_TRUE(top);
  // A member's value is raw text as well, so a nested object is opened by passing it through the
  // same call again.
  auto values = platform::json::RawMembers(top->at(0).value);
  ASSERT_TRUE(values);
  // Going through a double would lose the spelling: 1e3 could come back as 1000 and 0.10 as 0.1.
  EXPECT_EQ(values->at(0).value, "1e3");
  EXPECT_EQ(values->at(1).value, "0.10");
}

TEST(ReadJSON, Bindings) {
  struct Case {
    const char* name;
    std::string body;
    bool ok;
    std::string name_;
    bool all;
  };
  const Case cases[] = {
      {"fields", R"({"name": "Kitchen", "all": true})", true, "Kitchen", true},
      {"unknown keys ignored", R"({"zz": 1, "all": true})", true, "", true},
      {"empty body keeps zero values", "", true, "", false},
      {"null keeps zero values", "null", true, "", false},
      {"trailing text after the first value", R"({"all": true} garbage)", true, "", true},
      {"a wrong kind", R"({"name": 5})", false, "", false},
      {"not an object", "[1]", false, "", false},
  };
  for (const Case& c : cases) {
    // Fresh targets each round, so a value left by an earlier case can't pass for one this case
    // read.
    std::string name;
    bool all = false;
    const auto bad = readJSON(Body(c.body), {{"name", &name}, {"all", &all}});
    EXPECT_EQ(!bad, c.ok) << c.name;
    if (bad) {
      EXPECT_EQ(bad->status, 400) << c.name;
    }
    if (c.ok) {
      EXPECT_EQ(name, c.name_) << c.name;
      EXPECT_EQ(all, c.all) << c.name;
    }
  }
}

TEST(WriteAPI, EscapesAndForms) {
  const Response e = apiError(404, "no <such> & device");
  EXPECT_EQ(e.status, 404);
  EXPECT_EQ(e.Header("Content-Type"), "application/json");
  EXPECT_EQ(e.body, "{\"error\":\"no \\u003csuch\\u003e \\u0026 device\"}\n");

  // Ready-made JSON goes out as given, with b still ahead of a; only the newline is added.
  const Response t = writeAPIText(200, R"({"b":1,"a":2})");
  EXPECT_EQ(t.body, "{\"b\":1,\"a\":2}\n");
}

TEST(Tables, RanksAndKinds) {
  const auto& r = stateRanks();
  const char* order[] = {"working", "starting", "unknown", "trouble", "stopped", "unreachable", "signin"};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(r.at(order[i]), i) << order[i];
  // With the seven lookups above, the size shows that no other state has a rank.
  EXPECT_EQ(r.size(), 7u);
  EXPECT_EQ(kindType("bool"), "toggle");
  EXPECT_EQ(kindType("int"), "integer");
  // A secret gets the same empty answer as a kind that doesn't exist.
  EXPECT_EQ(kindType("secret"), "");
  EXPECT_EQ(kindType("nonsense"), "");
  EXPECT_EQ(kindTypes().size(), 7u);
}

TEST(BodyLimit, PerRoute) {
  // The 99 is the caller's own limit, returned only for the path outside the hook and API routes.
  EXPECT_EQ(bodyLimit(Body("", "/hook/abc"), 99), kHookBody);
  EXPECT_EQ(bodyLimit(Body("", "/v1/home/pair"), 99), kPairBody);
  EXPECT_EQ(bodyLimit(Body("", "/v1/home/devices/x"), 99), kAPIBody);
  EXPECT_EQ(bodyLimit(Body("", "/snapshot/restore"), 99), 99u);
  EXPECT_EQ(bodyTooLarge(Body("", "/v1/home/pair")).body, "{\"error\":\"over 4096 bytes\"}\n");
  EXPECT_EQ(bodyTooLarge(Body("", "/v1/home/push")).body, "{\"error\":\"over 65536 bytes\"}\n");
  // A hook's path carries its token, so the refusal must not echo the path.
  const Response h = bodyTooLarge(Body("", "/hook/secret-token"));
  EXPECT_EQ(h.status, 413);
  EXPECT_EQ(h.body.find("secret-token"), std::string::npos);
  // Sent by the HTTP layer itself, the answers still carry the page headers.
  for (const char* path : {"/hook/secret-token", "/v1/home/pair", "/files/hue.json"}) {
    const Response r = bodyTooLarge(Body("", path));
    EXPECT_EQ(r.Header("X-Content-Type-Options"), "nosniff") << path;
    EXPECT_NE(r.Header("Content-Security-Policy"), "") << path;
    EXPECT_EQ(r.Header("Cache-Control"), "no-store") << path;
  }
}

using BearerTest = testing::AppTest;

// A bearer route that answers 404 once the token passed: push without a
// push client.
constexpr const char* kRoute = "/v1/home/push/messages";

TEST_F(BearerTest, Headers) {
  const std::string token = Pair();
  struct Case {
    const char* name;
    std::string auth;
    int status;
  };
  const Case cases[] = {
      {"the token", "Bearer " + token, 404},
      {"blanks around and between", "  Bearer    " + token + "  \t", 404},
      {"lower-case scheme", "bearer " + token, 401},
      {"scheme alone", "Bearer", 401},
      {"scheme and blanks", "Bearer    ", 401},
      {"no header", "", 401},
      {"another scheme", "Basic " + token, 401},
      {"a wrong token", "Bearer " + token + "x", 401},
  };
  for (const Case& c : cases) {
    const Response r = Do("POST", kRoute, c.auth, "{}");
    EXPECT_EQ(r.status, c.status) << c.name;
    // Each refusal reads the same, whether the scheme, the header or the token was at fault.
    if (c.status == 401) {
      EXPECT_EQ(r.body, "{\"error\":\"unauthorized: pair again\"}\n") << c.name;
    }
  }
}

TEST_F(BearerTest, NoPasswordRefusesEveryToken) {
  const std::string token = Pair();
  // Shows that the token works first, so the 401 below can only come from clearing the password.
  ASSERT_EQ(As(token, "POST", kRoute).status, 404);
  // A fatal failure inside a helper ends only the helper; this wrapper ends the test as well.
  ASSERT_NO_FATAL_FAILURE(ClearPassword());
  EXPECT_EQ(As(token, "POST", kRoute).status, 401);
}

TEST_F(BearerTest, EveryBearerRouteIsGuarded) {
  // Kept by hand: a new bearer route is covered only once it has a row here.
  const char* routes[][2] = {
      {"GET", "/v1/home/devices"},          {"GET", "/v1/home/devices/k"},
      {"PATCH", "/v1/home/devices/k"},      {"POST", "/v1/home/devices/k/camera/read"},
      {"PATCH", "/v1/home/devices/k/camera"}, {"GET", "/v1/home/add"},
      {"POST", "/v1/home/add"},             {"POST", "/v1/home/add/f"},
      {"DELETE", "/v1/home/add/f"},         {"POST", "/v1/home/restart"},
      {"POST", "/v1/home/pairing"},
      {"POST", "/v1/home/push"},            {"DELETE", "/v1/home/push/dev_0123456789"},
      {"PUT", "/v1/home/push/schedules"},   {"POST", "/v1/home/push/messages"},
  };
  for (const auto& r : routes) {
    // The header is well formed, so the 401 comes from the token itself.
    const Response resp = Do(r[0], r[1], "Bearer nope", "{}");
    EXPECT_EQ(resp.status, 401) << r[0] << " " << r[1];
  }
}

}  // namespace
}  // namespace brivanta::ui
