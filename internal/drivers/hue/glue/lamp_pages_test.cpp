/*
 * Drives the Hue routes through the app test server against an in-memory bridge and checks
 * replies, recorded calls and log lines. Each test puts the routes into cfg().Pages before it
 * pairs an app or sends a request. The provider's functions work on the fake itself, so changing a
 * field between two requests changes how the next one is answered. For the same reason the fake
 * has to outlive each call made through its provider.
 */
#include "internal/drivers/hue/glue/lamp_pages.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/ui/testdata/app.h"

namespace brivanta::drivers::hue::glue {
namespace {

using nlohmann::json;
using ui::Response;

// With exceptions turned off, a body that isn't JSON comes back from the parser as a discarded
// value.
json hueBody(const Response& r) {
  EXPECT_EQ(r.Header("Content-Type"), "application/json");
  return json::parse(r.body, nullptr, false);
}

// A bridge of three lamps that records what it is asked.
struct hueFake {
  // Held by each provider function, since handlers may run at once. The tests read the fields
  // without it, after the request has been answered.
  std::mutex mu;
  std::vector<HueName> lamps = {{"a", "Desk lamp", "Study"}, {"b", "Ceiling", ""}, {"c", "Hall", "Hall"}};
  std::string listErr, checkErr;
  // Lamp id to error text; a lamp listed here refuses its rename.
  std::map<std::string, std::string> renameErr;
  int lists = 0, checks = 0;
  std::vector<std::pair<std::string, std::string>> renamed;
  std::vector<std::pair<std::vector<std::string>, bool>> switched;
  platform::Result<HueSwitched> switchResult = HueSwitched{};

