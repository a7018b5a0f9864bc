/*
 * Tests the Wi-Fi settings check at its limits and the way callers tell a sender's errors apart.
 * No Bluetooth is involved: a lambda plays the sender.
 */
#include "internal/reolink/ble.h"

#include <gtest/gtest.h>

namespace brivanta::reolink {
namespace {

TEST(ReolinkBLEWiFi, CheckTable) {
  struct Case {
    const char* name;
    BLEWiFi w;
    std::string err;
  };
  // The cases sit on both sides of each limit: 64 bytes of password pass and 65 fail, and a
  // 33-byte name is one too long. An empty err means the settings must be accepted, as with the
  // empty password.
  const Case cases[] = {
      {"empty password", {.SSID = "Home", .Password = "", .Country = "US"}, ""},
      {"64-byte password", {.SSID = "Home", .Password = std::string(64, 'p'), .Country = "GB"}, ""},
      {"65-byte password", {.SSID = "Home", .Password = std::string(65, 'p'), .Country = "US"},
       "that Wi-Fi password is too long for the camera"},
      {"empty name", {.SSID = "", .Password = "", .Country = "US"}, "the Wi-Fi name needs 1 to 32 characters"},
      {"33-byte name", {.SSID = std::string(33, 'n'), .Password = "", .Country = "US"},
       "the Wi-Fi name needs 1 to 32 characters"},
      {"lower-case country", {.SSID = "Home", .Password = "", .Country = "us"},
       "the country is two capital letters, such as US"},
      {"three letters", {.SSID = "Home", .Password = "", .Country = "USA"},
       "the country is two capital letters, such as US"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = CheckBLEWiFi(c.w);
    EXPECT_EQ(r.has_value(), c.err.empty());
    if (!r) {
      EXPECT_EQ(r.error().Text(), c.err);
    }
  }
}

// Covers both ways of recognising an error: a sentinel by identity, and a WiFiError by pulling the
// struct back out of the error value.
TEST(ReolinkBLEWiFi, SenderErrorsAreRecognised) {
  // A sender as this machine would have one: none, so a fake stands in.
  BLESender fake = [](const platform::Context&, std::string_view uid, const BLEWiFi&) -> platform::Result<void> {
    if (uid == "none") return platform::Fail(ErrNoBLECamera);
    return platform::Fail(WiFiError{3, 17}.AsError());
  };
  auto none = fake(platform::Context::Background(), "none", {});
  EXPECT_TRUE(platform::Is(none.error(), ErrNoBLECamera));
  auto failed = fake(platform::Context::Background(), "cam", {});
  const WiFiError* w = platform::As<WiFiError>(failed.error());
  // Stops the test here on null, since the next line dereferences w.
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->Result, 17);
  EXPECT_EQ(failed.error().Text(), "reolink: the camera couldn't join the Wi-Fi (code 3, result 17)");
}

}  // namespace
}  // namespace brivanta::reolink
