// The web page's start from the serve loop.
#include "cmd/brivanta-server/web_start.h"

#include <fmt/format.h>
#include <unistd.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>

#include "cmd/brivanta-server/bridge_start.h"
#include "cmd/brivanta-server/catalogue.h"
#include "cmd/brivanta-server/device_settings.h"
#include "cmd/brivanta-server/update.h"
#include "cmd/brivanta-server/version.h"
#include "cmd/brivanta-server/web.h"
#include "cmd/brivanta-server/web_integrations.h"
#include "cmd/brivanta-server/web_providers.h"
#include "internal/bridge/bridge.h"
#include "internal/discover/discoverer.h"
#include "internal/health/registry.h"
#include "internal/helper/helper.h"
#include "internal/helper/hooks.h"
#include "internal/helper/timers.h"
#include "pellow/identity/setup_code.h"
#include "internal/ui/api.h"
#include "internal/ui/apps.h"
#include "internal/ui/command.h"
#include "internal/ui/push.h"
#include "internal/ui/render.h"
#include "internal/ui/server.h"
#include "internal/ui/settings.h"
#include "internal/ui/store.h"
#include "internal/webtls/sniff.h"
#include "internal/webtls/tcp.h"
#include "platform/clock.h"
#include "platform/code_pages.h"
#include "platform/file_limit.h"
#include "platform/http/server.h"
#include "platform/net/capped.h"
#include "platform/net/first_byte.h"
#include "platform/task_group.h"

