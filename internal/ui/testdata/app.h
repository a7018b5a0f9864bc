#pragma once
// What the companion-app tests share: a server over a store whose password
// is set, a fixed clock, a recorded log, and requests that carry a paired
// app's bearer token.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "internal/ui/logs.h"
#include "internal/ui/server.h"
#include "internal/ui/store.h"
#include "internal/ui/testdata/pages.h"
#include "platform/json.h"
#include "platform/net/ip.h"
#include "platform/testing/temp_dir.h"

namespace brivanta::ui::testing {

class AppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MakePasswordStoreFile("ui-app-store", &storeFile_);
    ASSERT_NO_FATAL_FAILURE(OpenStoreCopy(dir_.path(), storeFile_, &store_));
    ASSERT_FALSE(store_->NeedsPassword());
  }

  // The Config the server is made from; a test fills its callbacks first.
  Config& cfg() {
    if (!cfgMade_) {
      cfg_ = PageConfig("Helper", "1.0.0", dir_.path(), store_, std::make_shared<Logs>(50), &now_, &logged_);
      cfgMade_ = true;
    }
    return cfg_;
  }
  Server& server() {
    if (!server_) {
      (void)cfg();
      StartServer(std::move(cfg_), &server_);
    }
    return *server_;
  }

  // Pairs an app called name and gives its token.
  std::string Pair(const std::string& name = "Phone") {
    auto added = store_->AddSender(name, now_);
    EXPECT_TRUE(added) << (added ? "" : added.error().Text());
    return added ? added->token : std::string();
  }

  // A request from remote (host:port) with the header "Authorization" set
  // to auth unless it is empty.
  Response Do(std::string method, const std::string& target, const std::string& auth = {}, std::string body = {},
              const std::string& remote = "192.168.1.7:50000") {
    platform::http::Headers headers;
    if (!auth.empty()) headers.emplace_back("Authorization", auth);
    Request req = MakeRequest(std::move(method), target, std::move(headers), std::move(body));
    req.remote = *platform::net::Addr::Parse(remote);
    return server().ServeHTTP(req);
  }
  Response As(const std::string& token, std::string method, const std::string& target, std::string body = {}) {
    return Do(std::move(method), target, "Bearer " + token, std::move(body));
  }

  // Takes the password out of ui.json behind the store's back, as an older
  // program's reset would, keeping the paired apps.
  void ClearPassword() {
    const std::string path = dir_.path() + "/ui.json";
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto j = platform::json::ParseOrdered(text);
    ASSERT_TRUE(j) << text;
    j->erase("hash");
    std::ofstream(path, std::ios::binary | std::ios::trunc) << platform::json::Marshal(*j);
    ASSERT_TRUE(store_->NeedsPassword());
  }

  bool LoggedWith(std::string_view text) const {
    for (const auto& l : logged_) {
      if (l.find(text) != std::string::npos) return true;
    }
    return false;
  }

  platform::testing::TempDir dir_{"ui-app"};
  std::string storeFile_;
  std::shared_ptr<Store> store_;
  Clock::time_point now_ = Clock::time_point{} + std::chrono::hours(24 * 20000);
  std::vector<std::string> logged_;
  Config cfg_;
  bool cfgMade_ = false;
  std::unique_ptr<Server> server_;
};

}  // namespace brivanta::ui::testing
