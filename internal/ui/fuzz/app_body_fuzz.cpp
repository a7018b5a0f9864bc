// Feeds arbitrary bytes, as a companion app's request body, to the web
// interface's whole request handler: the first byte picks the route (pairing
// by a code, starting an add, posting an add step), the rest is the body.
// Beyond "no crash": every answer of the app's API is one JSON document and
// never a 500; a body that is refused is refused before anything is stored;
// a pairing that succeeds stores an app whose name is 1 to 64 bytes of
// trimmed UTF-8 on one line. The same body also goes through the body reader
// directly: what it hands on is JSON and is the body's first value as sent.
//
// One server lives for the whole run, over a state directory made in
// memory-backed /dev/shm when there is one and removed at exit. Its clock
// moves on an hour per input, so no earlier input's wrong codes hold the
// limiter shut; a pairing is undone before the next input. No card is
// configured, so no add flow is ever stored and no timer armed.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "internal/ui/api.h"
#include "internal/ui/apps.h"
#include "internal/ui/server.h"
#include "internal/ui/store.h"
#include "internal/ui/testdata/pages.h"
#include "platform/net/ip.h"
#include "platform/strings.h"
#include "platform/testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace brivanta::ui;

constexpr std::string_view kCode = "246810";

struct fixture {
  platform::testing::TempDir tmp{"ui-app-fuzz", "/dev/shm"};
  fs::path dir = tmp.path();
  std::shared_ptr<Store> store;
  std::shared_ptr<PairCodes> codes = std::make_shared<PairCodes>();
  std::unique_ptr<Server> server;
  std::string token;
  Clock::time_point now = Clock::time_point{} + std::chrono::hours(24 * 20000);

  fixture() {
    if (dir.empty()) std::abort();
    std::ofstream(dir / "ui.json", std::ios::binary) << brivanta::ui::testing::kPasswordStoreFile;
    auto opened = Store::OpenStore((dir / "ui.json").string());
    if (!opened) std::abort();
    store = std::shared_ptr<Store>(std::move(*opened));
    auto app = store->AddSender("Fuzz phone", now);
    if (!app) std::abort();
    token = app->token;
    Config cfg;
    cfg.Name = "Helper";
    cfg.Version = "1.0.0";
    cfg.Dir = dir.string();
    cfg.Command = "brivanta-server";
    cfg.Store = store;
    cfg.PairCodes = codes;
    cfg.Now = [this] { return now; };
    cfg.Logf = [](std::string_view) {};
    auto s = Server::New(std::move(cfg));
    if (!s) std::abort();
    server = std::move(*s);
  }
  // The server goes before the folder it keeps its files in.
  ~fixture() { server.reset(); }
  fixture(const fixture&) = delete;
  fixture& operator=(const fixture&) = delete;
};

Request post(std::string target, std::string body, const std::string& token) {
  Request req;
  req.method = "POST";
  req.target = target;
  req.path = std::move(target);
  if (!token.empty()) req.headers.emplace_back("Authorization", "Bearer " + token);
  req.headers.emplace_back("Host", "192.168.1.20:8750");
  req.headers.emplace_back("Content-Type", "application/json");
  req.body = std::move(body);
  req.remote = *platform::net::Addr::Parse("192.168.1.7:50000");
  return req;
}

bool jsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The body reader hands on the body's first JSON value as sent, or "{}" for
// a blank body.
void checkReader(const std::string& body) {
  Request req = post("/v1/home/add", body, "");
  std::string raw;
  if (readJSON(req, raw)) return;
  if (!nlohmann::ordered_json::accept(raw)) std::abort();
  std::size_t i = 0;
  while (i < body.size() && (jsonSpace(body[i]) || body[i] == '\f' || body[i] == '\v')) ++i;
  if (i == body.size()) {
    if (raw != "{}") std::abort();
    return;
  }
  if (std::string_view(body).substr(i, raw.size()) != raw) std::abort();
}

// An app's answer: one JSON document and a line feed, or no body at all.
void checkAnswer(const Response& r) {
  if (r.status == 500 || r.status < 200) std::abort();
  if (r.status == 204) return;
  if (r.Header("Content-Type") != "application/json" || r.body.empty() || r.body.back() != '\n') std::abort();
  if (!nlohmann::json::accept(r.body)) std::abort();
}

void checkPaired(fixture& f, const Response& r) {
  auto reply = nlohmann::json::parse(r.body);
  const std::string id = reply.at("id").get<std::string>();
  bool found = false;
  for (const Sender& s : f.store->Senders()) {
    if (s.ID != id) continue;
    found = true;
    if (s.Name.empty() || s.Name.size() > 64 || !platform::ValidUTF8(s.Name) || platform::TrimSpace(s.Name) != s.Name ||
        s.Name.find_first_of("\r\n") != std::string::npos) {
      std::abort();
    }
  }
  if (!found) std::abort();
  auto gone = f.store->ForgetSender(id);
  if (!gone || !*gone) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fixture f;
  if (size == 0) return 0;
  f.now += std::chrono::hours(1);
  f.codes->Offer(kCode, f.now);
  const std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
  checkReader(body);

  const std::size_t before = f.store->Senders().size();
  switch (data[0] % 3) {
    case 0: {
      const Response r = f.server->ServeHTTP(post("/v1/home/pair", body, ""));
      checkAnswer(r);
      if (r.status == 200) {
        checkPaired(f, r);
      } else if (r.status != 400 && r.status != 401 && r.status != 413) {
        std::abort();
      }
      break;
    }
    case 1: {
      const Response r = f.server->ServeHTTP(post("/v1/home/add", body, f.token));
      checkAnswer(r);
      if (r.status != 400 && r.status != 404 && r.status != 413) std::abort();
      break;
    }
    default: {
      const Response r =
          f.server->ServeHTTP(post("/v1/home/add/0123456789abcdef0123456789abcdef", body, f.token));
      checkAnswer(r);
      if (r.status != 400 && r.status != 410 && r.status != 413) std::abort();
      break;
    }
  }
  if (f.store->Senders().size() != before) std::abort();
  return 0;
}