namespace brivanta {

namespace {

constexpr std::size_t kSnapshotUpload = 30u << 20;
constexpr std::size_t kBodyDefault = 8u << 20;
// How often the memory that bursts of requests leave is looked at.
constexpr auto kTrimEvery = std::chrono::seconds(20);

// The path of the running program, or empty.
std::string executablePath() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : p.string();
}

// Listens on "host:port", "[v6]:port" or ":port" (every address, IPv6 and
// IPv4 together where the system has IPv6). A browser or an app speaks
// first, so the system holds each connection until its first bytes are in:
// one connected per request would otherwise often be accepted before them
// and cost the first-byte poller two wake-ups.
platform::Result<std::unique_ptr<platform::net::Listener>> listenWeb(std::string_view text) {
  const auto listenAt = [](const platform::net::Addr& a) {
    return webtls::ListenTCP(a, {.clients_speak_first = true});
  };
  if (auto a = platform::net::Addr::Parse(text)) return listenAt(*a);
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return platform::Fail(fmt::format("listen tcp {}: missing port in address", text));
  const std::string_view host = text.substr(0, colon), digits = text.substr(colon + 1);
  unsigned port = 0;
  if (digits.empty() || digits.size() > 5 ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
      (port = static_cast<unsigned>(std::stoul(std::string(digits)))) > 65535) {
    return platform::Fail(fmt::format("listen tcp {}: invalid port", text));
  }
  const auto p = static_cast<std::uint16_t>(port);
  if (host == "localhost") return listenAt({platform::net::IP::V4(127, 0, 0, 1), p});
  if (!host.empty()) return platform::Fail(fmt::format("listen tcp {}: not an address", text));
  auto l = listenAt({platform::net::IP::V6Any(), p});
  if (l) return l;
  return listenAt({platform::net::IP::V4Any(), p});
}

// The web port's caps on connections. Each one it lets in holds up to
// three descriptors (its socket, the socket's wake-up and a request's
// context) and, once past its first byte, a thread. A reserve of descriptors
// stays out of its reach, whatever the limit, for what must not fail when
// the port is under attack: HomeKit and Matter sockets, state saves, driver
// connections. 16 from one host leave a browser (six at a time) and the app
// room, while five hostile hosts take at most 80; 128 in all keep the port's
// threads and descriptors (under 400) well within a small machine's means.
// IPv6 clients count by their /64, which a host can make up addresses in at
// will: the LAN's IPv6 browsers share one host's 16. A connection that has
// brought a signed-in request is kept; when the port is full any other
// gives way to a newer one, so many hosts that connect and say nothing (or
// say it slowly) cannot keep a user out, and the program's listeners share
// one pool of places.
constexpr std::size_t kWebPerPeer = 16;
constexpr std::size_t kWebTotal = 128;
constexpr std::uint64_t kDescriptorReserve = 384;
constexpr std::uint64_t kDescriptorsPerConn = 3;

platform::net::Caps webCaps() {
  const std::uint64_t limit = platform::FileLimit();
  const std::uint64_t room = limit > kDescriptorReserve ? (limit - kDescriptorReserve) / kDescriptorsPerConn : 0;
  return {.total = static_cast<std::size_t>(std::clamp<std::uint64_t>(room, kWebPerPeer, kWebTotal)),
          .per_peer = kWebPerPeer,
          .pool = platform::net::ListenersPool()};
}

// The web listener with its caps, and the wait for each client's first byte
// that sorts HTTPS from plain HTTP (plain HTTP only without a certificate).
platform::Result<std::unique_ptr<platform::net::Listener>> listenGuarded(
    std::unique_ptr<platform::net::Listener> tcp, const webtls::Cert* cert, const platform::LogFunc& logf) {
  auto capped = platform::net::CapConnections(std::move(tcp), webCaps());
  if (cert != nullptr) {
    auto tls = cert->Config();
    if (tls) return webtls::Sniff(std::move(capped), *tls);
    logf(fmt::format("{}; the web page is plain HTTP only", tls.error().Text()));
  }
  auto plain = platform::net::AwaitFirstByte(std::move(capped), webtls::kFirstByteWait);
  if (!plain) return platform::Fail(plain.error());
  return std::unique_ptr<platform::net::Listener>(std::move(*plain));
}

// A HomeKit server's setup URI, from its own code, category and setup ID.
std::string setupURI(bridge::Bridge& b) {
  const auto& s = b.Server();
  return pellow::identity::SetupURI(s.Code, s.Category, s.SetupID);
}

// The push client as the web page's notification routes use it; copies of
// the client share its saved topic.
std::shared_ptr<ui::PushDevices> pushDevices(const helper::Push& client) {
  auto p = std::make_shared<helper::Push>(client);
  auto d = std::make_shared<ui::PushDevices>();
  d->Schedule = [p](const platform::Context& ctx, const std::vector<helper::PushSchedule>& list) {
    return p->Schedule(ctx, list);
  };
  d->Send = [p](const platform::Context& ctx, const std::string& message, const std::string& collapse) {
    return p->Send(ctx, message, collapse);
  };
  d->Subscribe = [p](const platform::Context& ctx, const std::string& device,
                     const std::optional<helper::Topic>& topic) { return p->Subscribe(ctx, device, topic); };
  d->Unsubscribe = [p](const platform::Context& ctx, const std::string& device) {
    return p->Unsubscribe(ctx, device);
  };
  return d;
}

// The Config's bindings of the running parts: status, pairing codes, hooks,
// push, the updater.
void bindRunning(ui::Config& cfg, const uiRun& run) {
  cfg.Status = run.status;
  cfg.Summary = run.summary;
  if (helper::Helper* h = run.helper) {
    cfg.Helper = [h] { return h->Snapshot(); };
    cfg.Cancel = [h](int n) { return h->Get<helper::TimerKind>().Cancel(n); };
    cfg.CallHook = [h](const std::string& token, ui::Clock::time_point now) -> std::pair<int, bool> {
      const auto [n, pressed] = h->Get<helper::HookKind>().CallHook(token, now);
      return {static_cast<int>(n), pressed};
    };
  }
  cfg.PairCodes = run.pairCodes;
  if (run.push) cfg.Push = pushDevices(*run.push);
  cfg.MatterCode = [su = run.su]() -> platform::Result<ui::CodeAndQR> {
    auto codes = su.Codes();
    if (!codes) return platform::Fail(codes.error());
    return ui::CodeAndQR{codes->Manual, codes->QR};
  };
  cfg.OpenMatterPairing = run.openPairing;
  if (const bridgeRun* b = run.bridge; b != nullptr && b->b) {
    cfg.BridgeCode = [b]() -> platform::Result<ui::CodeAndQR> {
      return ui::CodeAndQR{b->b->Server().Code, setupURI(*b->b)};
    };
    if (!b->children.empty() || !b->cams.empty()) {
      cfg.CameraCodes = [b] {
        std::vector<ui::CameraCode> codes;
        for (const childServed& c : b->children) {
          codes.push_back({.Name = c.b->Server().Name, .Text = setupURI(*c.b), .Paired = c.b->Paired(), .Bridge = true});
        }
        for (const served& c : b->cams) {
          codes.push_back({.Name = c.b->Server().Name, .Text = setupURI(*c.b), .Paired = c.b->Paired(), .Bridge = false});
        }
        return codes;
      };
    }
  }
  if (const bridgeRun* b = run.bridge; b != nullptr) {
    for (const auto& m : programBuiltins()) {
      if (!m.CameraSettings) continue;
      if (auto p = m.CameraSettings(b->accs)) {
        cfg.CameraSettings = std::move(p);
        break;
      }
    }
  }
  if (const bridgeRun* b = run.bridge; b != nullptr && b->health) {
    cfg.RestartDriver = [b](const std::string& name) { return b->health->Restart(name); };
  }
  if (discover::Discoverer* d = run.disc) {
    cfg.Discovered = [d] { return d->Snapshot(); };
    cfg.Scan = [d] { d->ScanNow(); };
  }
  if (std::shared_ptr<const update::Updater> u = run.update) {
    cfg.Update = [u] { return u->state(); };
    cfg.CheckUpdate = [u] { return u->now(platform::Context::Background()); };
    if (!u->request.empty()) cfg.StartUpdate = [u] { return u->start(); };
  }
}

}  // namespace

