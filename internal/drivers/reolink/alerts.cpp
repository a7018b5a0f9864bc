#include "internal/drivers/reolink/alerts.h"

#include <array>
#include <cstdlib>
#include <cstddef>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include <fmt/core.h>

#include "internal/accounts/accounts.h"
#include "internal/drivers/reolink/account.h"
#include "internal/drivers/reolink/cams.h"
#include "internal/drivers/reolink/recording.h"
#include "internal/reolink/alarms.h"
#include "platform/hex.h"
#include "platform/net/capped.h"
#include "platform/net/tcp.h"
#include "platform/random.h"

namespace brivanta::drivers::reolink {

namespace {

namespace http = platform::http;
using platform::net::Addr;

// A webhook post's largest body.
constexpr std::size_t kHookBody = 64 * 1024;
constexpr std::string_view kHookPath = "/reolink/";

void say(const platform::LogFunc& logf, const std::string& line) {
  if (logf) logf(line);
}

// Listens on port of every interface: IPv6 and IPv4 together, or IPv4
// alone where the system has no IPv6.
platform::Result<std::unique_ptr<platform::net::Listener>> listenEverywhere(std::uint16_t port) {
  auto l = platform::net::ListenTCP(Addr{platform::net::IP::V6Any(), port});
  if (l) return l;
  auto v4 = platform::net::ListenTCP(Addr{platform::net::IP::V4Any(), port});
  if (v4) return v4;
  return platform::Fail(l.error());
}

// Whether any saved record mails this key.
bool savedMailKey(const std::string& dir, std::string_view key) {
  auto lock = accounts::Lock::Take(dir);
  if (!lock) return false;
  auto a = accounts::Load(dir);
  if (!a) return false;
  for (const auto& r : savedList(*a)) {
    if (textOf(r.Mail) == key) return true;
  }
  return false;
}

http::ServerResponse textAnswer(int status, std::string_view text) {
  return http::ServerResponse::Text(status, std::string(text) + "\n");
}

// The answer to a request for an unknown hook or with another method than
// POST, or none: what is asked is checked before what is sent, also when
// the body is too long to read.
template <typename Keys>
std::optional<http::ServerResponse> hookRefusal(const Keys& keys, const http::ServerRequest& req) {
  const std::string_view path = req.path;
  if (!path.starts_with(kHookPath) || !keys.contains(path.substr(kHookPath.size()))) {
    return textAnswer(404, "404 page not found");
  }
  if (req.method != "POST") return textAnswer(405, "POST only");
  return std::nullopt;
}

}  // namespace

std::string randomHex(std::size_t bytes) {
  std::vector<std::uint8_t> b(bytes);
  // No secure randomness: nothing is safe to do.
  if (auto r = platform::SecureRandom(b); !r) std::abort();
  return platform::HexEncode(b);
}

std::string newHookKey() { return randomHex(16); }

std::string reolinkHookURL(const platform::net::IP& local, std::string_view key) {
  const platform::net::IP ip = local.Unmap();
  const std::string host = ip.Is6() ? "[" + ip.String() + "]" : ip.String();
  return fmt::format("http://{}:{}{}{}", host, kHookPort, kHookPath, key);
}

bool ourHook(std::string_view url) {
  for (char c : url) {
    if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f) return false;
  }
  constexpr std::string_view kScheme = "http://";
  if (!url.starts_with(kScheme)) return false;
  url.remove_prefix(kScheme.size());
  const std::size_t end = url.find_first_of("/?#");
  std::string_view host = url.substr(0, end);
  const std::string_view path = end == std::string_view::npos ? std::string_view() : url.substr(end);
  if (const std::size_t at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
  std::size_t colon = host.rfind(':');
  if (colon == std::string_view::npos) return false;
  if (host.starts_with('[')) {
    const std::size_t close = host.find(']');
    if (close == std::string_view::npos || colon != close + 1) return false;
  } else if (host.find(':') != colon) {
    return false;  // a bare IPv6 address: not a URL
  }
  if (host.find('[', 1) != std::string_view::npos) return false;
  return host.substr(colon + 1) == std::to_string(kHookPort) && path.starts_with(kHookPath);
}

bool ourMail(const rl::Email& e) {
  if (e.Port != kMailPort) return false;
  const std::string at = "@" + std::string(kMailDomain);
  return e.To[0].ends_with(at) || e.User.ends_with(at);
}

mailbox reolinkMailbox(camTable mails, std::string dir, platform::LogFunc logf) {
  auto table = std::make_shared<const camTable>(std::move(mails));
  mailbox m;
  m.known = [table, dir](std::string_view box) {
    if (table->contains(box)) return true;
    return !box.empty() && savedMailKey(dir, box);
  };
  m.deliver = [table, logf](const mailin::Mail& mail) {
    for (const auto& box : mail.To) {
      auto it = table->find(box);
      if (it == table->end()) {
        say(logf,
            "reolink: a camera set up since the start mailed the helper; restart the helper so Home hears of its "
            "motion");
        continue;
      }
      say(logf, fmt::format("{}: mailed of motion", it->second->String()));
      it->second->Push(rl::Event{.Motion = true});
    }
  };
  return m;
}

http::Handler reolinkHooks(camTable hooks, platform::LogFunc logf) {
  auto table = std::make_shared<const camTable>(std::move(hooks));
  return [table, logf](const http::ServerRequest& req) -> http::ServerResponse {
    if (auto refused = hookRefusal(*table, req)) return *refused;
    const std::shared_ptr<Accessory>& a = table->find(std::string_view(req.path).substr(kHookPath.size()))->second;
    auto ev = rl::ParseWebhook(req.body, a->UID());
    if (!ev) {
      say(logf, fmt::format("{}: {}", a->String(), ev.error().Text()));
      return textAnswer(400, "bad post");
    }
    if (ev->Motion || ev->Doorbell) say(logf, fmt::format("{}: woke for motion", a->String()));
    a->Push(*ev);
    return http::ServerResponse::Text(200, "OK");
  };
}

http::ServerOptions hookServerOptions(const camTable& hooks) {
  http::ServerOptions opts;
  opts.read_header_timeout = std::chrono::seconds(10);
  opts.idle_timeout = std::chrono::seconds(120);
  opts.max_body_bytes = kHookBody;
  auto keys = std::make_shared<std::set<std::string, std::less<>>>();
  for (const auto& [key, cam] : hooks) keys->insert(key);
  opts.too_large = [keys](const http::ServerRequest& req) {
    if (auto refused = hookRefusal(*keys, req)) return *refused;
    return textAnswer(413, "too long");
  };
  // A camera wakes, posts once and goes back to sleep: 32 connections at
  // once and 8 from one address are room for many. A connection that has
  // posted to a camera's hook is kept; any other gives way to a newer one
  // when the port is full, so strangers that connect and say nothing (or
  // say it slowly) cannot keep the cameras out.
  opts.max_connections = 32;
  opts.max_connections_per_peer = 8;
  opts.pool = platform::net::ListenersPool();
  opts.credential = [keys](const http::ServerRequest& req) {
    std::string_view path = req.path;
    return path.starts_with(kHookPath) && keys->contains(path.substr(kHookPath.size()));
  };
  return opts;
}

void serveReolinkHooks(const platform::Context& ctx, camTable hooks, platform::LogFunc logf,
                       platform::TaskGroup& tasks, std::uint16_t port) {
  if (hooks.empty()) return;
  auto l = listenEverywhere(port);
  if (!l) {
    say(logf, fmt::format("reolink: can't hear cameras waking for motion: {}", l.error().Text()));
    return;
  }
  const std::size_t n = hooks.size();
  std::shared_ptr<http::Server> srv =
      http::Server::Start(std::move(*l), reolinkHooks(hooks, logf), hookServerOptions(hooks));
  // Without the task that closes it the server would outlive the bridge, and
  // its waiter with it; without the waiter it would run unwatched: either
  // way it is closed at once.
  const bool serving = tasks.Go("reolink hooks", [ctx, srv, logf] {
    auto r = srv->Wait();
    if (!r && !ctx.Done() && !platform::Is(r.error(), http::ErrServerClosed)) {
      say(logf, fmt::format("reolink: {}", r.error().Text()));
    }
  }) && tasks.Go("reolink hooks close", [ctx, srv] {
    ctx.Wait();
    srv->Close();
  });
  if (!serving) {
    srv->Close();
    say(logf, "reolink: can't hear cameras waking for motion: no task could be started for it");
    return;
  }
  say(logf, fmt::format("reolink: listening on TCP port {} for {} camera(s) waking for motion", port, n));
}

void serveReolinkMail(const platform::Context& ctx, const std::string& dir, camTable mails, platform::LogFunc logf,
                      platform::TaskGroup& tasks, std::uint16_t port, platform::Clock* clock) {
  auto a = accounts::Load(dir);
  if (!a || savedList(*a).empty()) return;
  auto pw = mailPassword(dir);
  if (!pw) {
    say(logf, fmt::format("reolink: can't take cameras' motion mails: {}", pw.error().Text()));
    return;
  }
  auto l = listenEverywhere(port);
  if (!l) {
    say(logf, fmt::format("reolink: can't take cameras' motion mails: {}", l.error().Text()));
    return;
  }
  say(logf, fmt::format("reolink: taking mail on TCP port {} for {} camera(s) that mail of motion", port,
                        mails.size()));
  std::shared_ptr<platform::net::Listener> ln = std::move(*l);
  (void)tasks.Go("reolink mail", [ctx, dir, mails = std::move(mails), logf, ln, clock, pw = std::move(*pw)] {
    mailin::Server s;
    s.Domain = std::string(kMailDomain);
    mailbox m = reolinkMailbox(mails, dir, logf);
    s.Known = std::move(m.known);
    s.Deliver = std::move(m.deliver);
    s.Logf = logf;
    s.Password = pw;
    s.Clock = clock;
    s.Pool = platform::net::ListenersPool();
    auto r = s.Serve(ctx, *ln);
    if (!r && !ctx.Done()) say(logf, fmt::format("reolink: {}", r.error().Text()));
  });
}

}  // namespace brivanta::drivers::reolink
