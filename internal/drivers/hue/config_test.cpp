#include "internal/drivers/hue/config.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace brivanta::drivers::hue {
namespace {

using namespace std::chrono;

TEST(HueConfig, Parse) {
  struct Case {
    const char* name;
    std::string text;
    std::string err;  // empty: success
    std::string id;
    nanoseconds timeout;
  } const cases[] = {
      {"lower-case ID kept in capitals",
       R"({"hue":{"bridge_ip":"192.168.1.20","bridge_id":"001788fffe00abcd","app_key":"k"}})", "",
       "001788FFFE00ABCD", seconds(10)},
      {"timeout", R"({"hue":{"bridge_ip":"h","bridge_id":"001788FFFE00ABCD","app_key":"k","timeout":"25s"}})", "",
       "001788FFFE00ABCD", seconds(25)},
      {"zero timeout takes the default",
       R"({"hue":{"bridge_ip":"h","bridge_id":"001788FFFE00ABCD","app_key":"k","timeout":"0"}})", "",
       "001788FFFE00ABCD", seconds(10)},
      {"keys in another case, lights and fades kept",
       R"({"Hue":{"Bridge_IP":"h","bridge_id":"001788FFFE00ABCD","APP_KEY":"k"},"lights":[],"fades":[],"dials":false})",
       "", "001788FFFE00ABCD", seconds(10)},
      {"text after the object is not read",
       R"({"hue":{"bridge_ip":"h","bridge_id":"001788FFFE00ABCD","app_key":"k"}} trailing)", "", "001788FFFE00ABCD",
       seconds(10)},
      {"timeout as a number", R"({"hue":{"bridge_ip":"h","bridge_id":"001788FFFE00ABCD","app_key":"k","timeout":10}})",
       "hue.json: duration must be a string like \"25s\": ...", "", {}},
      {"timeout without a unit",
       R"({"hue":{"bridge_ip":"h","bridge_id":"001788FFFE00ABCD","app_key":"k","timeout":"10"}})",
       R"(hue.json: time: missing unit in duration "10")", "", {}},
      {"no app key", R"({"hue":{"bridge_ip":"h","bridge_id":"001788FFFE00ABCD"}})",
       "hue.json: hue needs bridge_ip and app_key", "", {}},
      {"no address", R"({"hue":{"bridge_id":"001788FFFE00ABCD","app_key":"k"}})",
       "hue.json: hue needs bridge_ip and app_key", "", {}},
      {"15 digits", R"({"hue":{"bridge_ip":"h","bridge_id":"001788FFFE00ABC","app_key":"k"}})",
       "hue.json: hue.bridge_id must be the bridge's 16 hex digits; it's the accessories' identity in Home", "", {}},
      {"17 digits", R"({"hue":{"bridge_ip":"h","bridge_id":"001788FFFE00ABCDE","app_key":"k"}})",
       "hue.json: hue.bridge_id must be the bridge's 16 hex digits; it's the accessories' identity in Home", "", {}},
      {"a letter past F", R"({"hue":{"bridge_ip":"h","bridge_id":"001788FFFE00ABCG","app_key":"k"}})",
       "hue.json: hue.bridge_id must be the bridge's 16 hex digits; it's the accessories' identity in Home", "", {}},
      {"unknown key", R"({"hue":{"bridge_ip":"h","bridge_id":"001788FFFE00ABCD","app_key":"k","port":1}})",
       R"(hue.json: json: unknown field "port")", "", {}},
      {"not JSON", "{", "hue.json: json: ...", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = Parse(c.text);
    ASSERT_EQ(got.has_value(), c.err.empty()) << (got ? "" : got.error().Text());
    if (got) {
      EXPECT_EQ(got->Hue.BridgeID, c.id);
      EXPECT_EQ(got->Hue.Timeout, c.timeout);
    } else if (c.err.ends_with("...")) {
      EXPECT_TRUE(got.error().Text().starts_with(c.err.substr(0, c.err.size() - 3))) << got.error().Text();
    } else {
      EXPECT_EQ(got.error().Text(), c.err);
    }
  }
}

TEST(HueConfig, LoadAndTheBridgeClient) {
  char tmpl[] = "/tmp/brivanta-hue-XXXXXX";
  const std::string dir = ::mkdtemp(tmpl);
  auto none = Load(dir + "/hue.json");
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value()) << "a missing file is no configuration and no error";
  std::ofstream(dir + "/hue.json") << R"({"hue":{"bridge_ip":"fe80::1","bridge_id":"001788fffe00abcd","app_key":"k","timeout":"3s"}})";
  auto some = Load(dir + "/hue.json");
  ASSERT_TRUE(some && some->has_value());
  const light::Hue h = (*some)->BridgeClient({}, nullptr);
  EXPECT_EQ(h.BridgeIP, "fe80::1");
  EXPECT_EQ(h.BridgeID, "001788FFFE00ABCD");
  EXPECT_EQ(h.AppKey, "k");
  EXPECT_EQ(h.Timeout, seconds(3));
  std::filesystem::remove(dir + "/hue.json");
  std::filesystem::create_directory(dir + "/hue.json");
  EXPECT_FALSE(Load(dir + "/hue.json")) << "another read error is returned";
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace brivanta::drivers::hue
