#include "internal/drivers/simplisafe/events.h"

#include <algorithm>
#include <atomic>
#include <charconv>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/drivers/simplisafe/hap.h"
#include "internal/webtls/tls_conn.h"
#include "platform/json.h"
#include "platform/json_record.h"
#include "platform/net/tcp.h"
#include "platform/rfc3339.h"
#include "platform/strings.h"
#include "platform/task_group.h"

namespace brivanta::drivers::simplisafe {

namespace {

namespace pj = platform::json;
using platform::Context;
using platform::Error;
using platform::Fail;
using platform::Result;
using namespace std::chrono_literals;

constexpr auto kDialLimit = 20s;
constexpr auto kWatchTick = 55s;
constexpr auto kQuiet = 137500ms;
constexpr auto kFirstWait = 5s;
constexpr auto kLongestWait = 300s;
constexpr auto kLongSession = 600s;

struct hostPort {
  std::string host;
  std::uint16_t port = 0;
};

std::optional<std::uint16_t> portIn(std::string_view s) {
  std::uint16_t p = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), p);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size() || p == 0) return std::nullopt;
  return p;
}

// Where host:port is dialled: the first "HOST:PORT:TO-HOST:TO-PORT" entry
// for it, else host:port itself.
hostPort routeFor(const std::vector<std::string>& connectTo, const std::string& host, std::uint16_t port) {
  for (const std::string& e : connectTo) {
    const std::size_t a = e.find(':');
    const std::size_t b = a == std::string::npos ? a : e.find(':', a + 1);
    const std::size_t z = e.rfind(':');
    if (b == std::string::npos || z <= b) continue;
    if (!platform::EqualFoldASCII(std::string_view(e).substr(0, a), host)) continue;
    if (portIn(std::string_view(e).substr(a + 1, b - a - 1)) != port) continue;
    auto to = portIn(std::string_view(e).substr(z + 1));
    if (!to) continue;
    return {e.substr(b + 1, z - b - 1), *to};
  }
  return {host, port};
}

std::string identify(const std::string& token, std::int64_t user, std::chrono::system_clock::time_point now) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  const auto secs = std::chrono::floor<std::chrono::seconds>(now);
  pj::OrderedJson m = pj::OrderedJson::object();
  m["data"] = {{"auth", {{"schema", "bearer"}, {"token", token}}}, {"join", {fmt::format("uid:{}", user)}}};
  m["datacontenttype"] = "application/json";
  m["id"] = fmt::format("ts:{}", ms);
  m["source"] = kUserAgent;
  m["specversion"] = "1.0";
  // UTC to the millisecond, always three digits: "2026-10-17T19:42:00.050Z".
  std::string at = platform::FormatRFC3339(secs);
  at.pop_back();
  m["time"] = fmt::format("{}.{:03d}Z", at, static_cast<int>(((ms % 1000) + 1000) % 1000));
  m["type"] = "com.simplisafe.connection.identify";
  return pj::Marshal(m);
}

}  // namespace

Dialer DefaultDialer(const Endpoints& cloud, platform::Clock* clock) {
  return [connectTo = cloud.ConnectTo, roots = cloud.RootsPEM, clock](
             const Context& ctx, const std::string& url, const ws::Headers& headers) -> Result<std::shared_ptr<ws::Conn>> {
    auto u = ws::ParseURL(url);
    if (!u) return Fail(u.error());
    if (u->Scheme != "wss") return Fail(platform::Errorf("ws: scheme {}", platform::Quote(u->Scheme)));
    const std::string host = u->Hostname();
    std::uint16_t port = 443;
    if (!u->Port().empty()) {
      auto p = portIn(u->Port());
      if (!p) return Fail(platform::Errorf("ws: port {}", platform::Quote(u->Port())));
      port = *p;
    }
    const hostPort to = routeFor(connectTo, host, port);
    auto tcp = platform::net::DialTCP(ctx, to.host, to.port);
    if (!tcp) return Fail(tcp.error());
    auto tls = webtls::ClientTLS(ctx, std::move(*tcp), host, roots);
    if (!tls) return Fail(tls.error());
    std::unique_ptr<platform::Stream> stream = std::move(*tls);
    auto c = ws::Conn::Client(ctx, stream, *u, headers, clock);
    if (!c) {
      (void)stream->Close();
      return Fail(c.error());
    }
    return std::shared_ptr<ws::Conn>(std::move(*c));
  };
}

