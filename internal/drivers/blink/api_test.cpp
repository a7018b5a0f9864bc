// The REST records: the cameras of a home screen, their kinds and states,
// clips as motion and rings, picture times, and the tier and token replies.
#include "internal/drivers/blink/api.h"

#include <gtest/gtest.h>

namespace brivanta::drivers::blink {
namespace {

TEST(BlinkRecords, AllListsCamerasThenOwlsThenDoorbellsWithKinds) {
  auto h = decodeHome(R"({"networks":[{"id":7,"name":"Home","armed":true,"extra":1}],
      "sync_modules":[{"id":1,"network_id":7,"serial":"S","status":"online"}],
      "cameras":[{"id":1,"network_id":7,"name":"Yard","battery":"ok","fw_version":"1.2"}],
      "owls":[{"id":2,"network_id":7},{"id":3,"network_id":7}],
      "doorbells":[{"id":4,"network_id":7,"status":"offline"}]})");
  ASSERT_TRUE(h) << h.error().Text();
  ASSERT_EQ(h->Networks.size(), 1u);
  EXPECT_TRUE(h->Networks[0].Armed);
  EXPECT_EQ(h->SyncModules.at(0).Serial, "S");
  const auto all = h->All();
  ASSERT_EQ(all.size(), 4u);
  const char* kinds[] = {"camera", "mini", "mini", "doorbell"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(all[i].ID, i + 1);
    EXPECT_EQ(all[i].Kind, kinds[i]);
  }
  EXPECT_EQ(all[0].Firmware, "1.2");
  const SavedCamera s = all[0].Saved();
  EXPECT_TRUE(s.Battery);
  EXPECT_EQ(s.Kind, "camera");
  EXPECT_FALSE(all[1].Saved().Battery);
  EXPECT_EQ(ModelName("mini"), "Blink Mini");
  EXPECT_EQ(ModelName("doorbell"), "Blink Video Doorbell");
  EXPECT_EQ(ModelName("camera"), "Blink Camera");
  EXPECT_EQ(ModelName(""), "Blink Camera");
  EXPECT_EQ(CameraKey(7, 4), "blink:7:camera:4");
  EXPECT_EQ(NetworkKey(7), "blink:7");
}

TEST(BlinkRecords, BadReplies) {
  for (const char* text : {"", "[]", "nope", R"({"networks":{"id":1}})", R"({"cameras":[{"id":"x"}]})"}) {
    EXPECT_FALSE(decodeHome(text)) << text;
  }
  EXPECT_FALSE(decodeMedia(R"({"media":[{"created_at":"yesterday"}]})"));
}

TEST(BlinkRecords, Online) {
  const std::pair<const char*, bool> cases[] = {
      {"", true}, {"online", true}, {"done", true}, {"offline", false}, {"Online", false}};
  for (const auto& [status, want] : cases) {
    Camera c;
    c.Status = status;
    EXPECT_EQ(c.Online(), want) << status;
  }
}

TEST(BlinkRecords, ClipSourcesAsMotionAndRings) {
  struct Case {
    const char* source;
    bool motion, ring;
  };
  const Case cases[] = {
      {"pir", true, false},         {"PIR", false, false},    {"Pir", false, false},
      {"button_press", true, true}, {"BUTTON", true, true},   {"doorbell ring", true, true},
      {"press", true, true},        {"liveview", false, false}, {"", false, false},
  };
  for (const Case& c : cases) {
    Media m;
    m.Source = c.source;
    EXPECT_EQ(m.Motion(), c.motion) << c.source;
    EXPECT_EQ(m.Ring(), c.ring) << c.source;
  }
  auto list = decodeMedia(R"({"media":[{"id":5,"created_at":"2026-01-02T03:04:05Z","device_id":2,
      "network_id":7,"source":"pir","thumbnail":"/t","deleted":true}]})");
  ASSERT_TRUE(list) << list.error().Text();
  ASSERT_EQ(list->size(), 1u);
  EXPECT_TRUE((*list)[0].Deleted);
  EXPECT_EQ(std::chrono::system_clock::to_time_t((*list)[0].CreatedAt), 1767323045);
}

TEST(BlinkRecords, ThumbnailTimes) {
  using std::chrono::system_clock;
  const std::pair<const char*, std::int64_t> cases[] = {
      {"/media/x/thumb?ts=1700000000&y=1", 1700000000}, {"/t?a=1&ts=42", 42}, {"/t?ts=0", 0},
      {"/t?ts=-5", 0}, {"/t?ts=abc", 0}, {"/t?ts=12x", 0}, {"/t", 0}, {"", 0},
  };
  for (const auto& [url, want] : cases) {
    const auto t = thumbTime(url);
    if (want == 0) {
      EXPECT_EQ(t, system_clock::time_point{}) << url;
    } else {
      EXPECT_EQ(system_clock::to_time_t(t), want) << url;
    }
  }
}

TEST(BlinkRecords, TierReplies) {
  const std::pair<std::string, bool> cases[] = {
      {R"({"tier":"u011","account_id":9})", true},
      {R"({"tier":"e-0-a","account_id":9})", true},
      {R"({"tier":")" + std::string(32, 'a') + R"(","account_id":9})", true},
      {R"({"tier":")" + std::string(33, 'a') + R"(","account_id":9})", false},
      {R"({"tier":"U011","account_id":9})", false},
      {R"({"tier":"u.011","account_id":9})", false},
      {R"({"tier":"","account_id":9})", false},
      {R"({"tier":"u011","account_id":0})", false},
      {R"({"tier":"u011"})", false},
      {"nope", false},
  };
  for (const auto& [text, ok] : cases) {
    auto t = decodeTier(text);
    EXPECT_EQ(static_cast<bool>(t), ok) << text;
    if (!t) EXPECT_EQ(t.error().Text(), "blink: no account in the tier reply");
  }
}

TEST(BlinkRecords, TokenReplies) {
  auto t = decodeToken(R"({"access_token":"A","refresh_token":"R","expires_in":3600})");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->ExpiresIn, 3600);
  for (const char* text : {"{}", R"({"access_token":""})", R"({"access_token":5})", "x"}) {
    auto bad = decodeToken(text);
    ASSERT_FALSE(bad) << text;
    EXPECT_EQ(bad.error().Text(), "blink: token: no access token in the reply");
  }
}

}  // namespace
}  // namespace brivanta::drivers::blink
