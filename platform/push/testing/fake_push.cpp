#include "platform/push/testing/fake_push.h"

#include <atomic>
#include <cstdio>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/webtls/cert.h"
#include "internal/webtls/tls_conn.h"
#include "platform/ec.h"
#include "platform/push/ece.h"
#include "platform/push/proto.h"
#include "platform/push/register.h"
#include "platform/random.h"

namespace platform::push::testing {
namespace {

using nlohmann::json;
namespace webtls = brivanta::webtls;

std::string_view asText(std::span<const std::uint8_t> b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

}  // namespace

struct FakePush::Conn {
  std::unique_ptr<net::Conn> c;
  std::mutex write_mu;
  std::atomic<std::uint64_t> android{0};  // set once logged in

  bool write(std::string_view bytes) {
    std::lock_guard lk(write_mu);
    return c->Write(Context::Background(), {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()})
        .has_value();
  }
};

std::unique_ptr<FakePush> FakePush::Start(Project project) {
  std::unique_ptr<FakePush> f(new FakePush());
  f->project_ = std::move(project);
  f->http_ = http::testing::TestServer::Start([p = f.get()](const http::ServerRequest& r) { return p->handle(r); },
                                              {.tls = true});
  auto pem = webtls::generate("localhost", std::chrono::system_clock::now());
  auto cert = pem ? webtls::parse(*pem) : Result<webtls::Cert>(Fail(pem.error()));
  auto cfg = cert ? cert->Config() : Result<webtls::ServerConfig>(Fail(cert.error()));
  auto l = net::ListenTCP(*net::Addr::Parse("127.0.0.1:0"));
  if (!f->http_ || !cfg || !l) return nullptr;
  f->mcsPEM_ = cert->TLS.cert_pem;
  f->tls_ = std::make_shared<webtls::ServerConfig>(*cfg);
  f->mcs_ = std::move(*l);
  (void)f->tasks_.Go("fake push accept", [p = f.get()] { p->accept(); }, [p = f.get()] { (void)p->mcs_->Close(); });
  return f;
}

FakePush::~FakePush() {
  (void)mcs_->Close();
  Drop();
  tasks_.Cancel();
  tasks_.Wait();
}

push::Config FakePush::Config() const {
  const std::string url = http_->URL();
  return {.APIKey = project_.APIKey,
          .ProjectID = project_.ProjectID,
          .AppID = project_.AppID,
          .CheckinURL = url,
          .InstallationsURL = url,
          .RegistrationsURL = url,
          .SendURL = url,
          .MCSHost = "127.0.0.1",
          .MCSPort = mcs_->Addr().port};
}

std::string FakePush::RootsPEM() const { return http_->CertPEM() + mcsPEM_; }

push::Transport FakePush::Transport() const {
  http::ClientOptions o;
  o.timeout = std::chrono::seconds(30);
  o.tls.ca_pem = RootsPEM();
  auto c = std::make_shared<http::Client>(o);
  return [c](const Context& ctx, const http::Request& req) { return c->Do(ctx, req); };
}

push::Dialer FakePush::Dialer() const {
  return [roots = RootsPEM()](const Context& ctx, std::string_view host,
                              std::uint16_t port) -> Result<std::unique_ptr<net::Conn>> {
    auto tcp = net::DialTCP(ctx, host, port);
    if (!tcp) return Fail(tcp.error());
    return webtls::ClientTLS(ctx, std::move(*tcp), host, roots);
  };
}

void FakePush::ScriptRegister3(std::vector<std::string> bodies) {
  std::lock_guard lk(mu_);
  register3_.assign(bodies.begin(), bodies.end());
}

void FakePush::ScriptRegister3Status(int status) {
  std::lock_guard lk(mu_);
  register3Status_ = status;
}

void FakePush::RefuseLogins(bool on) {
  std::lock_guard lk(mu_);
  refuse_ = on;
}

void FakePush::IgnorePings(bool on) {
  std::lock_guard lk(mu_);
  ignorePings_ = on;
}

void FakePush::ForgetDevices() {
  std::lock_guard lk(mu_);
  devices_.clear();
}

http::ServerResponse FakePush::handle(const http::ServerRequest& req) {
  std::unique_lock lk(mu_);
  const std::string project = fmt::format("/v1/projects/{}", project_.ProjectID);
  if (req.method == "POST" && req.path == "/checkin") {
    auto ids = DecodeCheckin(req.body);
    if (!ids) return http::ServerResponse::Text(400, "bad check-in");
    auto it = devices_.find(ids->androidID);
    if (it == devices_.end() || it->second != ids->securityToken) {
      ids->androidID = 1000 + next_;
      ids->securityToken = 77000 + next_++;
      devices_[ids->androidID] = ids->securityToken;
    }
    proto::Writer w;
    w.Bool(1, true);
    w.Fixed64(7, ids->androidID);
    w.Fixed64(8, ids->securityToken);
    return {.status = 200, .headers = {{"Content-Type", "application/x-protobuf"}}, .body = w.Take()};
  }
  if (req.method == "POST" && req.path == "/c2dm/register3") {
    if (register3Status_ != 200) return http::ServerResponse::Text(register3Status_, "unavailable");
    if (!register3_.empty()) {
      std::string b = register3_.front();
      register3_.pop_front();
      return http::ServerResponse::Text(200, b);
    }
    std::uint64_t id = 0, token = 0;
    if (std::sscanf(req.Header("Authorization").c_str(), "AidLogin %lu:%lu", &id, &token) != 2 ||
        !devices_.contains(id) || devices_[id] != token)
      return http::ServerResponse::Text(401, "Error=AUTHENTICATION_FAILED");
    const std::string gcm = fmt::format("gcm-{}", next_++);
    gcmDevice_[gcm] = id;
    return http::ServerResponse::Text(200, "token=" + gcm);
  }
  if (req.method == "POST" && req.path == project + "/installations") {
    if (req.Header("x-goog-api-key") != project_.APIKey) return http::ServerResponse::Text(403, "bad key");
    const json inst = json::parse(req.body, nullptr, false);
    if (!inst.is_object() || inst.value("appId", "") != project_.AppID)
      return http::ServerResponse::Text(400, "bad app ID");
    json a = {{"fid", "f"}, {"refreshToken", "r"}, {"authToken", {{"token", fmt::format("fis-{}", next_++)}}}};
    return {.status = 200, .headers = {{"Content-Type", "application/json"}}, .body = a.dump()};
  }
  if (req.method == "POST" && req.path == project + "/registrations") {
    if (!req.Header("x-goog-firebase-installations-auth").starts_with("fis-"))
      return http::ServerResponse::Text(401, "no installation");
    const json b = json::parse(req.body, nullptr, false);
    if (!b.is_object() || !b.contains("web") || !b["web"].is_object()) return http::ServerResponse::Text(400, "no web");
    const json& web = b["web"];
    Registration reg;
    reg.body = req.body;
    auto p = FromBase64URL(web.value("p256dh", ""));
    auto a = FromBase64URL(web.value("auth", ""));
    const std::string endpoint = web.value("endpoint", "");
    const auto gcm = gcmDevice_.find(endpoint.substr(endpoint.rfind('/') + 1));
    if (!p || !a || gcm == gcmDevice_.end()) return http::ServerResponse::Text(400, "bad keys or endpoint");
    reg.p256dh = *p;
    reg.auth = *a;
    reg.token = fmt::format("fcm-{}", next_++);
    regs_[reg.token] = reg;
    tokenDevice_[reg.token] = gcm->second;
    regList_.push_back(reg);
    return {.status = 200,
            .headers = {{"Content-Type", "application/json"}},
            .body = json{{"token", reg.token}}.dump()};
  }
  return http::ServerResponse::Text(404, "not found");
}

void FakePush::accept() {
  for (;;) {
    auto c = mcs_->Accept(Context::Background());
    if (!c) return;
    auto conn = std::make_shared<Conn>();
    conn->c = webtls::ServerTLS(std::move(*c), *std::static_pointer_cast<webtls::ServerConfig>(tls_));
    {
      std::lock_guard lk(mu_);
      conns_.push_back(conn);
    }
    cv_.notify_all();
    if (!tasks_.Go("fake push conn", [this, conn] { serve(conn); }, [conn] { (void)conn->c->Close(); })) {
      (void)conn->c->Close();
      return;
    }
  }
}

void FakePush::serve(std::shared_ptr<Conn> c) {
  mcs::FrameReader fr;
  std::vector<std::uint8_t> buf(16 << 10);
  bool sentVersion = false;
  auto done = [&] {
    (void)c->c->Close();
    {
      std::lock_guard lk(mu_);
      std::erase(conns_, c);
    }
    cv_.notify_all();
  };
  for (;;) {
    auto n = c->c->Read(Context::Background(), buf);
    if (!n) return done();
    fr.Feed(asText(std::span(buf).first(*n)));
    while (auto f = fr.Next()) {
      if (!*f) return done();
      const mcs::Frame& fm = **f;
      std::string reply;
      if (fm.tag == mcs::kLoginRequest) {
        auto lr = mcs::DecodeLoginRequest(fm.body);
        if (!lr) return done();
        bool ok = false;
        {
          std::lock_guard lk(mu_);
          logins_.push_back(*lr);
          auto it = devices_.find(lr->androidID);
          ok = !refuse_ && it != devices_.end() && it->second == lr->securityToken;
          if (ok) {
            c->android = lr->androidID;
            ++goodLogins_;
          }
        }
        mcs::LoginResponse resp{.id = "login"};
        if (!ok) resp.errorCode = 401;
        reply = mcs::EncodeFrame(mcs::kLoginResponse, mcs::Encode(resp));
        cv_.notify_all();
      } else if (fm.tag == mcs::kHeartbeatPing) {
        bool answer = false;
        {
          std::lock_guard lk(mu_);
          ++pings_;
          answer = !ignorePings_;
        }
        cv_.notify_all();
        if (answer) reply = mcs::EncodeFrame(mcs::kHeartbeatAck, mcs::Encode(mcs::Heartbeat{}));
      } else if (fm.tag == mcs::kHeartbeatAck) {
        {
          std::lock_guard lk(mu_);
          ++acks_;
        }
        cv_.notify_all();
      } else if (fm.tag == mcs::kIqStanza) {
        auto ids = mcs::DecodeSelectiveAck(fm.body);
        if (!ids) return done();
        {
          std::lock_guard lk(mu_);
          acked_.insert(acked_.end(), ids->begin(), ids->end());
        }
        cv_.notify_all();
      }
      if (!reply.empty()) {
        if (!sentVersion) reply.insert(reply.begin(), static_cast<char>(mcs::kVersion));
        sentVersion = true;
        if (!c->write(reply)) return done();
      }
    }
  }
}

bool FakePush::Send(const std::string& token, std::string_view payload, const std::string& persistentID) {
  std::shared_ptr<Conn> target;
  Registration reg;
  {
    std::lock_guard lk(mu_);
    auto r = regs_.find(token);
    if (r == regs_.end()) return false;
    reg = r->second;
    const std::uint64_t dev = tokenDevice_[token];
    for (const auto& c : conns_)
      if (c->android == dev) target = c;
  }
  if (!target) return false;
  auto as = EcPrivateKey::Generate();
  std::vector<std::uint8_t> salt(16);
  if (!as || !SecureRandom(salt)) return false;
  auto body = EncryptWebPush({reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()}, reg.p256dh,
                             reg.auth, *as, salt);
  if (!body) return false;
  mcs::DataMessage m{.id = persistentID,
                     .from = std::string(SenderID(project_.AppID)),
                     .category = "org.chromium.linux",
                     .persistentID = persistentID,
                     .appData = {{"content-encoding", "aes128gcm"}},
                     .rawData = std::string(asText(*body))};
  return target->write(mcs::EncodeFrame(mcs::kDataMessage, mcs::Encode(m)));
}

void FakePush::Ping() {
  std::vector<std::shared_ptr<Conn>> cs;
  {
    std::lock_guard lk(mu_);
    cs = conns_;
  }
  for (const auto& c : cs)
    if (c->android != 0) (void)c->write(mcs::EncodeFrame(mcs::kHeartbeatPing, mcs::Encode(mcs::Heartbeat{})));
}

void FakePush::Drop() {
  std::vector<std::shared_ptr<Conn>> cs;
  {
    std::lock_guard lk(mu_);
    cs = conns_;
  }
  for (const auto& c : cs) (void)c->c->Close();
}

std::vector<http::ServerRequest> FakePush::Requests() const { return http_->Requests(); }

std::vector<Registration> FakePush::Registrations() const {
  std::lock_guard lk(mu_);
  return regList_;
}

std::vector<mcs::LoginRequest> FakePush::Logins() const {
  std::lock_guard lk(mu_);
  return logins_;
}

std::vector<std::string> FakePush::Acked() const {
  std::lock_guard lk(mu_);
  return acked_;
}

int FakePush::PingsSeen() const {
  std::lock_guard lk(mu_);
  return pings_;
}

int FakePush::AcksSeen() const {
  std::lock_guard lk(mu_);
  return acks_;
}

template <typename Pred>
bool FakePush::waitFor(Pred p) const {
  std::unique_lock lk(mu_);
  return cv_.wait_for(lk, std::chrono::seconds(10), p);
}

bool FakePush::WaitLogins(std::size_t n) const { return waitFor([&] { return goodLogins_ >= n; }); }
bool FakePush::WaitPings(int n) const { return waitFor([&] { return pings_ >= n; }); }
bool FakePush::WaitAcked(std::size_t n) const { return waitFor([&] { return acked_.size() >= n; }); }
bool FakePush::WaitHeartbeatAcks(int n) const { return waitFor([&] { return acks_ >= n; }); }
bool FakePush::WaitConnections(std::size_t open) const { return waitFor([&] { return conns_.size() == open; }); }

}  // namespace platform::push::testing
