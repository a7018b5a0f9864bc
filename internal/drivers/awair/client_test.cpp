#include "internal/drivers/awair/client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "internal/drivers/awair/fake_monitor_test.h"
#include "platform/http/client.h"

namespace brivanta::drivers::awair {
namespace {

const platform::Context bg = platform::Context::Background();

TEST(AwairDecode, TheAnswers) {
  auto info = decodeInfo(testing::kSettings);
  ASSERT_TRUE(info) << info.error().Text();
  EXPECT_EQ(info->UUID, "awair-element_1234");
  EXPECT_EQ(info->Firmware, "1.2.8");
  EXPECT_EQ(FromInfo("10.0.0.30", *info), (Config{.ID = "awair-element_1234", .Name = "Awair Element",
                                                   .IP = "10.0.0.30", .MAC = "70:88:6B:12:34:56",
                                                   .Firmware = "1.2.8"}));
  auto data = decodeData(testing::kLatest);
  ASSERT_TRUE(data);
  EXPECT_EQ(data->Score, 91);
  EXPECT_EQ(data->PM10, 4);
  EXPECT_FALSE(data->Lux);
  auto nulls = decodeData(R"({"score":null,"lux":null})");
  ASSERT_TRUE(nulls);
  EXPECT_FALSE(nulls->Score);
  // Every cut of a real answer fails cleanly or decodes to less.
  const std::string latest = testing::kLatest;
  for (std::size_t n = 0; n < latest.size(); ++n) {
    auto r = decodeData(latest.substr(0, n));
    if (!r) EXPECT_TRUE(r.error().Text().starts_with("awair: /air-data/latest isn't Awair's JSON: ")) << n;
  }
  auto wrong = decodeData(R"({"temp":"hot"})");
  ASSERT_FALSE(wrong);
  EXPECT_TRUE(wrong.error().Text().starts_with("awair: /air-data/latest isn't Awair's JSON: ")) << wrong.error().Text();
}

TEST(AwairKinds, KindAndModel) {
  struct Case {
    const char* id;
    const char* kind;
    const char* model;
  };
  const Case cases[] = {{"awair-r2_1", "awair-r2", "Awair 2nd Edition"},   {"AWAIR-OMNI_7", "awair-omni", "Awair Omni"},
                        {" awair-mint_3 ", "awair-mint", "Awair Mint"},   {"awair-element_9", "awair-element", "Awair Element"},
                        {"glow", "glow", "Awair"},                         {"", "", "Awair"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(kind(c.id), c.kind);
    EXPECT_EQ(modelName(kind(c.id)), c.model);
  }
}

TEST(AwairClient, RequestsAndErrors) {
  testing::fakeMonitor fake;
  platform::http::Client http({.timeout = std::chrono::seconds(5), .tls = {}, .https_only = false,
                               .max_redirects = 0, .proxy = platform::http::Proxy::kNone,
                               .connect_to = {"10.0.0.30:80:" + fake.Host(), "[fe80::1]:80:" + fake.Host()}});
  const Client c{.Host = "10.0.0.30", .Transport = &http};
  ASSERT_TRUE(c.Latest(bg));
  auto v6 = Client{.Host = "fe80::1", .Transport = &http}.Info(bg);
  ASSERT_TRUE(v6) << "asked at [fe80::1]:80: " << v6.error().Text();
  EXPECT_EQ(Client{}.Latest(bg).error().Text(), "awair: no address");
  {
    std::lock_guard lk(fake.mu);
    fake.status = 404;
  }
  EXPECT_EQ(c.Latest(bg).error().Text(),
            "awair: /air-data/latest: 404 Not Found (is the Local API on in the Awair app?)");
  {
    std::lock_guard lk(fake.mu);
    fake.status.reset();
    fake.latest = "<html>";
  }
  EXPECT_TRUE(c.Latest(bg).error().Text().starts_with("awair: /air-data/latest isn't Awair's JSON: "));
  {
    std::lock_guard lk(fake.mu);
    fake.latest = "[" + std::string(2 << 20, ' ') + "]";
  }
  EXPECT_FALSE(c.Latest(bg)) << "an answer past 1 MiB is cut and fails";
}

}  // namespace
}  // namespace brivanta::drivers::awair