std::shared_ptr<ui::Logs> webLogs() {
  static const auto logs = std::make_shared<ui::Logs>(2000);
  return logs;
}

std::string settingsPage(std::string_view maker, std::string_view model) {
  for (const auto& m : programBuiltins()) {
    if (!m.SettingsFile) continue;
    if (std::string file = m.SettingsFile(maker, model); !file.empty()) return "/files/" + file;
  }
  return {};
}

ui::Config webConfig(const uiRun& run, std::shared_ptr<ui::Store> store, const platform::LogFunc& logf) {
  const options& o = *run.o;
  const std::filesystem::path dir(o.dir);
  ui::Config cfg;
  cfg.Name = o.name;
  cfg.Version = version;
  cfg.Dir = o.dir;
  cfg.BridgeDir = (dir / "bridge").string();
  cfg.DirArg = ui::dirArg(o.dir);
  cfg.Command = o.command;
  if (!o.group.empty()) {
    if (std::string exe = executablePath(); !exe.empty()) cfg.Command = ui::shellQuote(exe);
  }
  cfg.Store = std::move(store);
  cfg.Logs = run.logs;
  cfg.Running = settingsValues(o);
  cfg.Locked = o.set;
  cfg.Started = run.started;
  cfg.Restart = run.restart;
  bindRunning(cfg, run);
  cfg.Files = configFiles();
  cfg.Accounts = [bridgeDir = cfg.BridgeDir] { return accountList(bridgeDir); };
  cfg.Integrations = webIntegrations(o.dir);
  // Building every maker's add-a-device card runs code of each maker's that
  // nothing runs again until the add page is drawn; it goes before the rest
  // of the web page's start touches its own (platform/code_pages.h).
  (void)platform::ReleaseCodePages();
  cfg.SettingsPage = [](const std::string& maker, const std::string& model) { return settingsPage(maker, model); };
  cfg.Devices = std::make_shared<ui::DeviceSettings>(deviceSettings(cfg.BridgeDir));
  cfg.Logf = logf;
  return cfg;
}

