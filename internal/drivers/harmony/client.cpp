#include "internal/drivers/harmony/client.h"

#include <cmath>
#include <cstdlib>
#include <utility>

#include <fmt/format.h>

#include "internal/ui/render.h"
#include "internal/ws/url.h"
#include "platform/http/client.h"
#include "platform/json_record.h"
#include "platform/net/tcp.h"
#include "platform/strings.h"

namespace brivanta::drivers::harmony {

namespace pj = platform::json;
using nlohmann::json;
using platform::Errorf;
using platform::Fail;
using platform::Result;

const platform::Error ErrNoOrigin = platform::Error::Sentinel(
    "harmony: the hub's web-application origin isn't set (BRIVANTA_HARMONY_ORIGIN)");

namespace {

constexpr auto kProvisionLimit = std::chrono::seconds(10);
constexpr auto kDialLimit = std::chrono::seconds(10);
constexpr auto kCallLimit = std::chrono::seconds(30);
constexpr std::size_t kProvisionMax = 1 << 20;
constexpr const char* kProvisionBody = R"({"id":1,"cmd":"setup.account?getProvisionInfo","params":{}})";

constexpr pj::Field<Activity> kActivityFields[] = {
    {"id", &Activity::ID},
    {"label", &Activity::Label},
};

Result<std::string> originOf(const Client& c) {
  std::string o = c.Origin.empty() ? OriginSetting() : c.Origin;
  if (o.empty()) return Fail(ErrNoOrigin);
  return o;
}

// A number's shortest round-trip digits moved out of any exponent.
std::string plainDecimal(double d) {
  std::string s = fmt::format("{}", d);
  const auto e = s.find_first_of("eE");
  if (e == std::string::npos) {
    if (s.size() > 2 && s.ends_with(".0")) s.resize(s.size() - 2);
    return s;
  }
  const int exp = std::atoi(s.c_str() + e + 1);
  std::string mant = s.substr(0, e);
  bool neg = false;
  if (!mant.empty() && mant[0] == '-') {
    neg = true;
    mant.erase(0, 1);
  }
  const auto dot = mant.find('.');
  int point = static_cast<int>(dot == std::string::npos ? mant.size() : dot);
  if (dot != std::string::npos) mant.erase(dot, 1);
  point += exp;
  std::string out;
  if (point <= 0) {
    out = "0." + std::string(static_cast<std::size_t>(-point), '0') + mant;
  } else if (point >= static_cast<int>(mant.size())) {
    out = mant + std::string(static_cast<std::size_t>(point) - mant.size(), '0');
  } else {
    out = mant.substr(0, static_cast<std::size_t>(point)) + "." + mant.substr(static_cast<std::size_t>(point));
  }
  return neg ? "-" + out : out;
}

// A code as a whole number; 0 when it is none.
std::int64_t codeOf(const json& v) {
  const std::string s = idString(v);
  if (s.empty() || s.size() > 18) return 0;
  std::int64_t n = 0;
  std::size_t i = s[0] == '-' ? 1 : 0;
  if (i == s.size()) return 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return 0;
    n = n * 10 + (s[i] - '0');
  }
  return s[0] == '-' ? -n : n;
}

const json* member(const json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

}  // namespace

std::string OriginSetting() {
  const char* v = std::getenv("BRIVANTA_HARMONY_ORIGIN");
  return v != nullptr ? platform::TrimSpace(v) : std::string();
}

Result<Activity> Activity::fromJSON(const pj::OrderedJson& j) { return pj::DecodeRecord(j, kActivityFields); }
pj::OrderedJson Activity::toJSON() const { return pj::EncodeRecord(*this, kActivityFields); }

std::string Key(const std::string& id) { return "harmony:" + id; }

std::string idString(const json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number_unsigned()) return std::to_string(v.get<std::uint64_t>());
  if (v.is_number_integer()) return std::to_string(v.get<std::int64_t>());
  if (v.is_number_float()) {
    const double d = v.get<double>();
    if (!std::isfinite(d)) return "";
    return plainDecimal(d);
  }
  return "";
}

std::optional<std::string> digestActivity(const json& data) {
  if (!data.is_object()) return std::nullopt;
  const json* a = member(data, "activityId");
  const json* st = member(data, "activityStatus");
  const std::string id = a != nullptr ? idString(*a) : "";
  const std::string status = st != nullptr ? idString(*st) : "";
  if (status == "0") return std::string(kOff);
  if (status.empty() || status == "2") {
    if (id.empty()) return std::nullopt;
    return id;
  }
  return std::nullopt;
}