  // Without the switch, Switch stays an empty function, which is how the power route's own 404 is
  // reached.
  std::shared_ptr<HueNames> provider(bool withSwitch = true) {
    auto h = std::make_shared<HueNames>();
    // Short enough to keep the tests quick, but above zero so that the pause between renames is
    // still run.
    h->Pace = std::chrono::milliseconds(1);
    h->List = [this](const platform::Context&) -> platform::Result<std::vector<HueName>> {
      std::lock_guard l(mu);
      ++lists;
      if (!listErr.empty()) return platform::Fail(listErr);
      return lamps;
    };
    h->Check = [this](const platform::Context&) -> platform::Result<void> {
      std::lock_guard l(mu);
      ++checks;
      if (!checkErr.empty()) return platform::Fail(checkErr);
      return {};
    };
    h->Rename = [this](const platform::Context&, const std::string& id, const std::string& name) -> platform::Result<void> {
      std::lock_guard l(mu);
      // A refused rename returns before it is recorded, so renamed holds only those that went
      // through.
      if (const auto it = renameErr.find(id); it != renameErr.end()) return platform::Fail(it->second);
      renamed.emplace_back(id, name);
      return {};
    };
    if (withSwitch) {
      h->Switch = [this](const platform::Context&, const std::vector<std::string>& ids,
                         bool on) -> platform::Result<HueSwitched> {
        std::lock_guard l(mu);
        // Recorded before the result is returned, so a call that is set to fail is also counted.
        switched.emplace_back(ids, on);
        return switchResult;
      };
    }
    return h;
  }
};

using ApiHueTest = ui::testing::AppTest;

// The program adds the routes whether or not a Hue bridge is set up.
TEST_F(ApiHueTest, WithoutBridge) {
  cfg().Pages.push_back(lampNamePages(nullptr));
  const std::string token = Pair();
  for (const auto& [method, path] : std::vector<std::pair<std::string, std::string>>{
           {"GET", "/v1/home/hue/names"}, {"POST", "/v1/home/hue/names"}, {"POST", "/v1/home/hue/power"}}) {
    // The provider is looked at before the body, so {} is enough to get the 404 from each route.
    const Response r = As(token, method, path, "{}");
    EXPECT_EQ(r.status, 404) << path;
    EXPECT_EQ(hueBody(r)["error"], "This helper has no Hue Bridge.");
  }
}

TEST_F(ApiHueTest, EveryRouteIsGuarded) {
  hueFake fake;
  cfg().Pages.push_back(lampNamePages(fake.provider()));
  for (const auto& [method, path] : std::vector<std::pair<std::string, std::string>>{
           {"GET", "/v1/home/hue/names"}, {"POST", "/v1/home/hue/names"}, {"POST", "/v1/home/hue/power"}}) {
    EXPECT_EQ(Do(method, path, "Bearer nope", "{}").status, 401) << method << " " << path;
  }
  // The wrong token was stopped ahead of the handlers, so the bridge was not listed.
  EXPECT_EQ(fake.lists, 0);
}

TEST_F(ApiHueTest, PowerWithoutSwitch) {
  hueFake fake;
  cfg().Pages.push_back(lampNamePages(fake.provider(false)));
  // With a Switch this body would get a 200 with zero counts, as it names no lights. The 404 shows
  // that the provider is checked first.
  EXPECT_EQ(As(Pair(), "POST", "/v1/home/hue/power", R"({"on": true})").status, 404);
}

TEST_F(ApiHueTest, Names) {
  hueFake fake;
  cfg().Pages.push_back(lampNamePages(fake.provider()));
  const std::string token = Pair();
  Response r = As(token, "GET", "/v1/home/hue/names");
  ASSERT_EQ(r.status, 200);
  // Compared as text, not as parsed JSON, which also pins the key order, the absent room of lamp b
  // and the final newline.
  EXPECT_EQ(r.body, R"({"devices":[{"id":"a","name":"Desk lamp","room":"Study"},{"id":"b","name":"Ceiling"},)"
                    R"({"id":"c","name":"Hall","room":"Hall"}]})" "\n");
  // No lamps must give an empty array, not null or a missing key.
  fake.lamps.clear();
  EXPECT_EQ(As(token, "GET", "/v1/home/hue/names").body, "{\"devices\":[]}\n");
  fake.listErr = "hue: connection refused";
  r = As(token, "GET", "/v1/home/hue/names");
  EXPECT_EQ(r.status, 502);
  EXPECT_EQ(hueBody(r)["error"], "The Hue Bridge didn't answer: hue: connection refused");
}

TEST_F(ApiHueTest, Rename) {
  hueFake fake;
  fake.renameErr["c"] = "hue: 429";
  cfg().Pages.push_back(lampNamePages(fake.provider()));
  // The blank name for a fails without claiming the lamp. The next entry cleans to "Desk lamp",
  // the present name, so it sends nothing but claims a, and "Other" is then one too many. Only b
  // and c reach the queue, and the fake refuses c.
  const Response r = As(Pair("Kim"), "POST", "/v1/home/hue/names", R"({"names": [
      {"id": "x", "name": "Nowhere"},
      {"id": "a", "name": "   "},
      {"id": "a", "name": "  Desk   lamp "},
      {"id": "a", "name": "Other"},
      {"id": "b", "name": "Big light"},
      {"id": "c", "name": "Hallway"}]})");
  ASSERT_EQ(r.status, 200) << r.body;
  // The three entries turned down while queueing come first, in request order; c follows because
  // it failed at the bridge.
  EXPECT_EQ(hueBody(r), json::parse(R"({"renamed":1,"failed":[
      {"id":"x","error":"The Hue Bridge has no such light."},
      {"id":"a","error":"A Hue name is 1 to 32 characters."},
      {"id":"a","error":"Named twice."},
      {"id":"c","error":"hue: 429"}]})"));
  EXPECT_EQ(fake.renamed, (std::vector<std::pair<std::string, std::string>>{{"b", "Big light"}}));
  // Two renames were queued, yet the bridge's identity was checked once.
  EXPECT_EQ(fake.checks, 1);
  EXPECT_TRUE(LoggedWith(R"(ui: 1 Hue lights renamed for "Kim", 4 failed)"));
}

TEST_F(ApiHueTest, RenameNothingToDo) {
  hueFake fake;
  cfg().Pages.push_back(lampNamePages(fake.provider()));
  // The first name equals the present one once trimmed and q is unknown, so the queue stays empty:
  // no check, no rename and no log line.
  const Response r =
      As(Pair(), "POST", "/v1/home/hue/names", R"({"names": [{"id": "a", "name": " Desk lamp"}, {"id": "q", "name": "x"}]})");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(hueBody(r)["renamed"], 0);
  EXPECT_EQ(fake.checks, 0);
  EXPECT_TRUE(fake.renamed.empty());
  EXPECT_FALSE(LoggedWith("Hue lights renamed"));
  EXPECT_EQ(As(Pair(), "POST", "/v1/home/hue/names", "{}").body, "{\"renamed\":0,\"failed\":[]}\n");
}

