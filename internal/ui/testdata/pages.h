#pragma once
// What the page tests share: an account store whose password is already set,
// copied into each test's folder, a Config over that store with a
// fixed clock and a recorded log, and requests from a signed-in browser.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/ui/logs.h"
#include "internal/ui/server.h"
#include "internal/ui/settings.h"
#include "internal/ui/store.h"
#include "internal/ui/testdata/request.h"
#include "platform/testing/temp_dir.h"

namespace brivanta::ui::testing {

inline constexpr std::string_view kPagePassword = "correct horse battery";

// ui.json with kPagePassword set: its PBKDF2-HMAC-SHA-256 hash (600,000
// rounds, salt 00…0f) is the openssl vector of the store's known-answer test,
// because hashing it in every test process was the slowest part of a page
// test.
inline constexpr std::string_view kPasswordStoreFile =
    R"({"hash": "uwbIwLHdW/1OQPTil6LQ5k2n75S0uOwgmJAhyLQVNq0=", "salt": "AAECAwQFBgcICQoLDA0ODw==", )"
    R"("iterations": 600000, "key": "ZGVmZ2hpamtsbW5vcHFyc3R1dnd4eXp7fH1+f4CBgoM="})";

// Puts the text of a store file whose password is kPagePassword in *file;
// each test starts from a copy of it.
inline void MakePasswordStoreFile(const std::string& /*tempName*/, std::string* file) {
  *file = std::string(kPasswordStoreFile);
}

// Writes file as dir's ui.json and opens it into *store.
inline void OpenStoreCopy(const std::string& dir, const std::string& file, std::shared_ptr<Store>* store) {
  std::ofstream(dir + "/ui.json", std::ios::binary) << file;
  auto opened = Store::OpenStore(dir + "/ui.json");
  ASSERT_TRUE(opened) << opened.error().Text();
  *store = std::shared_ptr<Store>(std::move(*opened));
}

// A Config over dir and store whose clock reads *now and whose log lines go
// to *logged.
inline Config PageConfig(std::string name, std::string version, const std::string& dir, std::shared_ptr<Store> store,
                         std::shared_ptr<Logs> logs, const Clock::time_point* now, std::vector<std::string>* logged) {
  Config cfg;
  cfg.Name = std::move(name);
  cfg.Version = std::move(version);
  cfg.Dir = dir;
  cfg.Command = "brivanta-server";
  cfg.Store = std::move(store);
  cfg.Logs = std::move(logs);
  cfg.Now = [now] { return *now; };
  cfg.Logf = [logged](std::string_view line) { logged->emplace_back(line); };
  return cfg;
}

// Makes the server of cfg into *server.
inline void StartServer(Config cfg, std::unique_ptr<Server>* server) {
  auto s = Server::New(std::move(cfg));
  ASSERT_TRUE(s) << s.error().Text();
  *server = std::move(*s);
}

// The cookie value of a signed-in browser's session.
inline std::string SessionCookie(const std::string& session) { return "brivanta_session_8750=" + session; }

// Serves a request with headers as is.
inline Response Serve(Server& server, std::string method, const std::string& target, platform::http::Headers headers,
                      std::string body = {}) {
  return server.ServeHTTP(MakeRequest(std::move(method), target, std::move(headers), std::move(body)));
}

// Values the way a fresh start makes them: every bound met.
inline Values FreshValues() {
  Values v;
  v.Name = "Brivanta Helper";
  v.Counts.Timers = v.Counts.Alerts = v.Counts.Dates = 2;
  v.BridgePort = 51826;
  v.CameraPicture = 5;
  v.CheckUpdates = true;
  v.HistoryHours = 48;
  return v;
}

}  // namespace brivanta::ui::testing