Result<Hub> decodeProvision(std::string_view body) {
  json j = json::parse(body, nullptr, false);
  const json* data = j.is_discarded() ? nullptr : member(j, "data");
  if (j.is_discarded() || !j.is_object() || (data != nullptr && !data->is_object() && !data->is_null())) {
    return Fail(Errorf("harmony: provisioning: {}", j.is_discarded() ? "the answer isn't JSON" : "unexpected answer"));
  }
  const json* remote = data != nullptr ? member(*data, "activeRemoteId") : nullptr;
  const json* server = data != nullptr ? member(*data, "discoveryServer") : nullptr;
  if (server != nullptr && !server->is_string() && !server->is_null()) {
    return Fail(Errorf("harmony: provisioning: discoveryServer isn't text"));
  }
  Hub h;
  h.RemoteID = remote != nullptr ? idString(*remote) : "";
  if (h.RemoteID.empty()) return Fail("harmony: the hub gave no remote ID");
  if (server != nullptr && server->is_string()) {
    if (auto u = ws::ParseURL(server->get<std::string>()); u) h.Domain = u->Hostname();
  }
  return h;
}

Result<std::vector<Activity>> decodeActivities(const json& data) {
  if (data.is_discarded()) return Fail("harmony: config: the answer has no data");
  const json* list = member(data, "activity");
  if (!data.is_object() && !data.is_null()) return Fail("harmony: config: the answer isn't an object");
  std::vector<Activity> out;
  if (list == nullptr || list->is_null()) return out;
  if (!list->is_array()) return Fail("harmony: config: activity isn't a list");
  for (const json& e : *list) {
    // A null entry holds no activity: left out, as one without an ID is.
    if (e.is_null()) continue;
    if (!e.is_object()) return Fail("harmony: config: an activity isn't an object");
    const json* id = member(e, "id");
    const json* label = member(e, "label");
    if (label != nullptr && !label->is_string() && !label->is_null()) {
      return Fail("harmony: config: an activity's label isn't text");
    }
    Activity a{.ID = id != nullptr ? idString(*id) : "",
               .Label = label != nullptr && label->is_string() ? label->get<std::string>() : ""};
    if (!a.ID.empty()) out.push_back(std::move(a));
  }
  return out;
}

Result<std::string> decodeCurrent(const json& data) {
  // No data is no answer: reading it as "" would turn every switch off.
  if (data.is_discarded()) return Fail("harmony: current activity: the answer has no data");
  if (!data.is_object() && !data.is_null()) return Fail("harmony: current activity: the answer isn't an object");
  const json* r = member(data, "result");
  return r != nullptr ? idString(*r) : std::string();
}

std::optional<message> decodeMessage(std::string_view text) {
  json j = json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  const json* type = member(j, "type");
  const json* data = member(j, "data");
  if (type != nullptr && !type->is_string() && !type->is_null()) return std::nullopt;
  const json* msg = member(j, "msg");
  if (msg != nullptr && !msg->is_string() && !msg->is_null()) return std::nullopt;
  message m;
  // A reply without "data" is kept apart from one whose data is null: there
  // is nothing in it to read.
  m.data = data != nullptr ? *data : json(json::value_t::discarded);
  const std::string t = type != nullptr && type->is_string() ? type->get<std::string>() : "";
  if (t == "connect.stateDigest?notify" || t == "harmony.engine?startActivityFinished") {
    m.notification = true;
    m.activity = digestActivity(m.data);
    return m;
  }
  const json* id = member(j, "id");
  m.id = id != nullptr ? idString(*id) : "";
  if (m.id.empty()) return std::nullopt;
  const json* code = member(j, "code");
  if (const std::int64_t c = code != nullptr ? codeOf(*code) : 0; c >= 300) {
    m.err = Errorf("harmony: hub said {} {}", c, msg != nullptr && msg->is_string() ? msg->get<std::string>() : "");
  }
  return m;
}

Result<Hub> Client::Provision(const platform::Context& ctx) const {
  auto origin = originOf(*this);
  if (!origin) return Fail(origin.error());
  auto [pctx, cancel] = platform::WithTimeout(ctx, kProvisionLimit);
  platform::http::Request req;
  req.method = "POST";
  req.url = "http://" + platform::net::JoinHostPort(Host, static_cast<std::uint16_t>(Port)) + "/";
  req.headers = {{"Origin", *origin}, {"Content-Type", "application/json"}, {"Accept", "utf-8"}};
  req.body = kProvisionBody;
  req.body_limit = kProvisionMax;
  const platform::http::Client& http = HTTP != nullptr ? *HTTP : platform::http::LocalClient(kProvisionLimit);
  auto resp = http.Do(pctx, req);
  cancel();
  if (!resp) return Fail(resp.error());
  if (resp->status != 200) return Fail(Errorf("harmony: provisioning: {}", resp->Status()));
  if (resp->truncated) return Fail("harmony: provisioning: the answer is too long");
  return decodeProvision(resp->body);
}