TEST_F(ApiHueTest, RenameLimitsAndWrongBridge) {
  hueFake fake;
  cfg().Pages.push_back(lampNamePages(fake.provider()));
  const std::string token = Pair();
  // Builds n entries that all give lamp b the name it already has, so nothing is ever sent to be
  // renamed.
  auto many = [](int n) {
    std::string b = R"({"names": [)";
    for (int i = 0; i < n; ++i) b += std::string(i ? "," : "") + R"({"id": "b", "name": "Ceiling"})";
    return b + "]}";
  };
  Response r = As(token, "POST", "/v1/home/hue/names", many(201));
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(hueBody(r)["error"], "Too many names at once.");
  EXPECT_EQ(fake.lists, 0) << "the bridge was asked";
  r = As(token, "POST", "/v1/home/hue/names", many(200));
  ASSERT_EQ(r.status, 200);
  // The first of the 200 changes nothing but claims b, and the other 199 fail as named twice.
  EXPECT_EQ(hueBody(r)["failed"].size(), 199u);

  fake.checkErr = "hue: bridge id 0017 isn't 0018";
  r = As(token, "POST", "/v1/home/hue/names", R"({"names": [{"id": "b", "name": "New"}]})");
  EXPECT_EQ(r.status, 502);
  EXPECT_EQ(hueBody(r)["error"], "That isn't the Hue Bridge this helper was set up with: hue: bridge id 0017 isn't 0018");
  // The entry itself was valid; the failed check alone kept it from being sent.
  EXPECT_TRUE(fake.renamed.empty());

  fake.listErr = "timeout";
  // The bridge is listed even for an empty list, so its error shows here too.
  r = As(token, "POST", "/v1/home/hue/names", R"({"names": []})");
  EXPECT_EQ(r.status, 502);
  // The listing is still set to fail, so a 400 instead of a 502 shows that the body is refused
  // first.
  EXPECT_EQ(As(token, "POST", "/v1/home/hue/names", R"({"names": "a"})").status, 400);
}

TEST_F(ApiHueTest, Power) {
  hueFake fake;
  HueSwitched done;
  done.Rooms = 1;
  done.Lamps = 2;
  // The request below doesn't name z, so its error must not show up in the reply.
  done.Failed = {{"c", "hue: unreachable"}, {"z", "not asked"}};
  fake.switchResult = done;
  cfg().Pages.push_back(lampNamePages(fake.provider()));
  const std::string token = Pair("Kim");

  // An empty list alone would be a 200, so this pins that "on" is checked first. The null further
  // down counts as missing.
  Response r = As(token, "POST", "/v1/home/hue/power", R"({"lights": []})");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(hueBody(r)["error"], "Say on or off.");
  EXPECT_EQ(As(token, "POST", "/v1/home/hue/power", R"({"lights": ["a"], "on": null})").status, 400);

  r = As(token, "POST", "/v1/home/hue/power", R"({"on": false})");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "{\"rooms\":0,\"lamps\":0,\"failed\":[]}\n");
  EXPECT_TRUE(fake.switched.empty());
  EXPECT_FALSE(LoggedWith("switched"));

  std::string ids = R"({"on": true, "lights": [)";
  // One above the limit, and repeats of one id count in full.
  for (int i = 0; i < 201; ++i) ids += std::string(i ? "," : "") + "\"a\"";
  r = As(token, "POST", "/v1/home/hue/power", ids + "]}");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(hueBody(r)["error"], "Too many lights at once.");

  r = As(token, "POST", "/v1/home/hue/power", R"({"on": true, "lights": ["c", "a", "c"]})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, R"({"rooms":1,"lamps":2,"failed":[{"id":"c","error":"hue: unreachable"}]})" "\n");
  ASSERT_EQ(fake.switched.size(), 1u);
  // The provider gets the ids just as sent, repeats included; only the list of failures is reduced
  // to one entry for each id.
  EXPECT_EQ(fake.switched[0].first, (std::vector<std::string>{"c", "a", "c"}));
  EXPECT_TRUE(fake.switched[0].second);
  EXPECT_TRUE(LoggedWith(R"(ui: Hue lights switched on for "Kim": 1 room-wide, 2 one by one, 1 failed)"));

  // When the whole call fails the answer is a 502, whereas errors of single lamps come inside a
  // 200.
  fake.switchResult = platform::Fail("hue: no route");
  r = As(token, "POST", "/v1/home/hue/power", R"({"on": false, "lights": ["a"]})");
  EXPECT_EQ(r.status, 502);
  EXPECT_EQ(hueBody(r)["error"], "The Hue Bridge didn't answer: hue: no route");
}

}  // namespace
}  // namespace brivanta::drivers::hue::glue