Error Listen(const Context& ctx, Client& c, const ListenConfig& cfg) {
  platform::Clock& clock = cfg.clock ? *cfg.clock : platform::SystemClock();
  auto user = c.UserID(ctx);
  if (!user) return user.error();
  auto token = c.AccessToken(ctx);
  if (!token) return token.error();

  std::shared_ptr<ws::Conn> conn;
  {
    auto [dctx, cancel] = platform::WithCancel(ctx);
    auto overran = std::make_shared<std::atomic<bool>>(false);
    const platform::Clock::Timer limit = clock.AfterFunc(kDialLimit, [overran, cancel = cancel] {
      *overran = true;
      cancel();
    });
    const Dialer dial = cfg.dial ? cfg.dial : DefaultDialer(c.Cloud(), &clock);
    auto d = dial(dctx, c.Cloud().Socket, {{"User-Agent", {std::string(kUserAgent)}}});
    cancel();
    // The limit ends the dial by cancelling it; told as a cancellation, the
    // failure would pass for the bridge stopping and go unlogged.
    if (!d && *overran && !ctx.Done() && platform::Is(d.error(), platform::ErrCanceled)) {
      return platform::ErrDeadlineExceeded;
    }
    if (!d) return d.error();
    conn = std::move(*d);
  }
  // Ending the context closes the connection, which ends the read below.
  const std::uint64_t onDone = ctx.OnDone([conn] { (void)conn->Close(); });
  struct closer {
    const Context& ctx;
    std::uint64_t id;
    std::shared_ptr<ws::Conn> conn;
    ~closer() {
      ctx.StopCallback(id);
      (void)conn->Close();
    }
  } closeAtEnd{ctx, onDone, conn};

  if (auto w = conn->WriteText(ctx, identify(*token, *user, clock.Wall())); !w) return w.error();

  std::atomic<bool> quiet{false};
  auto [wctx, stopWatch] = platform::WithCancel(ctx);
  platform::TaskGroup watch;
  const bool watched = watch.Go("simplisafe event socket watchdog", [&, wctx = wctx] {
    // Silence runs from the latest frame's own time (the opening before
    // any), not from the tick that first saw it: that would add up to a
    // tick to every verdict.
    for (;;) {
      if (!clock.Sleep(wctx, kWatchTick)) return;
      if (clock.Wall() - conn->LastRead() > kQuiet) {
        quiet = true;
        (void)conn->Close();
        return;
      }
      if (!conn->Ping(wctx)) {
        (void)conn->Close();
        return;
      }
    }
  });
  // Unwatched, a socket gone silent would be read from for good.
  if (!watched) return Error("simplisafe: no task could be started to watch the event socket");
  struct stopper {
    platform::CancelFunc& stop;
    platform::TaskGroup& watch;
    ~stopper() {
      stop();
      watch.Wait();
    }
  } stopAtEnd{stopWatch, watch};

  for (;;) {
    auto m = conn->Read(ctx);
    if (!m) {
      if (auto err = ctx.Err()) return *err;
      if (quiet) return Error("simplisafe: the event socket went quiet");
      if (platform::Is(m.error(), ws::ErrClosed)) return Error("simplisafe: the event socket was closed");
      return m.error();
    }
    std::string type, source, data;
    if (!pj::DecodeText(m->Text(), {{"type", &type}, {"source", &source}, {"data", pj::RawText{&data}}})) continue;
    if (type.ends_with(".subscribed")) {
      if (cfg.onSubscribed) cfg.onSubscribed();
      continue;
    }
    if (source != "messagequeue" || data.empty()) continue;
    auto e = decodeEvent(data);
    if (!e) continue;
    if (cfg.onEvent) cfg.onEvent(*e);
  }
}

void ListenAll(const Context& ctx, Client& c, const Dialer& dial, const std::vector<std::shared_ptr<System>>& systems,
               const platform::LogFunc& logf, platform::Clock* clockp) {
  platform::Clock& clock = clockp ? *clockp : platform::SystemClock();
  std::chrono::seconds delay = kFirstWait;
  while (!ctx.Done()) {
    const auto start = clock.Now();
    const Error err = Listen(ctx, c,
                             {.dial = dial,
                              .onEvent =
                                  [&](const Event& e) {
                                    for (const auto& s : systems) s->Event(e);
                                  },
                              .onSubscribed =
                                  [&] {
                                    for (const auto& s : systems) s->wake();
                                  },
                              .clock = &clock});
    if (ctx.Done()) return;
    const std::chrono::seconds wait = clock.Now() - start > kLongSession ? kFirstWait : delay;
    if (logf && !platform::Is(err, platform::ErrCanceled)) {
      logf(fmt::format("simplisafe: event socket: {}; again in {}", err.Text(), platform::FormatDuration(wait)));
    }
    if (!clock.Sleep(ctx, wait)) return;
    delay = std::min<std::chrono::seconds>(wait * 2, kLongestWait);
  }
}

}  // namespace brivanta::drivers::simplisafe