Result<std::shared_ptr<Session>> Client::Connect(const platform::Context& ctx, const std::string& remoteID,
                                                 const std::string& domain) const {
  auto origin = originOf(*this);
  if (!origin) return Fail(origin.error());
  const std::string url = "ws://" + platform::net::JoinHostPort(Host, static_cast<std::uint16_t>(Port)) +
                          "/?domain=" + ui::queryEscape(domain) + "&hubId=" + ui::queryEscape(remoteID);
  const ws::Headers headers = {{"Origin", {*origin}}};
  auto [dctx, cancel] = platform::WithTimeout(ctx, kDialLimit);
  auto conn = Dial ? Dial(dctx, url, headers) : ws::Conn::Dial(dctx, url, headers);
  cancel();
  if (!conn) return Fail(conn.error());
  return std::make_shared<Session>(std::move(*conn), Hub{.RemoteID = remoteID, .Domain = domain});
}

Session::Session(std::unique_ptr<ws::Conn> conn, Hub hub) : conn_(std::move(conn)), hub_(std::move(hub)) {}

Result<json> Session::Call(const platform::Context& ctx, const std::string& command, const json& params) {
  auto queue = std::make_shared<platform::Chan<reply>>(1);
  std::string id;
  {
    std::lock_guard lk(mu_);
    if (done_) return Fail(ws::ErrClosed);
    id = std::to_string(++next_);
    pending_[id] = queue;
  }
  struct unregister {
    Session* s;
    std::string id;
    ~unregister() {
      std::lock_guard lk(s->mu_);
      s->pending_.erase(id);
    }
  } gone{this, id};
  // nlohmann's object keeps its keys sorted, as the hub is sent them.
  const json frame = {{"hbus", {{"cmd", command}, {"id", id}, {"params", params}}},
                      {"hubId", hub_.RemoteID},
                      {"timeout", 30}};
  auto [cctx, cancel] = platform::WithTimeout(ctx, kCallLimit);
  if (auto w = conn_->WriteText(cctx, frame.dump()); !w) {
    cancel();
    return Fail(w.error());
  }
  auto r = queue->Recv(cctx);
  cancel();
  if (!r) return Fail(r.error());
  if (r->err) return Fail(*r->err);
  return std::move(r->data);
}

Result<std::vector<Activity>> Session::Activities(const platform::Context& ctx) {
  auto data = Call(ctx, "vnd.logitech.harmony/vnd.logitech.harmony.engine?config", {{"verb", "get"}});
  if (!data) return Fail(data.error());
  return decodeActivities(*data);
}

Result<std::string> Session::Current(const platform::Context& ctx) {
  auto data = Call(ctx, "vnd.logitech.harmony/vnd.logitech.harmony.engine?getCurrentActivity",
                   {{"format", "json"}, {"verb", "get"}});
  if (!data) return Fail(data.error());
  return decodeCurrent(*data);
}

Result<void> Session::Start(const platform::Context& ctx, const std::string& activityID) {
  auto data = Call(ctx, "harmony.activityengine?runactivity",
                   {{"activityId", activityID}, {"args", {{"rule", "start"}}}, {"async", "true"}, {"timestamp", 0}});
  if (!data) return Fail(data.error());
  return {};
}

Result<void> Session::Read(const std::function<void(const std::string&)>& onActivity) {
  for (;;) {
    auto m = conn_->Read(platform::Context::Background());
    if (!m) {
      fail();
      return Fail(m.error());
    }
    auto msg = decodeMessage(m->Text());
    if (!msg) continue;
    if (msg->notification) {
      if (msg->activity && onActivity) onActivity(*msg->activity);
      continue;
    }
    std::shared_ptr<platform::Chan<reply>> q;
    {
      std::lock_guard lk(mu_);
      auto it = pending_.find(msg->id);
      if (it != pending_.end()) q = it->second;
    }
    if (q) (void)q->TrySend(reply{.data = std::move(msg->data), .err = std::move(msg->err)});
  }
}

void Session::fail() {
  std::lock_guard lk(mu_);
  done_ = true;
  for (auto& [id, q] : pending_) (void)q->TrySend(reply{.data = {}, .err = ws::ErrClosed});
}

Result<void> Session::Ping() { return conn_->Ping(platform::Context::Background()); }

Result<void> Session::Close() { return conn_->Close(); }

}  // namespace brivanta::drivers::harmony
