#include "internal/ui/hook.h"

#include <gtest/gtest.h>

#include <string>

#include "internal/ui/api.h"
#include "internal/ui/testdata/app.h"

namespace brivanta::ui {
namespace {

constexpr std::string_view kToken = "hook-token-0123456789abcdef";

class HookTest : public testing::AppTest {
 protected:
  void WithHooks() {
    cfg().CallHook = [this](const std::string& token, Clock::time_point at) -> std::pair<int, bool> {
      calls_.emplace_back(token, at);
      if (token == kToken) return {3, true};
      return {0, false};
    };
  }
  Response Hook(std::string_view token, std::string body = {}, const std::string& remote = "192.168.1.7:50000",
                std::string method = "POST") {
    return Do(std::move(method), "/hook/" + std::string(token), {}, std::move(body), remote);
  }

  std::vector<std::pair<std::string, Clock::time_point>> calls_;
};

TEST_F(HookTest, PressesOnceAndIgnoresTheBody) {
  WithHooks();
  for (const std::size_t size : {std::size_t{0}, std::size_t{17}, kHookBody}) {
    calls_.clear();
    const Response r = Hook(kToken, std::string(size, 'x'));
    EXPECT_EQ(r.status, 204) << size;
    EXPECT_TRUE(r.body.empty());
    ASSERT_EQ(calls_.size(), 1u);
    EXPECT_EQ(calls_[0].first, kToken);
    EXPECT_EQ(calls_[0].second, now_);
  }
  calls_.clear();
  EXPECT_EQ(Hook(kToken, std::string(kHookBody + 1, 'x')).status, 413);
  const Response get = Hook(kToken, {}, "192.168.1.7:50000", "GET");
  EXPECT_EQ(get.status, 405);
  EXPECT_TRUE(calls_.empty());
}

TEST_F(HookTest, UnknownIsLikeAMissingPage) {
  const Response missing = Do("POST", "/no/such/page");
  for (bool hooks : {false, true}) {
    if (hooks) {
      server_.reset();
      cfgMade_ = false;
      WithHooks();
    }
    const Response r = Hook("wrong-token");
    EXPECT_EQ(r.status, 404) << hooks;
    EXPECT_EQ(r.body, missing.body) << hooks;
    EXPECT_EQ(r.Header("Content-Type"), missing.Header("Content-Type")) << hooks;
    EXPECT_EQ(r.Header("X-Content-Type-Options"), "nosniff");
  }
  EXPECT_EQ(missing.body, "404 page not found\n");
}

TEST_F(HookTest, FiveMissesBlockEvenTheRightToken) {
  WithHooks();
  const Clock::time_point start = now_;
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(Hook("wrong-" + std::to_string(i)).status, 404);
    now_ += std::chrono::seconds(30);
  }
  calls_.clear();
  const Response r = Hook(kToken);
  EXPECT_EQ(r.status, 429);
  EXPECT_EQ(r.body, "too many wrong addresses; try again later\n");
  EXPECT_EQ(r.Header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(r.Header("Retry-After"), "751");  // 900 s - 150 s, plus 1
  EXPECT_TRUE(calls_.empty());
  // Other clients, and app pairing from this one, are not blocked.
  EXPECT_EQ(Hook(kToken, {}, "192.168.1.9:1").status, 204);
  const Response pair = Do("POST", "/v1/home/pair", {}, R"({"code": "0123456789abcdef", "name": "A"})");
  EXPECT_EQ(pair.status, 401);

  now_ = start + std::chrono::minutes(15) + std::chrono::seconds(1);
  EXPECT_EQ(Hook(kToken).status, 204);
}

TEST_F(HookTest, WrongPasswordsDoNotBlockHooks) {
  WithHooks();
  for (int i = 0; i < 6; ++i) (void)Do("POST", "/login", {}, "password=wrong-password-" + std::to_string(i));
  EXPECT_EQ(Hook(kToken).status, 204);
}

TEST_F(HookTest, PathsNeverReachTheLog) {
  WithHooks();
  std::vector<Response> answers;
  for (int i = 0; i < 7; ++i) answers.push_back(Hook("secret-" + std::to_string(i)));
  answers.push_back(Hook(kToken, std::string(kHookBody + 1, 'x')));
  answers.push_back(Hook(kToken, {}, "192.168.1.9:1", "GET"));
  for (const Response& r : answers) EXPECT_EQ(r.body.find("secret"), std::string::npos) << r.body;
  for (const auto& l : logged_) EXPECT_EQ(l.find("/hook/"), std::string::npos) << l;
  for (const auto& l : logged_) EXPECT_EQ(l.find("secret-"), std::string::npos) << l;
}

}  // namespace
}  // namespace brivanta::ui
