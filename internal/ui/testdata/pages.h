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
#include "internal/ui/testdata/store.h"
#include "platform/testing/temp_dir.h"

namespace brivanta::ui::testing {

inline constexpr std::string_view kPagePassword = "correct horse battery";

// ui.json with kPagePassword set, as a PBKDF2-HMAC-SHA-256 hash of
// kFewRounds rounds and salt 00…0f, made by
//   openssl kdf -keylen 32 -kdfopt digest:SHA256 -kdfopt pass:"correct horse battery"
//     -kdfopt hexsalt:000102030405060708090a0b0c0d0e0f -kdfopt iter:2 PBKDF2
// It is written out rather than set in each test, and of few rounds, because
// every sign-in a test makes checks it again.
inline constexpr std::string_view kPasswordStoreFile =
    R"({"hash": "JjbM1UTRZd3O4PKKPCsLiWnF81Xc/7TpAoV2AIDZ/QI=", "salt": "AAECAwQFBgcICQoLDA0ODw==", )"
    R"("iterations": 2, "key": "ZGVmZ2hpamtsbW5vcHFyc3R1dnd4eXp7fH1+f4CBgoM="})";
static_assert(kFewRounds == 2, "kPasswordStoreFile's hash is of kFewRounds rounds");

// Puts the text of a store file whose password is kPagePassword in *file;
// each test starts from a copy of it.
inline void MakePasswordStoreFile(const std::string& /*tempName*/, std::string* file) {
  *file = std::string(kPasswordStoreFile);
}

// Writes file as dir's ui.json and opens it into *store, whose new
// passwords are hashed with kFewRounds rounds.
inline void OpenStoreCopy(const std::string& dir, const std::string& file, std::shared_ptr<Store>* store) {
  std::ofstream(dir + "/ui.json", std::ios::binary) << file;
  auto opened = Store::OpenStore(dir + "/ui.json", {}, {}, nullptr, kFewRounds);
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