platform::Result<stopFunc> startUI(const platform::LogFunc& logf, platform::Chan<platform::Result<void>>& errs,
                                   const uiRun& run) {
  const options& o = *run.o;
  auto opened = ui::Store::OpenStore((std::filesystem::path(o.dir) / "ui.json").string(), logf);
  if (!opened) return platform::Fail(opened.error());
  std::shared_ptr<ui::Store> store(std::move(*opened));

  ui::Config cfg = webConfig(run, store, logf);
  for (const auto& m : programBuiltins()) {
    if (m.WebRoutes) cfg.Pages.push_back(m.WebRoutes(cfg.BridgeDir, logf));
  }
  const std::string codeCommand = cfg.Command + " ui code" + cfg.DirArg;

  auto made = ui::Server::New(std::move(cfg));
  if (!made) return platform::Fail(made.error());
  std::shared_ptr<ui::Server> server(std::move(*made));

  auto listener = listenWeb(o.uiAddr);
  if (!listener) return platform::Fail(platform::Wrap(listener.error(), "-ui"));
  auto guarded = listenGuarded(std::move(*listener), run.cert, logf);
  if (!guarded) return platform::Fail(platform::Wrap(guarded.error(), "-ui"));
  std::unique_ptr<platform::net::Listener> l = std::move(*guarded);
  const int port = l->Addr().port;

  platform::http::ServerOptions so;
  so.read_header_timeout = std::chrono::seconds(10);
  so.idle_timeout = std::chrono::seconds(120);
  so.log = [logf](std::string_view line) { logf(fmt::format("ui: {}", line)); };
  // A snapshot upload may be up to 30 MiB; every other request stays small.
  so.max_body_bytes = kSnapshotUpload;
  so.body_limit = [](const platform::http::ServerRequest& req) -> std::size_t {
    return req.method == "POST" && req.path == "/snapshot/restore" ? kSnapshotUpload : ui::bodyLimit(req, kBodyDefault);
  };
  // A page says it in its own words, the app's routes in their own error
  // form; a hook's path (its secret) is never echoed.
  so.too_large = server->TooLarge();
  // Whoever may not reach a route is answered from the header, before a
  // "100 Continue" and before any body byte.
  so.check_header = server->HeaderCheck();
  // A LAN client must not hold the room a signed-in user needs. Every
  // connection the server takes over (the listener holds silent ones without
  // a thread) is a task, so the connection caps bound the threads: 80 here
  // and some thirty for the rest of the program stay under 128. Twelve per
  // address is two browsers' worth (six each): five addresses fill at most
  // 60, which leaves 20 for everyone else; and when all 80 are taken the
  // oldest connection that has not brought a signed-in request gives way.
  so.max_connections = 80;
  so.max_connections_per_peer = 12;
  // Requests without a valid session or app token are sign-in and setup
  // forms, pairing and hooks: a few hundred bytes, so 24 of them at once,
  // 16 MiB of bodies between them and 10 s each are room enough, and a slow
  // or idle stranger frees his task within 10 s. The signed-in keep the 60 s
  // deadline, the 120 s idle wait and room for two snapshot uploads at once.
  so.credential = server->CredentialCheck();
  so.without_credential = {.max_requests = 24,
                           .body_budget = 16u << 20,
                           .request_timeout = std::chrono::seconds(10),
                           .idle_timeout = std::chrono::seconds(10)};
  so.with_credential = {.max_requests = 0, .body_budget = 2 * kSnapshotUpload + (4u << 20)};
  // A body trickled slower than 1 KiB/s is dropped at the end of its 10 s
  // window: a restore over the slowest home link goes far faster.
  so.min_body_rate = 1024;
  so.rate_window = std::chrono::seconds(10);
  std::shared_ptr<platform::http::Server> http =
      platform::http::Server::Start(std::move(l), server->Handler(), std::move(so));

  // The accept loop's watcher, the history sampler and the trims; the stop
  // function waits for each, so none outlives the server it uses.
  auto tasks = std::make_shared<platform::TaskGroup>();
  // Without its watcher the page's end would go unseen.
  if (!tasks->Go("ui", [http, &errs] {
        auto r = http->Wait();
        if (!r && !platform::Is(r.error(), platform::http::ErrServerClosed)) {
          (void)errs.TrySend(platform::Fail(platform::Wrap(r.error(), "-ui")));
        }
      })) {
    http->Close();
    return platform::Fail("web page: no task could be started for it");
  }

  if (store->NeedsPassword()) {
    logf(fmt::format("web page on port {}: the first visit asks for a one-time code; {} prints it", port,
                     codeCommand));
  } else {
    logf(fmt::format("web page on port {}", port));
  }
  // The dashboard's history: a sample every 5 s, saved when it stops.
  auto [sampleCtx, endSampling] = platform::WithCancel(platform::Context::Background());
  if (!tasks->Go("ui-history", [server, ctx = sampleCtx] { server->Run(ctx); })) {
    logf("web page: no task could be started for the dashboard's history; it shows none until the next start");
  }

  // What a burst of requests allocated and freed stays with the allocator,
  // which gives back only what lies at the top of a heap; a trim now and then
  // hands the rest back. Once a burst is over (a look finds no request since
  // the last, after one that found some) the rest of what it left goes too:
  // the draw rooms kept for the requests to come and, the most of it, the
  // pages of the code that served it (platform/code_pages.h).
  auto [trimCtx, endTrims] = platform::WithCancel(platform::Context::Background());
  // Only memory given back: without its task the page serves as before.
  (void)tasks->Go("trim", [http, ctx = trimCtx] {
    platform::CodePagesAfterWork quiet;
    while (platform::SystemClock().Sleep(ctx, kTrimEvery)) {
      const bool over = quiet.Look(http->Requests());
      if (over) (void)ui::freeIdleRooms();
#if defined(__GLIBC__)
      (void)::malloc_trim(0);
#endif
      if (over) (void)platform::ReleaseCodePages();
    }
  });

  // Close waits for every connection, so the history is saved only once no
  // request can reach the server any more.
  return stopFunc([http, server, tasks, endSampling = endSampling, endTrims = endTrims] {
    http->Close();
    endSampling();
    endTrims();
    tasks->Wait();
  });
}

}  // namespace brivanta
