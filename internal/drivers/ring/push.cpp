#include "internal/drivers/ring/push.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <cstdlib>
#include <mutex>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/webtls/tls_conn.h"
#include "platform/file.h"
#include "platform/http/roots.h"
#include "platform/json_raw.h"
#include "platform/net/tcp.h"
#include "platform/push/receiver.h"
#include "platform/strings.h"
#include "platform/task_group.h"

namespace brivanta::drivers::ring {
namespace {

using namespace std::chrono_literals;

constexpr auto kDefaultQuiet = 2s;
constexpr auto kSeenFor = 130s;
constexpr auto kRegisterFirst = 10s;
constexpr auto kRegisterMost = 600s;
constexpr auto kRegisterTimeout = 30s;
constexpr auto kSubscribeTimeout = 60s;
constexpr auto kSessionEvery = 12h;
constexpr auto kSessionTimeout = 60s;
// A round of subscriptions that failed is made again after this wait,
// doubled after each failed round up to the most.
constexpr auto kSubscribeFirstRetry = 30s;
constexpr auto kSubscribeMostRetry = 1h;
constexpr std::size_t kRegister3Answer = 64 << 10;

// Every environment variable of PushSettings, and the field it fills.
struct EnvSetting {
  const char* name;
  std::string PushSettings::*field;
};
constexpr EnvSetting kEnv[] = {
    {"BRIVANTA_RING_PUSH_API_KEY", &PushSettings::APIKey},
    {"BRIVANTA_RING_PUSH_PROJECT", &PushSettings::ProjectID},
    {"BRIVANTA_RING_PUSH_APP_ID", &PushSettings::AppID},
    {"BRIVANTA_RING_PUSH_CHECKIN_URL", &PushSettings::CheckinURL},
    {"BRIVANTA_RING_PUSH_INSTALLATIONS_URL", &PushSettings::InstallationsURL},
    {"BRIVANTA_RING_PUSH_REGISTRATIONS_URL", &PushSettings::RegistrationsURL},
    {"BRIVANTA_RING_PUSH_SEND_URL", &PushSettings::SendURL},
    {"BRIVANTA_RING_PUSH_MCS", &PushSettings::MCS},
};

platform::push::Credentials toReceiver(const PushCredentials& c) {
  return {c.AppID, c.AndroidID, c.Endpoint, c.SecurityToken, c.Token, c.PrivateKey, c.PublicKey, c.AuthSecret};
}

PushCredentials fromReceiver(const platform::push::Credentials& c) {
  return {c.AppID, c.AndroidID, c.Endpoint, c.SecurityToken, c.Token, c.PrivateKey, c.PublicKey, c.AuthSecret};
}

// The path of a URL: from the first slash after the authority to the query.
std::string_view urlPath(std::string_view url) {
  const auto scheme = url.find("://");
  if (scheme != std::string_view::npos) url.remove_prefix(scheme + 3);
  const auto slash = url.find('/');
  if (slash == std::string_view::npos) return {};
  url.remove_prefix(slash);
  return url.substr(0, url.find_first_of("?#"));
}

// The raw text of the last member key of the object text, if any.
std::optional<std::string> member(std::string_view object, std::string_view key) {
  auto ms = platform::json::RawMembers(object);
  if (!ms) return std::nullopt;
  std::optional<std::string> out;
  for (const auto& m : *ms)
    if (m.key == key) out = std::string(m.value);
  return out;
}

// The member at a dotted path of nested objects.
std::optional<std::string> at(std::string_view object, std::initializer_list<std::string_view> path) {
  std::optional<std::string> cur(object);
  for (auto key : path) {
    cur = member(*cur, key);
    if (!cur) return std::nullopt;
  }
  return cur;
}

// The text of a JSON string value, or nothing for any other value.
std::optional<std::string> stringValue(std::string_view raw) {
  if (raw.empty() || raw.front() != '"') return std::nullopt;
  const auto j = nlohmann::json::parse(raw, nullptr, false);
  if (!j.is_string()) return std::nullopt;
  return j.get<std::string>();
}

bool isObject(std::string_view raw) { return !raw.empty() && raw.front() == '{'; }

// A signed 64-bit decimal integer, all of the text.
std::optional<std::int64_t> int64Of(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::int64_t v = 0;
  const char* end = s.data() + s.size();
  auto [p, ec] = std::from_chars(s.data(), end, v);
  if (ec != std::errc() || p != end) return std::nullopt;
  return v;
}

std::string trimQuotes(std::string_view s) {
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  return std::string(s);
}

}  // namespace

std::vector<std::string> PushSettings::Missing() const {
  std::vector<std::string> out;
  for (const auto& e : kEnv)
    if ((this->*e.field).empty()) out.emplace_back(e.name);
  return out;
}

PushSettings PushSettingsFromEnvironment() {
  PushSettings s;
  for (const auto& e : kEnv)
    if (const char* v = std::getenv(e.name); v != nullptr && *v != '\0') s.*e.field = v;
  if (const char* v = std::getenv("BRIVANTA_RING_PUSH_VAPID"); v != nullptr && *v != '\0') s.DefaultVAPID = v;
  const char* roots = std::getenv("BRIVANTA_RING_PUSH_ROOTS");
  s.RootsPEM = platform::http::TrustedRoots("BRIVANTA_RING_PUSH_ROOTS", roots != nullptr ? roots : "");
  return s;
}

std::optional<PushEvent> ParsePush(std::span<const std::uint8_t> data) {
  return ParsePush(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

std::optional<PushEvent> ParsePush(std::string_view data) {
  std::string source(data);
  // A whole push wrapped in "data" (as an object, or as the text of one).
  if (auto wrapped = member(source, "data")) {
    std::string w = *wrapped;
    if (auto s = stringValue(w)) w = *s;
    if (isObject(w) && member(w, "android_config")) source = std::move(w);
  }
  auto parsed = platform::json::RawMembers(source);
  if (!parsed) return std::nullopt;
  const auto& members = *parsed;
  // Rebuild the object with every member that holds the text of JSON
  // replaced by that JSON.
  std::string obj = "{";
  for (std::size_t i = 0; i < members.size(); ++i) {
    std::string v(members[i].value);
    if (auto s = stringValue(v); s && nlohmann::json::accept(*s)) v = platform::json::Compact(*s);
    if (i > 0) obj += ',';
    obj += nlohmann::json(members[i].key).dump();
    obj += ':';
    obj += v;
  }
  obj += '}';

  auto category = at(obj, {"android_config", "category"});
  const auto cat = category ? stringValue(*category) : std::nullopt;
  PushEvent ev;
  if (cat == "com.ring.pn.live-event.ding" || cat == "com.ring.pn.live-event.intercom") {
    ev.Kind = "ding";
  } else if (cat == "com.ring.pn.live-event.motion") {
    ev.Kind = "motion";
  } else {
    return std::nullopt;
  }
  auto id = at(obj, {"data", "device", "id"});
  if (!id) return std::nullopt;
  std::optional<std::int64_t> cam;
  if (auto s = stringValue(*id)) {
    cam = int64Of(*s);
  } else {
    cam = int64Of(*id);
  }
  if (!cam) return std::nullopt;
  ev.Camera = *cam;
  auto ding = at(obj, {"data", "event", "ding"});
  if (!ding || !isObject(*ding)) return std::nullopt;
  if (auto d = member(*ding, "id")) ev.DingID = trimQuotes(*d);
  if (auto st = member(*ding, "subtype")) ev.Subtype = stringValue(*st).value_or("");
  if (auto snap = at(obj, {"img", "snapshot_uuid"})) ev.Snapshot = stringValue(*snap).value_or("");
  return ev;
}

std::string dropDefaultVAPID(std::string_view body, std::string_view defaultKey) {
  if (defaultKey.empty()) return std::string(body);
  auto j = platform::json::ParseOrdered(body);
  if (!j || !j->is_object()) return std::string(body);
  auto web = j->find("web");
  if (web == j->end() || !web->is_object()) return std::string(body);
  auto key = web->find("applicationPubKey");
  if (key == web->end() || !key->is_string() || key->get<std::string>() != defaultKey) return std::string(body);
  web->erase(key);
  try {
    return platform::json::Marshal(*j);
  } catch (...) {
    return std::string(body);
  }
}

platform::Result<platform::http::Response> pushHTTP::Do(const platform::Context& ctx,
                                                        const platform::http::Request& req) const {
  if (req.body.empty()) return c->Do(ctx, req);
  const std::string_view path = urlPath(req.url);
  platform::http::Request r = req;
  if (path.ends_with("/registrations")) r.body = dropDefaultVAPID(req.body, defaultVAPID);
  if (!path.ends_with("/register3")) return c->Do(ctx, r);
  r.body_limit = kRegister3Answer;
  const int most = tries > 0 ? tries : 5;
  for (int used = 0;; ++used) {
    auto resp = c->Do(ctx, r);
    if (!resp || resp->status != 200) return resp;
    const std::string answer = platform::TrimSpace(resp->body);
    if (!answer.starts_with("Error=")) return resp;
    if (used >= most) return platform::Fail("Google push registration: " + answer.substr(6));
    auto slept = sleep ? sleep(ctx, 1000ms) : platform::Sleep(ctx, 1s);
    if (!slept) return platform::Fail(slept.error());
  }
}

// RegisterPush and Subscribe: the two push operations of the Ring client.
platform::Result<void> RegisterPush(Client& c, const platform::Context& ctx, const std::string& token) {
  const platform::json::Json body = {
      {"device",
       {{"metadata",
         {{"api_version", 11}, {"device_model", "Brivanta Helper"}, {"pn_dict_version", "2.0.0"}, {"pn_service", "fcm"}}},
        {"os", "android"},
        {"push_notification_token", token}}}};
  return c.Do(ctx, "PATCH", c.Cloud.ClientsAPI() + "device", &body);
}

platform::Result<void> Subscribe(Client& c, const platform::Context& ctx, std::int64_t id, bool ding, bool motion) {
  const std::string base = fmt::format("{}doorbots/{}/", c.Cloud.ClientsAPI(), id);
  if (ding) {
    if (auto r = c.Do(ctx, "POST", base + "subscribe"); !r) return r;
  }
  if (motion) return c.Do(ctx, "POST", base + "motions_subscribe");
  return {};
}

void pushFilter::Connected(platform::Clock::Time now) {
  std::lock_guard lk(mu_);
  connected_ = now;
}

std::optional<PushEvent> pushFilter::Take(std::span<const std::uint8_t> data, platform::Clock::Time now) {
  {
    std::lock_guard lk(mu_);
    if (connected_ && now - *connected_ < quiet_) return std::nullopt;
  }
  auto ev = ParsePush(data);
  if (!ev) return std::nullopt;
  std::lock_guard lk(mu_);
  std::erase_if(seen_, [&](const auto& kv) { return now - kv.second > kSeenFor; });
  const std::string key = ev->Kind + ":" + ev->DingID;
  const bool repeat = seen_.contains(key);
  if (!ev->DingID.empty()) seen_[key] = now;
  if (repeat) return std::nullopt;
  return ev;
}

// One Run's state and its tasks' bodies. The tasks borrow it: Run waits for
// them before it returns.
struct Push::Impl {
  explicit Impl(Push& p) : self(p) {}

  Push& self;
  bool offSaid = false;  // Run's task only

  // Set by Run before its tasks start.
  platform::Clock* clock = nullptr;
  std::shared_ptr<Client> c;
  // Shared with the client's session function, which may outlive Run.
  std::shared_ptr<platform::Chan<char>> kick;

  // Guards self.Creds once Run has started.
  std::mutex mu;

  void logf(const std::string& line) const {
    if (self.Logf) {
      self.Logf(line);
    } else {
      platform::DefaultLogger().Print(line);
    }
  }

  std::string token() {
    std::lock_guard lk(mu);
    return self.Creds ? self.Creds->Token : std::string();
  }

  // Waits on kick until deadline: the request taken, or nothing when the
  // deadline (or ctx) ended the wait first.
  bool kicked(const platform::Context& ctx, platform::Clock::Time deadline) {
    const auto left = deadline - clock->Now();
    if (left <= platform::Clock::Duration::zero()) return kick->TryRecv().has_value();
    auto w = platform::WithCancel(ctx);
    platform::Clock::Timer timer = clock->AfterFunc(left, w.second);
    const bool got = kick->Recv(w.first).has_value();
    w.second();
    return got;
  }

  // Tells Ring the token, again after each failure (the wait doubling from
  // 10 s to 600 s) until it works, the token is gone, or ctx ends. A new
  // token cuts a wait short and starts the waits again.
  void registerToken(const platform::Context& ctx) {
    platform::Clock::Duration wait = kRegisterFirst;
    for (;;) {
      if (ctx.Done()) return;
      const std::string tok = token();
      if (tok.empty()) return;
      auto t = platform::WithTimeout(ctx, kRegisterTimeout);
      auto r = RegisterPush(*c, t.first, tok);
      t.second();
      if (r) return;
      // Measured from the failure, so that a clock moved on while the line
      // is written does not lengthen the wait.
      const platform::Clock::Time deadline = clock->Now() + wait;
      logf(fmt::format("ring push: registering the token: {}", r.error().Text()));
      for (;;) {
        if (kicked(ctx, deadline)) {
          if (token() == tok) continue;  // the same token: keep waiting
          wait = kRegisterFirst;
          break;
        }
        if (ctx.Done()) return;
        wait = token() == tok ? std::min<platform::Clock::Duration>(wait * 2, kRegisterMost)
                              : platform::Clock::Duration(kRegisterFirst);
        break;
      }
    }
  }

  // Subscribes the chosen devices that lack a subscription. A round that
  // failed anywhere is made again after a wait (30 s, doubling to an hour),
  // for the devices still missing one, until every one holds.
  void subscribe(const platform::Context& ctx, const std::vector<std::int64_t>& ids) {
    const std::set<std::int64_t> want(ids.begin(), ids.end());
    std::set<std::int64_t> done;
    platform::Clock::Duration retry = kSubscribeFirstRetry;
    for (;;) {
      const platform::Clock::Time retryAt = clock->Now() + retry;
      auto t = platform::WithTimeout(ctx, kSubscribeTimeout);
      const bool failed = !subscribeRound(ctx, t.first, want, done);
      t.second();
      if (!failed || ctx.Done()) return;
      if (!clock->SleepUntil(ctx, retryAt)) return;
      retry = std::min<platform::Clock::Duration>(retry * 2, kSubscribeMostRetry);
    }
  }

  // One round under one time limit (ctx, within run); false when anything
  // failed. Failures are not logged once run has ended.
  bool subscribeRound(const platform::Context& run, const platform::Context& ctx, const std::set<std::int64_t>& want,
                      std::set<std::int64_t>& done) {
    auto devices = c->RingDevices(ctx);
    if (!devices) {
      if (!run.Done()) logf(fmt::format("ring push: {}", devices.error().Text()));
      return false;
    }
    bool ok = true;
    auto one = [&](const Camera& cam, bool ding, bool motion) {
      if (!want.contains(cam.ID) || done.contains(cam.ID) || (!ding && !motion)) return;
      if (auto r = Subscribe(*c, ctx, cam.ID, ding, motion); !r) {
        if (!run.Done()) logf(fmt::format("ring push: subscribing {}: {}", cam.Description, r.error().Text()));
        ok = false;
      } else {
        done.insert(cam.ID);
      }
    };
    for (const auto* list : {&devices->Doorbots, &devices->StickupCams, &devices->AuthorizedDoorbots})
      for (const Camera& cam : *list) one(cam, !cam.Subscribed, !cam.SubscribedMotions);
    for (const Camera& o : devices->Other)
      if (o.Kind == "intercom_handset_audio" || o.Kind == "intercom_handset_video") one(o, !o.Subscribed, false);
    return ok;
  }

  // A new Ring session every 12 h counted from start; each new session
  // asks for the token to be told again through the session function.
  void sessions(const platform::Context& ctx) {
    const platform::Clock::Time start = clock->Now();
    for (int n = 1;; ++n) {
      if (!clock->SleepUntil(ctx, start + n * std::chrono::duration_cast<platform::Clock::Duration>(kSessionEvery)))
        return;
      auto t = platform::WithTimeout(ctx, kSessionTimeout);
      auto r = c->Session(t.first);
      t.second();
      if (!r && !ctx.Done()) logf(fmt::format("ring push: session: {}", r.error().Text()));
    }
  }

  // The receiver's options: its HTTP client and TLS dialer, the back-off,
  // and the saved credentials.
  platform::push::Options options(const PushSettings& settings, const std::optional<PushCredentials>& creds) {
    platform::http::ClientOptions httpOpts;
    httpOpts.timeout = 30s;
    httpOpts.tls.ca_pem = settings.RootsPEM;
    auto httpc = self.HTTP ? self.HTTP : std::make_shared<const platform::http::Client>(httpOpts);
    auto ph = std::make_shared<pushHTTP>(pushHTTP{
        .c = httpc,
        .defaultVAPID = settings.DefaultVAPID,
        .sleep = [clk = clock](const platform::Context& sctx, std::chrono::milliseconds d) { return clk->Sleep(sctx, d); }});
    platform::push::Options opts;
    opts.http = [ph](const platform::Context& hctx, const platform::http::Request& r) { return ph->Do(hctx, r); };
    opts.dial = [roots = settings.RootsPEM](const platform::Context& dctx, std::string_view host, std::uint16_t port)
        -> platform::Result<std::unique_ptr<platform::net::Conn>> {
      auto tcp = platform::net::DialTCP(dctx, host, port);
      if (!tcp) return platform::Fail(tcp.error());
      return webtls::ClientTLS(dctx, std::move(*tcp), host, roots);
    };
    opts.first_backoff = 5s;
    opts.max_backoff = 300s;
    opts.clock = clock;
    if (creds) opts.creds = toReceiver(*creds);
    return opts;
  }
};

Push::Push() : impl_(std::make_unique<Impl>(*this)) {}
Push::~Push() = default;

void Push::Run(const platform::Context& ctx, std::vector<std::int64_t> ids) {
  Impl& st = *impl_;
  if (!C) return;  // no account to take pushes for
  const PushSettings settings = Settings ? *Settings : PushSettingsFromEnvironment();
  const auto missing = settings.Missing();
  const auto colon = settings.MCS.rfind(':');
  std::optional<std::int64_t> port;
  if (colon != std::string::npos) port = int64Of(std::string_view(settings.MCS).substr(colon + 1));
  if (!missing.empty() || !port || *port <= 0 || *port > 65535) {
    if (!std::exchange(st.offSaid, true))
      st.logf(missing.empty() ? std::string("ring push: off; BRIVANTA_RING_PUSH_MCS is not host:port")
                              : fmt::format("ring push: off; not set: {}", fmt::join(missing, ", ")));
    return;
  }
  const auto quiet = std::chrono::duration_cast<platform::Clock::Duration>(Quiet.count() == 0 ? kDefaultQuiet : Quiet);

  st.clock = Clock != nullptr ? Clock : &platform::SystemClock();
  st.c = C;
  auto kick = std::make_shared<platform::Chan<char>>(1);
  std::optional<PushCredentials> creds;
  {
    std::lock_guard lk(st.mu);
    creds = Creds;
    st.kick = kick;
  }
  auto again = [kick] { (void)kick->TrySend('k'); };
  C->OnSession(again);

  platform::TaskGroup tasks;
  (void)tasks.Go("ring push registrar", [&] {
    while (kick->Recv(ctx)) st.registerToken(ctx);
  });
  if (creds) again();
  platform::push::Receiver receiver({.APIKey = settings.APIKey,
                                     .ProjectID = settings.ProjectID,
                                     .AppID = settings.AppID,
                                     .CheckinURL = settings.CheckinURL,
                                     .InstallationsURL = settings.InstallationsURL,
                                     .RegistrationsURL = settings.RegistrationsURL,
                                     .SendURL = settings.SendURL,
                                     .MCSHost = settings.MCS.substr(0, colon),
                                     .MCSPort = static_cast<std::uint16_t>(*port),
                                     .DefaultVAPID = settings.DefaultVAPID},
                                    st.options(settings, creds));
  (void)tasks.Go("ring push subscribe", [&] { st.subscribe(ctx, ids); });
  (void)tasks.Go("ring push sessions", [&] { st.sessions(ctx); });
  // Its events end when it does; without its task none would ever come.
  const bool receiving = tasks.Go("ring push receiver", [&] { receiver.Run(ctx); });
  if (!receiving) st.logf("ring push: no task for the receiver; no pushes until the bridge starts again");

  pushFilter filter(quiet);
  while (receiving) {
    auto ev = receiver.Events().Recv(platform::Context::Background());
    if (!ev) break;
    std::visit(
        [&](auto& e) {
          using T = std::decay_t<decltype(e)>;
          if constexpr (std::is_same_v<T, platform::push::RetryNotice>) {
            if (!ctx.Done())
              st.logf(fmt::format("ring push: {}; again in {}", e.cause.Text(),
                                  platform::FormatDuration(std::chrono::duration_cast<std::chrono::nanoseconds>(e.wait))));
          } else if constexpr (std::is_same_v<T, platform::push::CredentialsRefused>) {
            st.logf("ring push: FCM refused the saved credentials; registering again");
          } else if constexpr (std::is_same_v<T, platform::push::Connected>) {
            filter.Connected(st.clock->Now());
            st.logf("ring push: connected");
          } else if constexpr (std::is_same_v<T, platform::push::Message>) {
            if (auto pe = filter.Take(e.data, st.clock->Now()); pe && On) On(*pe);
          } else if constexpr (std::is_same_v<T, platform::push::NewCredentials>) {
            const PushCredentials pc = fromReceiver(e.creds);
            {
              std::lock_guard lk(st.mu);
              Creds = pc;
            }
            if (Saved) Saved(pc);
            again();
          }
        },
        *ev);
  }
  tasks.Cancel();
  tasks.Wait();
}

}  // namespace brivanta::drivers::ring
